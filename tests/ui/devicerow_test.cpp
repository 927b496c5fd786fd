// The device row: the "!" and the enabling of its controls by status text, the input cycle
// of the input button, and the controller's row. The devices here talk to nothing: the test
// sets what a device would have reported.

#include <gtest/gtest.h>

#include "support/controls.h"
#include "support/loudspeakertestaccess.h"
#include "support/testaddress.h"
#include "ui/componentids.h"
#include "ui/devicetreecomponent.h"
#include "ui/uitestsupport.h"

using testsupport::deviceAddress;
using testsupport::part;
namespace ids = componentIds;

using Access = LoudspeakerTestAccess;

namespace
{
    juce::TextButton& inputButton (DeviceTreeComponent& row)
    {
        return part<juce::TextButton> (row, ids::row::input);
    }

    std::shared_ptr<Loudspeaker> device (const juce::String& type)
    {
        // Without its timers: no job runs, so nothing but the test changes the device.
        auto d = std::make_shared<Loudspeaker> ("", "02:00:00:00:41:01", type);
        for (int timer = 0; timer < 3; ++timer)
            d->stopTimer (timer);
        Access::setAndAnnounce (*d, [] (Loudspeaker& l)
        {
            Access::settings (l).ip = deviceAddress (1);
            Access::connectionStatus (l) = ConnectionStatus::online;
            Access::inputMode (l) = "ANALOG";
        });
        return d;
    }
}

TEST (DeviceRow, StatusTextGivesTheAlertAndTheControls)
{
    struct Case
    {
        ConnectionStatus connection;
        PowerState power;
        UpdateState update;
        const char* available;
        Severity severity;
        const char* statusText;
        bool alertShown;
        juce::uint32 alertColour;
        bool controlsEnabled;
    };

    using C = ConnectionStatus;
    using P = PowerState;
    using U = UpdateState;
    using S = Severity;
    const Case cases[] = {
        { C::offline,      P::none,     U::none,     "",      S::none,               "Offline",            true,  0xff555555, false },
        { C::online,       P::sleep,    U::none,     "",      S::none,               "Sleep",              true,  0xff808080, false },
        { C::online,       P::issSleep, U::none,     "",      S::none,               "Sleep",              true,  0xff808080, false },
        { C::online,       P::standby,  U::none,     "",      S::none,               "Standby",            true,  0xff808080, false },
        { C::unauthorized, P::none,     U::none,     "",      S::none,               "Unauthorized",       true,  0xff000000, false },
        { C::online,       P::none,     U::none,     "",      S::error,              "Error",              true,  0xffff0000, true },
        { C::online,       P::none,     U::updating, "",      S::none,               "Updating",           true,  0xff0000ff, true },
        { C::online,       P::none,     U::confirm,  "",      S::none,               "Confirm update",     true,  0xffffa500, true },
        { C::online,       P::none,     U::none,     "",      S::warning,            "Warning",            true,  0xffffff00, true },
        { C::online,       P::none,     U::none,     "2.1.0", S::none,               "Update available",   true,  0xff008000, true },
        { C::online,       P::none,     U::none,     "",      S::none,               "Online",             false, 0,          true },
        { C::online,       P::none,     U::none,     "",      S::unauthorized,       "Unauthorized",       true,  0xff000000, false },
        { C::online,       P::none,     U::none,     "",      S::configurationError, "ConfigurationError", false, 0,          true },
    };

    auto d = device ("loudspeaker");
    DeviceTreeComponent row (d, nullptr);
    EXPECT_EQ (row.getBounds().getHeight(), 24);
    EXPECT_EQ (part<juce::Label> (row, ids::row::hostIp).getText(), deviceAddress (1));
    EXPECT_EQ (part<juce::Label> (row, ids::row::danteName).getText(), "") << "no Dante identity";

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.statusText);
        Access::setAndAnnounce (*d, [&] (Loudspeaker& l)
        {
            Access::connectionStatus (l) = c.connection;
            Access::powerState (l) = c.power;
            Access::updateStatus (l) = c.update;
            Access::availableUpdate (l) = c.available;
            Access::errorSeverity (l) = c.severity;
        });
        testsupport::flushMessages();

        EXPECT_EQ (part<juce::Label> (row, ids::row::status).getText(), c.statusText);
        EXPECT_EQ (part<juce::Label> (row, ids::row::alert).isVisible(), c.alertShown);
        if (c.alertShown)
        {
            EXPECT_EQ (part<juce::Label> (row, ids::row::alert).findColour (juce::Label::textColourId), juce::Colour (c.alertColour));
        }
        EXPECT_EQ (inputButton (row).isEnabled(), c.controlsEnabled);
    }

    // A disabled input button does nothing when clicked.
    Access::setAndAnnounce (*d, [] (Loudspeaker& l) { Access::connectionStatus (l) = ConnectionStatus::offline; });
    testsupport::flushMessages();
    inputButton (row).triggerClick();
    testsupport::flushMessages();
    EXPECT_FALSE (Access::inputsPending (*d).isSet());
    EXPECT_EQ (d->getAcousticSettings().inputMode, "ANALOG");
}

TEST (DeviceRow, InputButtonCyclesTheInput)
{
    struct Step { const char* mode; const char* shown; juce::uint32 colour; const char* next; };
    const Step steps[] = {
        { "NO_INPUT", "No input", 0xff808080, "MIX" },
        { "MIX",      "Mix",      0xff008000, "DIGITAL" },
        { "DIGITAL",  "AoIP",     0xff008000, "ANALOG" },
        { "ANALOG",   "Analog",   0xff008000, "NO_INPUT" },
        { "AUTO",     "AUTO",     0xff008000, "AUTO" }, // not one of the four: unchanged
    };

    auto d = device ("loudspeaker");
    DeviceTreeComponent row (d, nullptr);

    for (auto& s : steps)
    {
        SCOPED_TRACE (s.mode);
        Access::setAndAnnounce (*d, [&] (Loudspeaker& l) { Access::inputMode (l) = s.mode; });
        Access::inputsPending (*d).clearIfUnchanged (Access::inputsPending (*d).token());
        testsupport::flushMessages();
        EXPECT_EQ (inputButton (row).getButtonText(), s.shown);
        EXPECT_EQ (inputButton (row).findColour (juce::TextButton::buttonColourId), juce::Colour (s.colour));

        inputButton (row).triggerClick();
        testsupport::flushMessages();
        const auto settings = d->getAcousticSettings();
        EXPECT_EQ (settings.inputMode, s.next);

        const bool changed = juce::String (s.mode) != s.next;
        EXPECT_EQ (Access::inputsPending (*d).isSet(), changed);
        if (changed)
        {
            for (bool flag : settings.inputFlags)
                EXPECT_TRUE (flag);
        }
        EXPECT_EQ (inputButton (row).getButtonText(), d->getInputModeText()) << "shown once the device reports it";
    }
}

TEST (DeviceRow, ControllerRowHasNoInputOrProfileControls)
{
    auto controller = device ("controller");
    DeviceTreeComponent row (controller, nullptr);
    EXPECT_FALSE (inputButton (row).isVisible());
    EXPECT_TRUE (part<juce::ImageButton> (row, ids::row::image).isVisible());
    EXPECT_EQ (part<juce::Label> (row, ids::row::status).getText(), "Online");

    auto loudspeaker = device ("loudspeaker");
    DeviceTreeComponent other (loudspeaker, nullptr);
    EXPECT_TRUE (inputButton (other).isVisible());

    // The two rows show different pictures.
    const auto picture = [] (DeviceTreeComponent& r) { return part<juce::ImageButton> (r, ids::row::image).getNormalImage(); };
    ASSERT_TRUE (picture (row).isValid() && picture (other).isValid());
    EXPECT_NE (picture (row).getPixelData(), picture (other).getPixelData());
}
