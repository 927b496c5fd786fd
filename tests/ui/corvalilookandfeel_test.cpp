// The application's look: JUCE's default look in every window, the main window's and the
// windows of their own (dialogs, message boxes, the separate windows) alike. Its colours are
// JUCE's dark scheme, so windows look as they did under JUCE's own look.

#include <gtest/gtest.h>

#include "support/controls.h"
#include "support/xerrors.h"
#include "ui/corvalilookandfeel.h"
#include "ui/mainwindow.h"
#include "ui/uitestsupport.h"
#include "ui/windowwrapper.h"

using testsupport::pumpUntil;

namespace
{
    bool usesLook (juce::Component& c) { return dynamic_cast<CorvaliLookAndFeel*> (&c.getLookAndFeel()) != nullptr; }
}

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

TEST (Look, EveryWindowDrawsWithIt)
{
    testsupport::ignoreXErrors();
    uitest::Registry registry;
    MainWindow window ("Corvali Manager");

    EXPECT_TRUE (usesLook (window));
    ASSERT_NE (window.getContentComponent(), nullptr);
    EXPECT_TRUE (usesLook (*window.getContentComponent()));

    // No interface is stored: the window opens its dialog, a window of its own.
    ASSERT_TRUE (pumpUntil ([] { return testsupport::findOnDesktop ("continue") != nullptr; }, 5000));
    auto* dialog = testsupport::findOnDesktop ("continue")->findParentComponentOfClass<juce::DialogWindow>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (usesLook (*dialog));
    closeAllHelperWindows();

    // A separate window, as a zone's Operate window opens.
    auto* separate = showComponentInWindow (new juce::Component(), "Lobby", true);
    ASSERT_NE (separate, nullptr);
    EXPECT_TRUE (usesLook (*separate));
    closeAllHelperWindows();

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", "Delete not supported");
    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* a = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                alert = a;
        return alert != nullptr;
    }, 5000));
    EXPECT_TRUE (usesLook (*alert));
    alert->exitModalState (0);
    testsupport::flushMessages();
}
