// The application's look. Dialogs, call-outs, message boxes and the separate windows are not
// under the main window and draw with JUCE's default look, so the look must give every colour
// that one gives, or the same widget would differ between the main window and a dialog. The
// main window and everything in it draw with it.

#include <gtest/gtest.h>

#include "support/xerrors.h"
#include "ui/corvalilookandfeel.h"
#include "ui/mainwindow.h"
#include "ui/uitestsupport.h"

TEST (Look, GivesEveryColourOfJucesDefaultLook)
{
    CorvaliLookAndFeel look;
    juce::LookAndFeel_V4 juceLook;

    EXPECT_TRUE (look.getCurrentColourScheme() == juce::LookAndFeel_V4::getDarkColourScheme());

    // JUCE's widgets number their colour ids from 0x1000000 up; this range holds them all.
    int specified = 0;
    for (int id = 0x1000000; id < 0x1010000; ++id)
    {
        const auto name = "colour id 0x" + juce::String::toHexString (id);
        ASSERT_EQ (look.isColourSpecified (id), juceLook.isColourSpecified (id)) << name;

        if (juceLook.isColourSpecified (id))
        {
            EXPECT_EQ (look.findColour (id), juceLook.findColour (id)) << name;
            ++specified;
        }
    }

    EXPECT_GT (specified, 100) << "the range misses JUCE's colour ids";
}

TEST (Look, MainWindowAndItsPanelsDrawWithIt)
{
    testsupport::ignoreXErrors();
    uitest::Registry registry;
    MainWindow window ("Corvali Manager");

    const auto usesLook = [] (juce::Component& c) { return dynamic_cast<CorvaliLookAndFeel*> (&c.getLookAndFeel()) != nullptr; };
    EXPECT_TRUE (usesLook (window));
    ASSERT_NE (window.getContentComponent(), nullptr);
    EXPECT_TRUE (usesLook (*window.getContentComponent()));
}
