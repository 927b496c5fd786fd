// The test-only report of where controls with a component id are on screen.

#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "support/ui/xerrors.h"
#include "ui/componentboundsreport.h"
#include "ui/componentids.h"

using testsupport::ignoreXErrors;
using testsupport::pumpUntil;
namespace ids = componentIds;

TEST (ComponentBoundsReport, ListsShowingControlsWithAnIdAndFollowsChanges)
{
    ignoreXErrors();

    // On screen as the application's windows are: a document window with a native title bar.
    juce::DocumentWindow frame ("bounds", juce::Colours::black, 0);
    frame.setUsingNativeTitleBar (true);
    juce::Component window;
    juce::TextButton input ("input"), hidden ("hidden");
    juce::ComboBox box;
    juce::Label plain;
    input.setButtonText ("Analog");
    const auto inputId = ids::partId (ids::row::id ("02:00:00:00:00:01"), ids::row::input);
    input.setComponentID (inputId);
    hidden.setComponentID ("hidden");
    box.setComponentID (ids::interfaceBox);
    box.addItem ("169.254.77.1", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    plain.setText ("no id, not listed", juce::dontSendNotification);
    for (auto* c : std::initializer_list<juce::Component*> { &input, &box, &plain })
        window.addAndMakeVisible (c);
    window.addChildComponent (hidden);
    input.setBounds (10, 20, 60, 20);
    box.setBounds (100, 8, 150, 24);
    plain.setBounds (0, 50, 100, 20);
    window.setSize (400, 300);
    frame.setContentNonOwned (&window, true);
    frame.setTopLeftPosition (200, 100);
    frame.setVisible (true);

    const auto file = juce::File::createTempFile ("bounds");
    ComponentBoundsReport report (file);
    // Where the window is (the window system may still move it when it first shows).
    const auto line = [&] (const juce::String& id, juce::Rectangle<int> r, const char* text, const char* enabled = "1")
    {
        r = juce::Desktop::getInstance().getDisplays().logicalToPhysical (r + window.getScreenPosition());
        return id + "\t" + juce::String (r.getX()) + "\t" + juce::String (r.getY()) + "\t"
               + juce::String (r.getWidth()) + "\t" + juce::String (r.getHeight()) + "\t" + text + "\t" + enabled + "\n";
    };
    const auto expected = [&]
    {
        return line (inputId, { 10, 20, 60, 20 }, "Analog")
               + line (ids::interfaceBox, { 100, 8, 150, 24 }, "169.254.77.1");
    };

    ASSERT_TRUE (pumpUntil ([&] { return file.loadFileAsString() == expected(); }, 5000)) << file.loadFileAsString() << "-- expected:\n" << expected();

    // A control that changes its text, place or enabling, or shows up, is in the next report;
    // the text of a line never carries a tab or line break of its own.
    input.setButtonText ("No\tinput\n");
    box.setEnabled (false);
    hidden.setVisible (true);
    hidden.setBounds (0, 0, 5, 5);
    const auto changed = [&]
    {
        return line (inputId, { 10, 20, 60, 20 }, "No input ")
               + line (ids::interfaceBox, { 100, 8, 150, 24 }, "169.254.77.1", "0")
               + line ("hidden", { 0, 0, 5, 5 }, "hidden");
    };
    ASSERT_TRUE (pumpUntil ([&] { return file.loadFileAsString() == changed(); }, 5000)) << file.loadFileAsString();
    EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".tmp").exists());

    // An open pop-up menu (here the combo box's list): its items from the top, as menu/<n>, with
    // their text and where they are, so a script chooses one by its id as well.
    box.setEnabled (true);
    box.addItem ("10.0.0.7", 2);
    box.showPopup();
    ASSERT_TRUE (pumpUntil ([&] { return report.describe().contains (ids::menuItem (1)); }, 5000)) << report.describe();
    juce::StringArray lines, items;
    lines.addLines (report.describe());
    juce::Rectangle<int> first, second;
    for (auto& l : lines)
    {
        juce::StringArray f;
        f.addTokens (l, "\t", {});
        if (! f[0].matchesWildcard (ids::menuItem ("*"), false))
            continue;
        items.add (f[0] + "=" + f[5] + "=" + f[6]);
        (f[0] == ids::menuItem (0) ? first : second) = { f[1].getIntValue(), f[2].getIntValue(), f[3].getIntValue(), f[4].getIntValue() };
    }
    EXPECT_EQ (items, juce::StringArray (ids::menuItem (0) + "=169.254.77.1=1", ids::menuItem (1) + "=10.0.0.7=1"));
    EXPECT_LE (first.getBottom(), second.getY()) << "the first item is the top one";
    EXPECT_FALSE (first.isEmpty());
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (pumpUntil ([&] { return ! report.describe().contains (ids::menuItem (0)); }, 5000)) << report.describe();

    frame.clearContentComponent();
    file.deleteFile();
}
