// The device row: the "!" and the enabling of its controls by status text, the input cycle
// of the input button, and the controller's row. The loudspeakers run without their timers
// against a simulated device, which reports the states; the test's ticks send what they mark.

#include <gtest/gtest.h>

#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "ui/componentids.h"
#include "ui/devicetreecomponent.h"
#include "ui/uitestsupport.h"

using testsupport::deviceAddress;
using testsupport::part;
namespace ids = componentIds;

using testsupport::pumpUntil;

namespace
{
    const juce::String mac = "02:00:00:00:41:01";

    // Every check on the row's input button goes through this lookup by its id in componentIds,
    // here and in the tests below.
    juce::TextButton& inputButton (DeviceTreeComponent& row)
    {
        return part<juce::TextButton> (row, ids::row::input);
    }

    // Online, through its first refresh from the device at deviceAddress (n), without its
    // timers: nothing but the test changes it.
    std::shared_ptr<Loudspeaker> device (const juce::String& type, int n = 1)
    {
        // The simulator for address n must already be running, since initialize and the first send
        // below talk to it.
        const auto ip = deviceAddress (n);
        auto d = std::make_shared<Loudspeaker> (ip, mac, type);
        // Timers 0 to 2 are stopped before initialize, so the device changes only through the
        // test's own calls and its manual timerCallback ticks.
        for (int timer = 0; timer < 3; ++timer)
            d->stopTimer (timer);
        d->initialize (ip);
        d->setConnectionStatus (ConnectionStatus::online);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE (testsupport::sendWhatIsMarked ({ d.get() }));
        EXPECT_EQ (d->getStatus().connectionStatus, ConnectionStatus::online);
        return d;
    }

    // The device's input as it reports it: main mode and the inputs in use.
    juce::var inputsDocument (const juce::String& mode)
    {
        // Builds {"main": {"mode": mode, "input": ["SUM"]}}, the shape the simulator then returns
        // for audio/inputs.
        return testsupport::object ({ { "main", testsupport::object ({ { "mode", mode }, { "input", juce::Array<juce::var> { "SUM" } } }) } });
    }

    juce::var inputsSent (const testsupport::Simulator& sim, int n)
    {
        // Only read after requestCount has shown that a PUT went out, so the last body belongs to
        // this step's click.
        return testsupport::putBodies (sim, deviceAddress (n), "audio/inputs").getLast();
    }
}

TEST (DeviceRow, StatusTextGivesTheAlertAndTheControls)
{
    // One row per status text the row can show; available is the version offered as an update,
    // with an empty string meaning none; alertColour is ARGB and is only compared when alertShown
    // is true.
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
    // The cases run in order on one device and one row, so each case starts from whatever the one
    // before left. Unauthorized comes both from the connection and from an error severity, while
    // ConfigurationError shows no "!" and keeps the controls enabled.
    const Case cases[] = {
        { C::offline,      P::none,     U::none,     "",      S::none,               "Offline",            true,  0xff555555, false },
        { C::online,       P::sleep,    U::none,     "",      S::none,               "Sleep",              true,  0xff808080, false },
        { C::online,       P::issSleep, U::none,     "",      S::none,               "Sleep",              true,  0xff808080, false },
        { C::online,       P::standby,  U::none,     "",      S::none,               "Standby",            true,  0xff808080, false },
        { C::unauthorized, P::none,     U::none,     "",      S::none,               "Unauthorized",       true,  0xff000000, false },
        { C::online,       P::none,     U::none,     "",      S::error,              "Error",              true,  0xffff0000, true },
        { C::online,       P::none,     U::confirm,  "",      S::none,               "Confirm update",     true,  0xffffa500, true },
        { C::online,       P::none,     U::none,     "",      S::warning,            "Warning",            true,  0xffffff00, true },
        { C::online,       P::none,     U::none,     "2.1.0", S::none,               "Update available",   true,  0xff008000, true },
        { C::online,       P::none,     U::none,     "",      S::none,               "Online",             false, 0,          true },
        { C::online,       P::none,     U::none,     "",      S::unauthorized,       "Unauthorized",       true,  0xff000000, false },
        { C::online,       P::none,     U::none,     "",      S::configurationError, "ConfigurationError", false, 0,          true },
        // Last: the device takes the upload in the end, and the restart it asks for stays marked.
        { C::online,       P::none,     U::updating, "",      S::none,               "Updating",           true,  0xff0000ff, true },
    };

    // dante=false gives the device no Dante identity, which is why the danteName label is expected
    // to be empty below.
    testsupport::Simulator sim ({ "ip=" + deviceAddress (1) + ",dante=false" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const auto ip = deviceAddress (1);
    // A firmware bundle whose text carries version 2.1.0, the version offered in the "Update
    // available" case; the bundle is deleted at the end of the test.
    const auto bundle = testsupport::testHome().getChildFile ("devicerow-2.1.0.bun");
    ASSERT_TRUE (bundle.replaceWithText ("CORVALI-FW 2.1.0\nfiller"));

    auto d = device ("loudspeaker");
    DeviceTreeComponent row (d, nullptr);
    // The device row is 24 pixels high, against the zone row's 40 in the tree test.
    EXPECT_EQ (row.getBounds().getHeight(), 24);
    EXPECT_EQ (part<juce::Label> (row, ids::row::hostIp).getText(), deviceAddress (1));
    EXPECT_EQ (part<juce::Label> (row, ids::row::danteName).getText(), "") << "no Dante identity";

    // A disabled input button does nothing when clicked: nothing is marked that would go out
    // once the device is back.
    d->setConnectionStatus (ConnectionStatus::offline);
    // Lets the queued status change reach the row before its controls are checked.
    testsupport::flushMessages();
    ASSERT_FALSE (inputButton (row).isEnabled());
    // The log is cleared so that any PUT counted below can only come from the click.
    sim.clearLog();
    inputButton (row).triggerClick();
    testsupport::flushMessages();
    // ANALOG is the mode the device reported during device(), so the disabled click left it
    // unchanged.
    EXPECT_EQ (d->getAcousticSettings().inputMode, "ANALOG");
    d->setConnectionStatus (ConnectionStatus::online);
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ d.get() }));
    EXPECT_EQ (testsupport::requestCount (sim, ip, "audio/inputs", "PUT"), 0);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.statusText);

        // What the device reports (its power state, an update waiting to be confirmed), the
        // offer of an update, an error, and last the connection.
        d->setConnectionStatus (ConnectionStatus::online);
        // A confirm left over from the previous case is confirmed first, so a case that does not
        // expect confirm starts from a device that is no longer waiting.
        if (d->getStatus().updateStatus == U::confirm && c.update != U::confirm)
        {
            ASSERT_TRUE (d->confirmFirmwareUpdate());
        }
        // The power and confirm states are set in the simulator and then read back, so the status
        // comes from what the device reports, not from setters.
        ASSERT_TRUE (sim.setState (ip, "device/pwr", testsupport::object ({ { "state", toText (c.power) } })));
        ASSERT_TRUE (sim.setState (ip, "device/info", testsupport::object ({ { "confirmFwUpdate", c.update == U::confirm } })));
        ASSERT_TRUE (d->readPowerState());
        ASSERT_TRUE (d->readDeviceInfo());
        ASSERT_TRUE (d->setAvailableUpdate (c.available, bundle.getFullPathName(), ""));
        // Clears the previous case's error before this case's severity, if any, is added.
        d->addError (S::none, {});
        if (c.severity != S::none)
            d->addError (c.severity, "from the row test");

        // Updating: while the device holds back its answer to the upload.
        if (c.update == U::updating)
        {
            sim.clearLog();
            // Holds back exactly one answer to device/uploadFw for 3000 ms, which keeps the device
            // in updating while the row is checked.
            sim.setFault (ip, "delay", { { "path", "device/uploadFw" }, { "ms", 3000 }, { "count", 1 } });
            ASSERT_TRUE (d->startFirmwareUpdate());
            // The timers are stopped, so the write-back that sends the upload has to be ticked by
            // hand.
            d->timerCallback (Loudspeaker::writeBackTimer);
            // Waits up to 10000 ms for the upload request to reach the simulator, so the device is
            // mid-upload when the row is read.
            ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "device/uploadFw").size() > 0; }, 10000));
        }

        d->setConnectionStatus (c.connection);
        // Setting the connection must not disturb the power and update states the device reported.
        ASSERT_EQ (d->getStatus().powerState, c.power);
        ASSERT_EQ (d->getStatus().updateStatus, c.update);
        testsupport::flushMessages();

        EXPECT_EQ (part<juce::Label> (row, ids::row::status).getText(), c.statusText);
        EXPECT_EQ (part<juce::Label> (row, ids::row::alert).isVisible(), c.alertShown);
        if (c.alertShown)
        {
            EXPECT_EQ (part<juce::Label> (row, ids::row::alert).findColour (juce::Label::textColourId), juce::Colour (c.alertColour));
        }
        EXPECT_EQ (inputButton (row).isEnabled(), c.controlsEnabled);

        if (c.update == U::updating)
        {
            EXPECT_EQ (d->getStatus().updateStatus, U::updating) << "the upload ended while the row was looked at";
            // Waits for the delayed upload to finish before the next case or the bundle's
            // deletion.
            ASSERT_TRUE (testsupport::drainPool());
        }
    }

    bundle.deleteFile();
}

TEST (DeviceRow, InputButtonCyclesTheInput)
{
    // mode is what the device reports, shown and colour are the button's text and colour for that
    // mode, and next is the mode one click should set. The four known modes cycle NO_INPUT, MIX,
    // DIGITAL, ANALOG, then back to NO_INPUT.
    struct Step { const char* mode; const char* shown; juce::uint32 colour; const char* next; };
    const Step steps[] = {
        { "NO_INPUT", "No input", 0xff808080, "MIX" },
        { "MIX",      "Mix",      0xff008000, "DIGITAL" },
        { "DIGITAL",  "AoIP",     0xff008000, "ANALOG" },
        { "ANALOG",   "Analog",   0xff008000, "NO_INPUT" },
        { "AUTO",     "AUTO",     0xff008000, "AUTO" }, // not one of the four: unchanged
    };

    testsupport::Simulator sim ({ "ip=" + deviceAddress (2) });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    auto d = device ("loudspeaker", 2);
    DeviceTreeComponent row (d, nullptr);

    for (auto& s : steps)
    {
        SCOPED_TRACE (s.mode);
        ASSERT_TRUE (sim.setState (deviceAddress (2), "audio/inputs", inputsDocument (s.mode)));
        // The device only learns the mode from the simulator's document, so the button reflects a
        // reported input rather than a local setting.
        ASSERT_TRUE (d->refreshAudio()); // the device reports its input
        ASSERT_EQ (d->getAcousticSettings().inputMode, s.mode);
        testsupport::flushMessages();
        EXPECT_EQ (inputButton (row).getButtonText(), s.shown);
        EXPECT_EQ (inputButton (row).findColour (juce::TextButton::buttonColourId), juce::Colour (s.colour));

        // The count before the click, so that earlier steps' PUTs do not count toward this step.
        const auto putsBefore = testsupport::requestCount (sim, deviceAddress (2), "audio/inputs", "PUT");
        inputButton (row).triggerClick();
        testsupport::flushMessages();
        const auto settings = d->getAcousticSettings();
        EXPECT_EQ (settings.inputMode, s.next);
        EXPECT_EQ (inputButton (row).getButtonText(), d->getInputModeText()) << "shown once the device reports it";

        // A change goes to the device, with all eight flags set; no change sends nothing.
        ASSERT_TRUE (testsupport::sendWhatIsMarked ({ d.get() }));
        // False only for AUTO, whose next is AUTO, so that step expects putsBefore plus 0.
        const bool changed = juce::String (s.mode) != s.next;
        EXPECT_EQ (testsupport::requestCount (sim, deviceAddress (2), "audio/inputs", "PUT"), putsBefore + (changed ? 1 : 0));
        if (changed)
        {
            EXPECT_EQ (inputsSent (sim, 2)["main"]["mode"].toString(), s.next);
            // settings was taken after the click, so these are the flags the change set, not the
            // ones the device reported.
            for (bool flag : settings.inputFlags)
                EXPECT_TRUE (flag);
        }
    }
}

TEST (DeviceRow, ControllerRowHasNoInputOrProfileControls)
{
    // Two simulated devices: address 3 is typed as a controller, address 4 is a plain loudspeaker
    // for comparison.
    testsupport::Simulator sim ({ "ip=" + deviceAddress (3) + ",type=controller", "ip=" + deviceAddress (4) });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    auto controller = device ("controller", 3);
    DeviceTreeComponent row (controller, nullptr);
    // The controller row hides the input button but keeps its picture and status text.
    EXPECT_FALSE (inputButton (row).isVisible());
    EXPECT_TRUE (part<juce::ImageButton> (row, ids::row::image).isVisible());
    EXPECT_EQ (part<juce::Label> (row, ids::row::status).getText(), "Online");

    auto loudspeaker = device ("loudspeaker", 4);
    DeviceTreeComponent other (loudspeaker, nullptr);
    EXPECT_TRUE (inputButton (other).isVisible());

    // The two rows show different pictures.
    const auto picture = [] (DeviceTreeComponent& r) { return part<juce::ImageButton> (r, ids::row::image).getNormalImage(); };
    ASSERT_TRUE (picture (row).isValid() && picture (other).isValid());
    // The two rows' images must not share the same pixel data, so each device type carries its own
    // picture.
    EXPECT_NE (picture (row).getPixelData(), picture (other).getPixelData());
}
