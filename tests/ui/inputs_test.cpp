// The Input tab against simulated devices: what it shows of the first selected device, the
// input it sets on every selected device, and that showing a device sends nothing back.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "ui/componentids.h"
#include "ui/inputscomponent.h"
#include "ui/uitestsupport.h"

using testsupport::control;
using testsupport::deviceAddress;

using testsupport::onlineDevice;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    int putsTo (const testsupport::Simulator& sim, const juce::String& ip, const juce::String& endpoint)
    {
        int n = 0;
        const auto log = sim.requestLog (ip, endpoint);
        if (auto* entries = log.getArray())
            for (auto& e : *entries)
                n += e["method"].toString() == "PUT" ? 1 : 0;
        return n;
    }

    juce::String deviceMode (const testsupport::Simulator& sim, const juce::String& ip)
    {
        return sim.state (ip, "audio/inputs")["main"]["mode"].toString();
    }
}

TEST (InputTab, SetsTheInputOfEverySelectedDeviceAndARefreshSendsNothing)
{
    const juce::String a (deviceAddress (1)), b (deviceAddress (2));
    testsupport::Simulator sim ({ "ip=" + a + ",name=North", "ip=" + b + ",name=South" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // The HTTP library initialises on the message thread, as in the other device tests (on a
    // pool thread OpenSSL would keep that thread's error state past the end).
    sim.clearLog();

    auto north = onlineDevice (a, "02:00:7f:00:0d:01");
    auto south = onlineDevice (b, "02:00:7f:00:0d:02");
    ASSERT_EQ (north->getStatus().connectionStatus, ConnectionStatus::online);
    ASSERT_EQ (south->getStatus().connectionStatus, ConnectionStatus::online);

    DeviceTreeView::Selection selection;
    InputsComponent tab (selection);
    tab.setSize (700, 400);

    // Built, it shows no device and its initial levels.
    EXPECT_EQ (tab.getShownDevice(), nullptr);
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::inputs::inLevel).getText(), "-10.0");
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::inputs::outLevel).getText(), "-101.1");
    EXPECT_FALSE (control<juce::TextEditor> (tab, ids::inputs::stream1).isEnabled());

    // The first entry is shown: its input "ANALOG" and its (unfilled) receive streams. A zone
    // node's empty entry among them is skipped by everything that acts on the set.
    selection.addToSelection (north);
    selection.addToSelection (nullptr);
    selection.addToSelection (south);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == north; }, 2000));
    EXPECT_TRUE (control<juce::ToggleButton> (tab, ids::inputs::analog).getToggleState());
    EXPECT_FALSE (control<juce::ToggleButton> (tab, ids::inputs::aoip).getToggleState());
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::inputs::stream1).getText(), "::");
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::inputs::stream2).getText(), "::");

    // "audio over ip" on as well: "MIX" for both devices, which their write-back jobs send.
    sim.clearLog();
    control<juce::ToggleButton> (tab, ids::inputs::aoip).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return deviceMode (sim, a) == "MIX" && deviceMode (sim, b) == "MIX"; }, 5000))
        << deviceMode (sim, a) << " / " << deviceMode (sim, b);
    EXPECT_EQ (north->getAcousticSettings().inputMode, "MIX");
    EXPECT_TRUE (south->getAcousticSettings().inputFlags[7]);

    // "analog" off: "DIGITAL" with the flag set.
    control<juce::ToggleButton> (tab, ids::inputs::analog).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return deviceMode (sim, a) == "DIGITAL" && deviceMode (sim, b) == "DIGITAL"; }, 5000));

    // The last one off: "NO_INPUT" with the flag clear.
    control<juce::ToggleButton> (tab, ids::inputs::aoip).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return deviceMode (sim, a) == "NO_INPUT" && deviceMode (sim, b) == "NO_INPUT"; }, 5000));
    EXPECT_FALSE (south->getAcousticSettings().inputFlags[0]);
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ north.get(), south.get() }));

    // A refresh of the tab, for every way one comes, shows the device and sends nothing.
    sim.clearLog();
    ASSERT_TRUE (sim.setState (a, "audio/inputs", testsupport::object ({ { "main", testsupport::object ({
                     { "mode", "AUTO" }, { "input", juce::Array<juce::var> { "SUM", "D1A", "D1B" } } }) } })));
    ASSERT_TRUE (north->refreshAudio()); // the device reports it
    ASSERT_TRUE (pumpUntil ([&] { return control<juce::ToggleButton> (tab, ids::inputs::analog).getToggleState() && control<juce::ToggleButton> (tab, ids::inputs::aoip).getToggleState(); }, 2000));
    tab.update();
    selection.sendChangeMessage();
    testsupport::flushMessages();
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ north.get(), south.get() }));

    EXPECT_EQ (putsTo (sim, a, "audio/inputs"), 0);
    EXPECT_EQ (putsTo (sim, b, "audio/inputs"), 0);

    // Live levels of the shown device.
    ASSERT_TRUE (north->parseEventMessage ("{\"inLevel\": -40.0, \"twLevel\": -20.0, \"bsLevel\": -30.0}"));
    ASSERT_TRUE (pumpUntil ([&] { return control<juce::TextEditor> (tab, ids::inputs::inLevel).getText() == "-40.0"; }, 2000));
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::inputs::outLevel).getText(), "-25.0");
    EXPECT_FLOAT_EQ (control<MeterComponent> (tab, ids::inputs::inputMeter).getLevel(), -40.0f);
    EXPECT_FLOAT_EQ (control<MeterComponent> (tab, ids::inputs::outputMeter).getLevel(), -25.0f);

    // An empty entry first: no device is shown, and nothing is sent.
    selection.deselectAll();
    selection.addToSelection (nullptr);
    selection.addToSelection (south);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == nullptr; }, 2000));
    EXPECT_FALSE (control<juce::ToggleButton> (tab, ids::inputs::analog).getToggleState());
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::inputs::stream1).getText(), "");

    // An empty selection drops the shown device; the tab keeps what it showed.
    selection.deselectAll();
    selection.addToSelection (south);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == south; }, 2000));
    selection.deselectAll();
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == nullptr; }, 2000));

    sim.clearLog();
    testsupport::flushMessages();
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ north.get(), south.get() }));
    EXPECT_EQ (putsTo (sim, b, "audio/inputs"), 0);
}

// The toggles each input mode shows: the analog and the digital inputs it uses. Names are the
// device's, compared exactly.
TEST (InputTab, ShowsTheInputsEachModeUses)
{
    std::shared_ptr<Loudspeaker> device = testsupport::quietLoudspeaker (deviceAddress (3), "02:00:7f:00:0d:03");
    DeviceTreeView::Selection selection;
    InputsComponent tab (selection);
    tab.setSize (700, 400);
    selection.addToSelection (device);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == device; }, 2000));

    struct Row { const char* mode; bool analog, digital; };
    const Row rows[] = {
        { "ANALOG",   true,  false },
        { "DIGITAL",  false, true },
        { "MIX",      true,  true },
        { "NO_INPUT", false, false },
        { "AUTO",     true,  true },
        { "",         false, false },
        { "AOIP",     false, true },
        { "analog",   false, false },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.mode);
        ASSERT_TRUE (device->setInputs (row.mode, false)); // its change message refreshes the tab
        ASSERT_TRUE (testsupport::flushMessages());
        EXPECT_EQ (control<juce::ToggleButton> (tab, ids::inputs::analog).getToggleState(), row.analog);
        EXPECT_EQ (control<juce::ToggleButton> (tab, ids::inputs::aoip).getToggleState(), row.digital);
    }
}
