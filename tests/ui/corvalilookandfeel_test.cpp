// The application's look: JUCE's default look in every window, the main window's and the
// windows of their own (dialogs, message boxes, the separate windows) alike. Its colours are
// JUCE's dark scheme, so windows look as they did under JUCE's own look, and buttons of a role
// draw in the role's colours wherever they are.

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/cloudlogin.h"
#include "core/zone.h"
#include "support/ui/controls.h"
#include "support/ui/xerrors.h"
#include "ui/askcredentialscomponent.h"
#include "ui/cloudlogincomponent.h"
#include "ui/componentids.h"
#include "ui/corvalilookandfeel.h"
#include "ui/mainwindow.h"
#include "ui/uitestsupport.h"
#include "ui/volumecomponent.h"
#include "ui/windowwrapper.h"
#include "ui/zonetreecomponent.h"

namespace ids = componentIds;

using testsupport::control;
using testsupport::part;
using testsupport::pumpUntil;

namespace
{
    bool usesLook (juce::Component& c) { return dynamic_cast<CorvaliLookAndFeel*> (&c.getLookAndFeel()) != nullptr; }

    juce::Image picture (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

    int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return -1;
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    }

    // The button as JUCE's own look draws it with the given colours written on it: same size,
    // text, toggle state and press state.
    juce::Image asJucesLookDraws (const juce::TextButton& button, juce::Colour off, juce::Colour on)
    {
        juce::LookAndFeel_V4 juceLook;
        juce::TextButton same (button.getName());
        same.setLookAndFeel (&juceLook);
        same.setButtonText (button.getButtonText());
        same.setColour (juce::TextButton::buttonColourId, off);
        same.setColour (juce::TextButton::buttonOnColourId, on);
        same.setToggleState (button.getToggleState(), juce::dontSendNotification);
        same.setEnabled (button.isEnabled());
        same.setState (button.getState());
        same.setSize (button.getWidth(), button.getHeight());
        auto image = picture (same);
        same.setLookAndFeel (nullptr);
        return image;
    }

    // The dialog's buttons have no ids: found by their text.
    juce::TextButton* buttonSaying (juce::Component& parent, const juce::String& text)
    {
        for (auto* child : parent.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                return button;
        return nullptr;
    }

    const juce::Colour green (0xff008000), red (0xffff0000);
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

// Each role against the colours it stands for, in the states a user sees: the same pixels as
// JUCE's look draws with those colours written on the button. A button without a role keeps
// the colour written on it.
TEST (Look, ButtonRolesDrawInTheirColours)
{
    struct Case
    {
        const char* name;
        ButtonRole role;
        bool on;
        juce::Button::ButtonState state;
        bool enabled;
        juce::Colour off, onColour;
    };
    const auto normal = juce::Button::buttonNormal, over = juce::Button::buttonOver, down = juce::Button::buttonDown;
    const auto schemeOn = juce::LookAndFeel_V4().findColour (juce::TextButton::buttonOnColourId);
    const Case cases[] = {
        { "mute, sound passes", ButtonRole::mute, false, normal, true, green, red },
        { "mute, muted", ButtonRole::mute, true, normal, true, green, red },
        { "mute, muted, pointer over", ButtonRole::mute, true, over, true, green, red },
        { "mute, pressed", ButtonRole::mute, false, down, true, green, red },
        { "confirm", ButtonRole::confirm, false, normal, true, green, schemeOn },
        { "confirm, disabled", ButtonRole::confirm, false, normal, false, green, schemeOn },
        { "confirm, pointer over", ButtonRole::confirm, false, over, true, green, schemeOn },
        { "cancel", ButtonRole::cancel, false, normal, true, red, schemeOn },
        { "cancel, pressed", ButtonRole::cancel, false, down, true, red, schemeOn },
    };

    CorvaliLookAndFeel look;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::TextButton button ("button");
        button.setLookAndFeel (&look);
        button.setButtonText ("Mute");
        button.setSize (120, 30);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        button.setState (c.state);

        const auto plain = picture (button);
        setButtonRole (button, c.role);
        EXPECT_EQ (buttonRoleOf (button), c.role);
        EXPECT_EQ (differingPixels (picture (button), asJucesLookDraws (button, c.off, c.onColour)), 0);
        EXPECT_GT (differingPixels (plain, picture (button)), 100) << "the role changed nothing";
        button.setLookAndFeel (nullptr);
    }

    juce::TextButton own ("button");
    own.setLookAndFeel (&look);
    own.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff123456));
    own.setSize (120, 30);
    EXPECT_EQ (buttonRoleOf (own), ButtonRole::plain);
    EXPECT_EQ (differingPixels (picture (own), asJucesLookDraws (own, juce::Colour (0xff123456), schemeOn)), 0);
    own.setLookAndFeel (nullptr);
}

// The buttons of a role in the panels that have them, on and off: drawn in the role's colours,
// so a panel that forgot its button's role, or wrote other colours, fails here.
TEST (Look, PanelButtonsOfARoleDrawInItsColours)
{
    uitest::Registry registry;
    ASSERT_NE (registry.manager.createZone ("Lobby", 5), nullptr);
    const auto schemeOn = juce::LookAndFeel_V4().findColour (juce::TextButton::buttonOnColourId);

    ZoneTreeComponent row (5, nullptr);
    VolumeComponent volume (5);
    AskCredentialsComponent credentials ({});
    AppConfig config (testsupport::testHome().getChildFile ("look").getChildFile ("AppConfig.txt"));
    CloudLogin login (config, CloudSettings {});
    CloudLoginComponent loginDialog (login);

    struct Case { const char* name; juce::TextButton* button; juce::Colour off, on; };
    const Case cases[] = {
        { "zone row's mute", &part<juce::TextButton> (row, ids::zone::mute), green, red },
        { "volume column's mute", &part<juce::TextButton> (volume, ids::volume::mute), green, red },
        { "credentials' connect", buttonSaying (credentials, "Connect"), green, schemeOn },
        { "credentials' cancel", buttonSaying (credentials, "Cancel"), red, schemeOn },
        { "cloud login's login", &control<juce::TextButton> (loginDialog, ids::cloudLogin::login), green, schemeOn },
        { "cloud login's cancel", &control<juce::TextButton> (loginDialog, ids::cloudLogin::cancel), red, schemeOn },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NE (c.button, nullptr);
        ASSERT_TRUE (usesLook (*c.button));
        for (bool on : { false, true })
        {
            if (on && ! c.button->getClickingTogglesState())
                continue;
            c.button->setToggleState (on, juce::dontSendNotification);
            EXPECT_EQ (differingPixels (picture (*c.button), asJucesLookDraws (*c.button, c.off, c.on)), 0) << (on ? "on" : "off");
        }
        c.button->setToggleState (false, juce::dontSendNotification);
    }
}
