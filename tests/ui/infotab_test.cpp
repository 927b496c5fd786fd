// The Info tab against simulated devices: what it shows of the first selected device, which
// buttons it enables and the requests each action causes on every selected device. The Update
// button's call-out under the real pointer is in infotabpointer_test.cpp.

#include <gtest/gtest.h>

#include "core/globals.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "support/ui/windowclick.h"
#include "ui/componentids.h"
#include "ui/deviceinfocomponent.h"
#include "ui/uitestsupport.h"

using testsupport::control;
using testsupport::deviceAddress;
using testsupport::ledText;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    std::shared_ptr<Loudspeaker> onlineDevice (const juce::String& ip, int n)
    {
        return testsupport::onlineDevice (ip, "02:00:7f:3c:00:" + juce::String (n).paddedLeft ('0', 2));
    }

    // The PUT requests the device received on one endpoint, oldest first, as parsed bodies with
    // their arrival time added.
    juce::Array<juce::var> puts (const testsupport::Simulator& sim, const juce::String& ip, const juce::String& endpoint)
    {
        juce::Array<juce::var> result;
        const auto log = sim.requestLog (ip, endpoint);
        if (auto* entries = log.getArray())
            for (auto& e : *entries)
                if (e["method"].toString() == "PUT")
                {
                    auto body = juce::JSON::parse (e["body"].toString());
                    if (auto* o = body.getDynamicObject())
                        o->setProperty ("_time", e["time"]);
                    result.add (body);
                }
        return result;
    }

    // A click as the user makes it: delivered by the message loop, and handled when it returns.
    void click (juce::Button& button)
    {
        button.triggerClick();
        testsupport::flushMessages();
    }

    int putCount (const testsupport::Simulator& sim, const juce::String& ip, const juce::String& endpoint)
    {
        return puts (sim, ip, endpoint).size();
    }

    // Simulated devices, their loudspeakers online, and the tab on a selection of them.
    struct InfoFixture
    {
        explicit InfoFixture (const juce::StringArray& deviceFields)
            : sim (deviceFields)
        {
            if (! sim.ready())
                return;
            sim.clearLog();
            for (int n = 0; n < deviceFields.size(); ++n)
                devices.push_back (onlineDevice (ips[n] = deviceFields[n].fromFirstOccurrenceOf ("ip=", false, false)
                                                                                      .upToFirstOccurrenceOf (",", false, false), n + 1));
            tab.setSize (700, 520);
        }

        ~InfoFixture()
        {
            selection.deselectAll();
            threadPool->removeAllJobs (true, 10000);
        }

        bool allOnline() const
        {
            for (auto& d : devices)
                if (d->getStatus().connectionStatus != ConnectionStatus::online)
                    return false;
            return ! devices.empty();
        }

        void select (std::initializer_list<int> indices)
        {
            selection.deselectAll();
            for (auto i : indices)
                selection.addToSelection (i < 0 ? nullptr : devices[(size_t) i]);
            pumpUntil ([&] { return tab.getShownDevice() == selection.getSelectedItem (0); }, 2000);
            testsupport::flushMessages();
        }

        testsupport::Simulator sim;
        juce::String ips[4];
        std::vector<std::shared_ptr<Loudspeaker>> devices;
        DeviceTreeView::Selection selection;
        DeviceInfoComponent tab { selection };
    };
}

TEST (InfoTab, ShowsTheFirstDeviceAndSelectingSendsNothing)
{
    const auto a = deviceAddress (1), b = deviceAddress (2);
    InfoFixture f ({ "ip=" + a + ",name=North,dante=0", "ip=" + b + ",name=South" });
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.allOnline());

    // Built, nothing is shown; hovering Update opens nothing without a device.
    EXPECT_EQ (f.tab.getField (DeviceInfoComponent::status).getText(), "");
    EXPECT_FALSE (f.tab.getField (DeviceInfoComponent::mac).isEnabled());
    EXPECT_TRUE (control<juce::TextButton> (f.tab, ids::info::update).isEnabled());
    EXPECT_TRUE (control<juce::TextButton> (f.tab, ids::info::confirm).isEnabled());

    f.sim.clearLog();
    f.select ({ -1, 0, 1 }); // a zone node first: no device shown
    EXPECT_EQ (f.tab.getShownDevice(), nullptr);
    f.select ({ 0, 1 });
    ASSERT_EQ (f.tab.getShownDevice(), f.devices[0]);

    const auto info = f.sim.state (a, "device/info");
    const auto id = f.sim.state (a, "device/id");
    const std::pair<DeviceInfoComponent::Field, juce::String> expected[] = {
        { DeviceInfoComponent::status,       "Online" },
        { DeviceInfoComponent::powerStatus,  "ACTIVE" },
        { DeviceInfoComponent::poeMode,      "Full power" },
        { DeviceInfoComponent::mac,          id["mac"].toString() },
        { DeviceInfoComponent::barcode,      id["barcode"].toString() },
        { DeviceInfoComponent::hostName,     "North" },
        { DeviceInfoComponent::receiverName, "" },   // no Dante on this device
        { DeviceInfoComponent::software,     info["fwId"].toString() },
        { DeviceInfoComponent::model,        info["model"].toString() },
        { DeviceInfoComponent::hwId,         info["hwId"].toString() },
        { DeviceInfoComponent::hostIp,       a },
        { DeviceInfoComponent::receiverIp,   "" },
    };
    for (auto& [field, text] : expected)
        EXPECT_EQ (f.tab.getField (field).getText(), text) << "field " << (int) field;
    EXPECT_TRUE (id["mac"].toString().isNotEmpty());
    EXPECT_TRUE (info["model"].toString().isNotEmpty());

    const auto iss = f.sim.state (a, "device/iss");
    EXPECT_EQ ((int) control<juce::Slider> (f.tab, ids::info::sleepDelay).getValue(), (int) iss["sleepDelay"]);
    EXPECT_EQ ((int) control<juce::Slider> (f.tab, ids::info::sleepThreshold).getValue(), (int) iss["threshold"]);
    EXPECT_EQ ((int) control<juce::Slider> (f.tab, ids::info::sleepLedIntensity).getValue(), (int) iss["ledIntensity"]);
    EXPECT_EQ ((int) control<juce::Slider> (f.tab, ids::info::ledIntensity).getValue(), (int) f.sim.state (a, "device/led")["ledIntensity"]);
    EXPECT_TRUE (control<juce::Slider> (f.tab, ids::info::sleepDelay).isEnabled());
    EXPECT_EQ (control<juce::TextButton> (f.tab, ids::info::standby).getButtonText(), "Standby");

    // A device with Dante shows its receiver name; a limited PoE supply shows as such.
    ASSERT_EQ (f.devices[1]->getStatus().powerState, PowerState::active);
    f.select ({ 1, 0 });
    EXPECT_EQ (f.tab.getField (DeviceInfoComponent::receiverName).getText(), "South");
    EXPECT_EQ (f.tab.getField (DeviceInfoComponent::hostIp).getText(), b);

    // Refreshes of every kind send nothing back.
    f.devices[1]->stateChanges().sendChangeMessage();
    f.tab.update();
    testsupport::flushMessages();
    ASSERT_TRUE (testsupport::sendWhatIsMarked (f.devices));
    for (auto& ip : { a, b })
        for (auto* endpoint : { "device/iss", "device/led", "device/pwr", "device/boot", "device/uploadFw" })
            EXPECT_EQ (putCount (f.sim, ip, endpoint), 0) << ip << " " << endpoint;
}

// A power state the program has no name for is shown as the device wrote it, and is not active.
TEST (InfoTab, ShowsAPowerStateItDoesNotKnowAsTheDeviceNamedIt)
{
    const auto a = deviceAddress (70);
    InfoFixture f (juce::StringArray { "ip=" + a + ",name=North" });
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.allOnline());

    ASSERT_TRUE (f.sim.setState (a, "device/pwr", juce::JSON::parse (R"({"state": "DEEP_SLEEP", "poeAllocatedPwr": 25.5, "poePd15W": false})"), true));
    ASSERT_TRUE (f.devices[0]->readPowerState());
    f.select ({ 0 });
    f.tab.update();

    EXPECT_EQ (f.tab.getField (DeviceInfoComponent::powerStatus).getText(), "DEEP_SLEEP");
    EXPECT_EQ (control<juce::TextButton> (f.tab, ids::info::standby).getButtonText(), "Wake up");
    EXPECT_FALSE (control<juce::Slider> (f.tab, ids::info::sleepDelay).isEnabled());
}

TEST (InfoTab, EnablesUpdateConfirmAndStandbyByTheDeviceState)
{
    const auto ip = deviceAddress (10);
    testsupport::Simulator sim ({ "ip=" + ip });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const auto bundle = testsupport::testHome().getChildFile ("infotab-2.1.0.bun");
    ASSERT_TRUE (bundle.replaceWithText ("firmware image"));

    DeviceTreeView::Selection selection;
    DeviceInfoComponent tab (selection);

    struct Row { const char* available; UpdateState status; const char* power;
                 bool update, confirm, standby, sliders; const char* standbyText; };
    using U = UpdateState;
    const Row rows[] = {
        { "",      U::none,     "ACTIVE",     false, false, true,  true,  "Standby" },
        { "2.1.0", U::none,     "ACTIVE",     true,  false, true,  true,  "Standby" },
        { "2.1.0", U::updating, "ACTIVE",     false, false, false, true,  "Standby" },
        { "",      U::updating, "ACTIVE",     false, false, false, true,  "Standby" },
        { "2.1.0", U::confirm,  "ACTIVE",     false, true,  false, true,  "Standby" },
        { "",      U::confirm,  "BOOT",       false, true,  false, false, "Wake up" },
        { "",      U::none,     "STANDBY",    false, false, true,  false, "Wake up" },
        { "2.1.0", U::none,     "SLEEP",      true,  false, true,  false, "Wake up" },
        { "2.1.0", U::none,     "DEEP_SLEEP", true,  false, true,  false, "Wake up" },
    };

    for (auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.available) + "/" + juce::String ((int) r.status) + "/" + r.power);

        // A loudspeaker that has read its device, then the device's state and the offer of the row.
        auto device = std::shared_ptr<Loudspeaker> (testsupport::quietOnlineLoudspeaker (ip, "02:00:7f:3c:00:10"));
        ASSERT_TRUE (sim.setState (ip, "device/pwr", testsupport::object ({ { "state", r.power } })));
        ASSERT_TRUE (sim.setState (ip, "device/info", testsupport::object ({ { "confirmFwUpdate", r.status == U::confirm } })));
        ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));
        ASSERT_TRUE (device->setAvailableUpdate (r.available, bundle.getFullPathName(), ""));

        // Updating: while the device holds back its answer to the upload.
        if (r.status == U::updating)
        {
            sim.clearLog();
            sim.setFault (ip, "delay", { { "path", "device/uploadFw" }, { "ms", 3000 }, { "count", 1 } });
            ASSERT_TRUE (device->startFirmwareUpdate());
            device->timerCallback (Loudspeaker::writeBackTimer);
            ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "device/uploadFw").size() > 0; }, 10000));
        }

        ASSERT_EQ (device->getStatus().updateStatus, r.status);
        selection.selectOnly (device);
        ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == device; }, 2000));
        tab.update();

        EXPECT_EQ (control<juce::TextButton> (tab, ids::info::update).isEnabled(), r.update);
        EXPECT_EQ (control<juce::TextButton> (tab, ids::info::confirm).isEnabled(), r.confirm);
        EXPECT_EQ (control<juce::TextButton> (tab, ids::info::standby).isEnabled(), r.standby);
        EXPECT_EQ (control<juce::Slider> (tab, ids::info::sleepThreshold).isEnabled(), r.sliders);
        EXPECT_EQ (control<juce::Slider> (tab, ids::info::ledIntensity).isEnabled(), r.sliders);
        EXPECT_EQ (control<juce::TextButton> (tab, ids::info::standby).getButtonText(), juce::String (r.standbyText));
        EXPECT_EQ (device->getStatus().updateStatus, r.status) << "the state changed while the tab was looked at";

        selection.deselectAll();
        testsupport::flushMessages();
        ASSERT_TRUE (testsupport::drainPool()); // an upload under way ends
        sim.clearFaults();
    }

    bundle.deleteFile();
}

TEST (InfoTab, SleepLedPowerAndBootReachEverySelectedDevice)
{
    const auto a = deviceAddress (20), b = deviceAddress (21);
    InfoFixture f ({ "ip=" + a + ",name=North", "ip=" + b + ",name=South" });
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.allOnline());
    // The two devices sleep differently.
    const struct { int delay, threshold, ledInSleep; } own[] = { { 15, -40, 20 }, { 45, -50, 60 } };
    for (int n = 0; n < 2; ++n)
    {
        ASSERT_TRUE (f.sim.setState (f.ips[n], "device/iss", testsupport::object ({ { "sleepDelay", own[n].delay },
            { "threshold", own[n].threshold }, { "ledIntensity", own[n].ledInSleep }, { "ledDisable", true }, { "supported", true } })));
        ASSERT_TRUE (f.devices[(size_t) n]->readIssSettings());
    }

    f.select ({ 0, 1 });
    f.sim.clearLog();
    EXPECT_EQ (control<juce::Slider> (f.tab, ids::info::sleepDelay).getValue(), 15.0);

    // One sleep slider's value set, its listeners told as on a move: that value goes to both
    // devices, each keeping its own other two.
    control<juce::Slider> (f.tab, ids::info::sleepThreshold).setValue (-60.0, juce::sendNotificationSync);
    for (int n = 0; n < 2; ++n)
    {
        const auto ip = f.ips[n];
        ASSERT_TRUE (pumpUntil ([&] { return putCount (f.sim, ip, "device/iss") > 0; }, 5000)) << ip;
        const auto body = puts (f.sim, ip, "device/iss").getLast();
        EXPECT_EQ ((int) body["sleepDelay"], own[n].delay) << ip;
        EXPECT_EQ ((int) body["threshold"], -60) << ip;
        EXPECT_EQ ((int) body["ledIntensity"], own[n].ledInSleep) << ip;
        EXPECT_FALSE ((bool) body["ledDisable"]) << ip << ": a sleep value set switches the LED in sleep back on";
    }

    // The LED intensity: a green LED left to the device, at the slider's intensity.
    control<juce::Slider> (f.tab, ids::info::ledIntensity).setValue (42.0, juce::sendNotificationSync);
    for (auto& ip : { a, b })
    {
        // An LED write made before the value was set may still be on its way: wait for the
        // slider's.
        ASSERT_TRUE (pumpUntil ([&] { return putCount (f.sim, ip, "device/led") > 0
                                             && (int) puts (f.sim, ip, "device/led").getLast()["ledIntensity"] == 42; }, 5000)) << ip;
        const auto body = puts (f.sim, ip, "device/led").getLast();
        EXPECT_FALSE ((bool) body["take"]);
        EXPECT_EQ (body["color"].toString(), "GREEN");
        EXPECT_EQ ((int) body["intensity"], 100);
        EXPECT_EQ ((int) body["ledIntensity"], 42);
    }

    // Standby: the text turns at once; both devices are asked; then back.
    click (control<juce::TextButton> (f.tab, ids::info::standby));
    EXPECT_EQ (control<juce::TextButton> (f.tab, ids::info::standby).getButtonText(), "Wake up");
    for (auto& ip : { a, b })
        ASSERT_TRUE (pumpUntil ([&] { return f.sim.state (ip, "device/pwr")["state"].toString() == "STANDBY"; }, 5000)) << ip;

    ASSERT_TRUE (pumpUntil ([&] { return control<juce::TextButton> (f.tab, ids::info::standby).getButtonText() == "Wake up"; }, 2000));
    click (control<juce::TextButton> (f.tab, ids::info::standby));
    EXPECT_EQ (control<juce::TextButton> (f.tab, ids::info::standby).getButtonText(), "Standby");
    for (auto& ip : { a, b })
        ASSERT_TRUE (pumpUntil ([&] { return f.sim.state (ip, "device/pwr")["state"].toString() == "ACTIVE"; }, 5000)) << ip;

    // Boot: one request per device, each answered before the next.
    f.sim.clearLog();
    click (control<juce::TextButton> (f.tab, ids::info::boot));
    for (auto& ip : { a, b })
    {
        ASSERT_EQ (putCount (f.sim, ip, "device/boot"), 1) << ip;
        EXPECT_TRUE ((bool) puts (f.sim, ip, "device/boot")[0]["boot"]);
    }
    EXPECT_LE ((double) puts (f.sim, a, "device/boot")[0]["_time"], (double) puts (f.sim, b, "device/boot")[0]["_time"]);
    EXPECT_EQ (f.devices[0]->getStatus().connectionStatus, ConnectionStatus::offline);
}

TEST (InfoTab, BlinkFlashesEveryDeviceSelectedAtTheClickThenSwitchesThemBack)
{
    const auto a = deviceAddress (30), b = deviceAddress (31), c = deviceAddress (32);
    InfoFixture f ({ "ip=" + a, "ip=" + b, "ip=" + c });
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.allOnline());
    f.select ({ 0, 1, 2 });
    f.sim.clearLog();

    click (control<juce::TextButton> (f.tab, ids::info::blink));
    f.select ({ 0 }); // a new selection does not change whom the job switches back

    for (auto& ip : { a, b, c })
        ASSERT_TRUE (pumpUntil ([&] { return putCount (f.sim, ip, "device/led") >= 2; }, 10000)) << ip;

    for (auto& ip : { a, b, c })
    {
        const auto sent = puts (f.sim, ip, "device/led");
        ASSERT_EQ (sent.size(), 2) << ip;
        EXPECT_TRUE ((bool) sent[0]["take"]) << ip;
        EXPECT_TRUE ((bool) sent[0]["flash"]) << ip;
        EXPECT_EQ (sent[0]["color"].toString(), "YELLOW");
        EXPECT_EQ ((int) sent[0]["intensity"], 20);
        EXPECT_EQ ((int) sent[0]["ledIntensity"], 100);
        EXPECT_FALSE ((bool) sent[1]["take"]) << ip;
        EXPECT_FALSE ((bool) sent[1]["flash"]) << ip;
        const auto gap = (double) sent[1]["_time"] - (double) sent[0]["_time"];
        EXPECT_GT (gap, 4.5) << ip;
        EXPECT_LT (gap, 7.0) << ip;
    }
}

// The LED slider moved during a blink: the device keeps the user's LED, and the blink's end puts
// back what the blink set only where nobody changed it since. Two devices blink; the user then
// selects the first alone and types a value into the slider's box, so the second ends its blink
// as with nothing moved. Clicked and typed as the user does.
namespace
{
    bool blinkRunning() { return threadPool->getNamesOfAllJobs (false).contains ("Blink"); }
}

TEST (InfoTab, BlinkEndsWithoutUndoingAnLedMoveMadeDuringIt)
{
    const auto a = deviceAddress (60), b = deviceAddress (61);
    InfoFixture f ({ "ip=" + a, "ip=" + b });
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.allOnline());
    testsupport::ShownWindow window (f.tab);
    ASSERT_TRUE (window.shown());
    f.select ({ 0, 1 });
    f.sim.clearLog();

    ASSERT_TRUE (testsupport::clickThroughX (control<juce::TextButton> (f.tab, ids::info::blink)));
    const auto blinking = ledText (true, true, "YELLOW", 20, 100);
    for (auto& ip : { a, b })
        ASSERT_TRUE (pumpUntil ([&] { return ledText (f.sim.state (ip, "device/led")) == blinking; }, 10000)) << ip;

    f.select ({ 0 });
    auto& slider = control<juce::Slider> (f.tab, ids::info::ledIntensity);
    ASSERT_TRUE (testsupport::typeIntoSliderBox (slider, "35"));
    ASSERT_TRUE (blinkRunning()) << "the move came after the blink had ended";
    const auto moved = ledText (false, false, "GREEN", 100, 35);
    ASSERT_TRUE (pumpUntil ([&] { return ledText (f.sim.state (a, "device/led")) == moved; }, 10000));

    ASSERT_TRUE (pumpUntil ([] { return ! blinkRunning(); }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked (f.devices));

    // After the blink's own write each device received one more, control and flashing off: the
    // slider's, or the blink's end with the blink's colour and intensities. It holds that, and
    // the slider shows it.
    const struct { int device; const char* what; const char* colour; int intensity, ledIntensity; } rows[] = {
        { 0, "moved during the blink", "GREEN",  100, 35 },
        { 1, "nothing moved",          "YELLOW", 20,  100 },
    };

    for (auto& r : rows)
    {
        const auto ip = f.ips[r.device];
        SCOPED_TRACE (ip + ": " + r.what);
        const auto after = ledText (false, false, r.colour, r.intensity, r.ledIntensity);
        EXPECT_EQ (ledText (f.sim.state (ip, "device/led")), after);
        const auto sent = puts (f.sim, ip, "device/led");
        EXPECT_EQ (sent.size(), 2);
        EXPECT_EQ (ledText (sent.getFirst()), blinking);
        EXPECT_EQ (ledText (sent.getLast()), after);

        f.select ({ r.device });
        EXPECT_EQ (slider.getValue(), (double) r.ledIntensity);
    }
}

TEST (InfoTab, BlinkEndsAtOnceWhenThePoolStops)
{
    DeviceTreeView::Selection selection;
    DeviceInfoComponent tab (selection);
    auto device = std::make_shared<Loudspeaker> (deviceAddress (40), "02:00:7f:3c:00:40", "loudspeaker"); // offline: inert
    selection.addToSelection (device);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == device; }, 2000));

    click (control<juce::TextButton> (tab, ids::info::blink));
    ASSERT_TRUE (pumpUntil ([&] { return device->getLed().flashing; }, 2000));

    // As the application's shutdown does before the registry goes.
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (threadPool->removeAllJobs (true, DeviceInfoComponent::blinkMs));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
    EXPECT_FALSE (device->getLed().flashing);
    EXPECT_FALSE (device->getLed().takeControl);

    selection.deselectAll();
    testsupport::flushMessages();
}

TEST (InfoTab, UpdateAndConfirmActOnlyOnTheDevicesThatCanTakeThem)
{
    const auto a = deviceAddress (50), b = deviceAddress (51);
    InfoFixture f ({ "ip=" + a, "ip=" + b });
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.allOnline());

    const auto bundle = juce::File::createTempFile ("bundle");
    ASSERT_TRUE (bundle.replaceWithText ("firmware image"));
    ASSERT_TRUE (f.devices[0]->setAvailableUpdate ("2.1.0", bundle.getFullPathName(), "Fixes."));

    // Update with both selected: the device with an update uploads, the other is left alone.
    f.select ({ 0, 1 });
    f.sim.clearLog();
    ASSERT_TRUE (control<juce::TextButton> (f.tab, ids::info::update).isEnabled());
    click (control<juce::TextButton> (f.tab, ids::info::update));
    ASSERT_TRUE (pumpUntil ([&] { return f.sim.requestLog (a, "device/uploadFw").size() > 0; }, 10000));
    testsupport::flushMessages();
    ASSERT_TRUE (testsupport::sendWhatIsMarked (f.devices));
    EXPECT_EQ (f.sim.requestLog (b, "device/uploadFw").size(), 0);
    EXPECT_NE (f.devices[1]->getStatusText(), "Updating");

    // Confirm: only the device awaiting it is asked; the other gets no error entry.
    f.sim.setState (b, "device/info", juce::JSON::parse ("{\"confirmFwUpdate\": true}"));
    ASSERT_TRUE (f.devices[1]->readDeviceInfo()); // the device reports it
    ASSERT_EQ (f.devices[1]->getStatus().updateStatus, UpdateState::confirm);
    f.sim.clearLog();
    f.select ({ 1, 0 });
    ASSERT_TRUE (control<juce::TextButton> (f.tab, ids::info::confirm).isEnabled());
    const auto errorsBefore = f.devices[0]->getEventLogText();
    click (control<juce::TextButton> (f.tab, ids::info::confirm));
    ASSERT_TRUE (pumpUntil ([&] { return f.devices[1]->getStatus().updateStatus == UpdateState::none; }, 10000));
    EXPECT_EQ (putCount (f.sim, b, "device/info"), 1);
    EXPECT_TRUE ((bool) puts (f.sim, b, "device/info")[0]["confirmFwUpdate"]);
    threadPool->removeAllJobs (false, 5000);
    EXPECT_EQ (putCount (f.sim, a, "device/info"), 0);
    EXPECT_FALSE (f.devices[0]->getEventLogText().contains ("ConfirmFwUpdate failed"));
    bundle.deleteFile();
}
