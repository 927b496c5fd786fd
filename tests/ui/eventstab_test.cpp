// The Events tab: the first selected device's processor values and event log (each entry cut
// to 100 characters, newest first), and "clear" on that device alone.

#include <gtest/gtest.h>

#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "ui/componentids.h"
#include "ui/eventscomponent.h"
#include "ui/uitestsupport.h"

using testsupport::control;
using testsupport::deviceAddress;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    // Never initialised, so offline and silent: the tab is fed through the model's own entry
    // points (event datagrams parsed, errors reported).
    std::shared_ptr<Loudspeaker> offlineDevice (int host)
    {
        return std::make_shared<Loudspeaker> (deviceAddress (host), "02:00:7f:3d:00:" + juce::String (host), "loudspeaker");
    }
}

TEST (EventsTab, ShowsValuesAndTheLogCutNewestFirstAndClearsOnlyTheFirstDevice)
{
    DeviceTreeView::Selection selection;
    EventsComponent tab (selection);
    tab.setSize (700, 400);

    EXPECT_EQ (control<juce::TextEditor> (tab, ids::events::log).getText(), "devicelog here....");
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::events::cpuLoad).getText(), "");
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::events::log).getBounds(), juce::Rectangle<int> (300, 0, 400, 400));

    auto first = offlineDevice (1), second = offlineDevice (2);
    const juce::String longText = juce::String::repeatedString ("x", 140) + "END";
    first->addError (Severity::warning, longText);
    first->addError (Severity::error, "newest");
    second->addError (Severity::error, "second's own");

    // A zone node's empty entry first shows no device; the first device entry that is first
    // in the set is shown.
    selection.addToSelection (nullptr);
    testsupport::flushMessages();
    EXPECT_EQ (tab.getShownDevice(), nullptr);
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::events::log).getText(), "devicelog here....");

    selection.deselectAll();
    selection.addToSelection (first);
    selection.addToSelection (second);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == first; }, 2000));

    const auto entries = first->getEventLog();
    ASSERT_GE (entries.size(), 3);
    juce::String expected;
    for (auto& e : entries)
        expected << e.substring (0, 100) << "\n";
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::events::log).getText(), expected);

    juce::StringArray lines;
    lines.addLines (control<juce::TextEditor> (tab, ids::events::log).getText());
    EXPECT_TRUE (lines[0].endsWith ("Error: newest"));                // newest first
    EXPECT_TRUE (lines[1].contains ("Warning: xxx"));
    EXPECT_EQ (lines[1].length(), 100);                               // cut, its end gone
    EXPECT_FALSE (control<juce::TextEditor> (tab, ids::events::log).getText().contains ("END"));
    EXPECT_TRUE (control<juce::TextEditor> (tab, ids::events::log).getText().endsWith ("\n"));

    // Meter values of the shown device, as the framework writes a float.
    ASSERT_TRUE (first->parseEventMessage ("{\"cpuLoad\": 12.5, \"cpuT\": 48.25, \"nwInKbps\": 1536}"));
    ASSERT_TRUE (pumpUntil ([&] { return control<juce::TextEditor> (tab, ids::events::cpuLoad).getText() == "12.5"; }, 2000));
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::events::cpuTemp).getText(), "48.25");
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::events::network).getText(), juce::String (1536.0f));

    // "clear" with two selected: the first alone is cleared, leaving the one entry it records.
    control<juce::TextButton> (tab, ids::events::clear).triggerClick();
    testsupport::flushMessages();
    ASSERT_EQ (first->getEventLog().size(), 1);
    EXPECT_TRUE (first->getEventLog()[0].endsWith (": Cleared errors..."));
    EXPECT_EQ (first->getStatus().errorSeverity, Severity::none);
    EXPECT_TRUE (second->getEventLogText().contains ("second's own"));
    EXPECT_EQ (second->getStatus().errorSeverity, Severity::error);
    ASSERT_TRUE (pumpUntil ([&] { return control<juce::TextEditor> (tab, ids::events::log).getText() == first->getEventLog()[0] + "\n"; }, 2000));

    // Deselected, the last values stay and no longer follow the device.
    selection.deselectAll();
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == nullptr; }, 2000));
    const auto shown = control<juce::TextEditor> (tab, ids::events::log).getText();
    first->addError (Severity::error, "after deselection");
    ASSERT_TRUE (first->parseEventMessage ("{\"cpuLoad\": 99.0}"));
    testsupport::flushMessages();
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::events::log).getText(), shown);
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::events::cpuLoad).getText(), "12.5");

    // "clear" with no device shown does nothing.
    control<juce::TextButton> (tab, ids::events::clear).triggerClick();
    testsupport::flushMessages();
    EXPECT_TRUE (first->getEventLogText().contains ("after deselection"));
}

TEST (EventsTab, StreamingMetersKeepTheReadersPlaceInTheLog)
{
    DeviceTreeView::Selection selection;
    EventsComponent tab (selection);
    tab.setSize (600, 120);

    auto device = offlineDevice (10);
    for (int n = 0; n < 60; ++n)
        device->addError (Severity::warning, "entry " + juce::String (n));

    selection.addToSelection (device);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == device; }, 2000));

    // The reader scrolls down to older entries; meter messages keep coming.
    auto& log = control<juce::TextEditor> (tab, ids::events::log);
    log.moveCaretToEnd();
    const auto caret = log.getCaretPosition();
    ASSERT_GT (caret, 0);

    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE (device->parseEventMessage ("{\"cpuLoad\": " + juce::String (n) + ".5}"));
    ASSERT_TRUE (pumpUntil ([&] { return control<juce::TextEditor> (tab, ids::events::cpuLoad).getText() == "4.5"; }, 2000));

    EXPECT_EQ (log.getCaretPosition(), caret);

    selection.deselectAll();
    testsupport::flushMessages();
}
