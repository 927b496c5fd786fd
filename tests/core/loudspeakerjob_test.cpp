// The loudspeaker's lifecycle: timers, the write-back job on the shared pool, the refresh
// sequences, and the identity, power, sleep and LED endpoints, against simulated devices.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "support/loudspeakertestaccess.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

using testsupport::deviceAddress;

using testsupport::pumpUntil;
using Access = LoudspeakerTestAccess;

namespace
{
    const juce::String mac = "00:1A:2B:3C:4D:6E";

    juce::StringArray endpointsOf (const juce::var& log)
    {
        juce::StringArray list;
        if (auto* a = log.getArray())
            for (auto& entry : *a)
                list.add (entry["method"].toString() + " " + entry["endpoint"].toString());
        return list;
    }

    // The body of the first PUT the device received for an endpoint.
    juce::String firstPutBody (const testsupport::Simulator& sim, const juce::String& ip, const juce::String& endpoint)
    {
        return testsupport::firstRequest (sim, ip, endpoint, "PUT")["body"].toString();
    }
}

TEST (LoudspeakerJob, NeverInitialisedStaysOfflineAndSendsNothing)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (1) + ",mac=00:1A:2B:3C:4D:6E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    Loudspeaker l (deviceAddress (1), mac, "loudspeaker");
    EXPECT_TRUE (Access::fullRefresh (l).isSet() && Access::eventsPoll (l).isSet() && Access::eventsSetup (l).isSet());

    // Its ticks, made by hand: a posted job would show at once.
    for (int i = 0; i < 5; ++i)
    {
        l.timerCallback (Loudspeaker::writeBackTimer);
        EXPECT_FALSE (Access::jobRunning (l));
    }

    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (sim.requestLog (deviceAddress (1)).size(), 0);
}

TEST (LoudspeakerJob, FirstJobRequestOrder)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:4D:6E",
                                 "ip=" + deviceAddress (3) + ",type=controller,mac=00:1A:2B:3C:4D:6F",
                                 "ip=" + deviceAddress (4) + ",mac=00:1A:2B:3C:4D:70,power=STANDBY",
                                 "ip=" + deviceAddress (5) + ",mac=00:1A:2B:3C:4D:71,dante=false" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    const juce::StringArray head { "GET device/info", "GET device/pwr", "GET device/id", "GET network/ipv4",
                                   "GET network/zone", "GET audio/volume" };

    auto expected = [&] (const juce::StringArray& rest)
    {
        auto all = head;
        all.addArray (rest);
        return all.joinIntoString ("\n");
    };

    const juce::StringArray activeTail { "GET profile/list", "GET audio/inputs", "GET device/pwr", "GET device/led",
                                         "GET device/iss", "PUT events/setup", "GET devel/trace", "GET audio/inputs",
                                         "GET audio/filters/roomUser", "GET audio/sensitivity", "GET audio/delay",
                                         "GET events", "PUT events/setup" };

    struct Case { juce::String ip; const char* type; juce::String order; };
    juce::StringArray withDante { "GET device/features", "GET aoip/dante/identity" };
    withDante.addArray (activeTail);
    juce::StringArray withoutDante { "GET device/features" };
    withoutDante.addArray (activeTail);

    const Case cases[] = {
        { deviceAddress (2), "loudspeaker", expected (withDante) },
        // A controller stops after its volume; it is polled and subscribed all the same.
        { deviceAddress (3), "controller", expected ({ "GET events", "PUT events/setup" }) },
        // A device in standby stops after its power state and is not polled.
        { deviceAddress (4), "loudspeaker", expected ({ "GET device/features", "GET aoip/dante/identity", "GET profile/list",
                                                  "GET audio/inputs", "GET device/pwr", "PUT events/setup" }) },
        { deviceAddress (5), "loudspeaker", expected (withoutDante) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.ip);
        Loudspeaker l (c.ip, "", c.type);
        l.initialize (c.ip);

        ASSERT_TRUE (pumpUntil ([&] { return ! Access::fullRefresh (l).isSet() && ! Access::eventsSetup (l).isSet() && ! Access::jobRunning (l); }, 10000));
        EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::online);
        EXPECT_EQ (endpointsOf (sim.requestLog (c.ip)).joinIntoString ("\n"), c.order);

        // The device's API version now prefixes every path but device/info.
        EXPECT_EQ (l.getBaseUrl(), "http://" + juce::String (c.ip) + ":9000/api/v1/");
        const auto log = sim.requestLog (c.ip);
        EXPECT_EQ (log[0]["path"].toString(), "/device/info");
        EXPECT_EQ (log[2]["path"].toString(), "/api/v1/device/id");
    }
}

TEST (LoudspeakerJob, UnauthorizedStopsAllTraffic)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (6) + ",mac=00:1A:2B:3C:4D:6E,password=other" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    Loudspeaker l (deviceAddress (6), mac, "loudspeaker");
    l.initialize (deviceAddress (6));

    ASSERT_TRUE (pumpUntil ([&] { return l.getStatus().connectionStatus == ConnectionStatus::unauthorized && ! Access::jobRunning (l); }, 5000));
    const auto sent = sim.requestLog (deviceAddress (6)).size();
    EXPECT_EQ (sent, 1) << "only device/info";

    l.setVolume (true, -3.0f);
    l.timerCallback (Loudspeaker::writeBackTimer); // the tick that would post the write
    EXPECT_FALSE (Access::jobRunning (l));
    EXPECT_EQ (sim.requestLog (deviceAddress (6)).size(), sent);
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::unauthorized);

    // New credentials and a new initialisation bring it back.
    l.setCredentials ("admin", "other");
    l.initialize ({});
    EXPECT_TRUE (pumpUntil ([&] { return l.getStatus().connectionStatus == ConnectionStatus::online && ! Access::volumePending (l).isSet(); }, 10000));
}

TEST (LoudspeakerJob, AnUnreachableDeviceGoesOfflineAndTellsTheZone)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (7) + ",mac=00:1A:2B:3C:4D:6E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.setFault (deviceAddress (7), "refuse");

    Loudspeaker l (deviceAddress (7), mac, "loudspeaker");
    testsupport::ChangeCounter zoneChanges (l.zoneChanges());
    l.initialize (deviceAddress (7));

    ASSERT_TRUE (pumpUntil ([&] { return l.getStatus().connectionStatus == ConnectionStatus::offline && zoneChanges.count() > 0; }, 5000));
    EXPECT_TRUE (Access::fullRefresh (l).isSet()) << "the refresh waits for the device to come back";

    // While offline no job runs; the registry re-initialises the device when it is seen again.
    ASSERT_TRUE (pumpUntil ([&] { return ! Access::jobRunning (l); }, 10000));
    sim.clearFaults();
    l.timerCallback (Loudspeaker::writeBackTimer);
    EXPECT_FALSE (Access::jobRunning (l));
    EXPECT_EQ (sim.requestLog (deviceAddress (7)).size(), 0);

    l.initialize (deviceAddress (7));
    EXPECT_TRUE (pumpUntil ([&] { return l.getStatus().connectionStatus == ConnectionStatus::online && ! Access::fullRefresh (l).isSet(); }, 10000));
}

TEST (LoudspeakerJob, SettersReachTheDeviceAndNoUpdateIsLost)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (8) + ",mac=00:1A:2B:3C:4D:6E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (8);

    Loudspeaker l (ip, mac, "loudspeaker");
    l.initialize (ip);
    ASSERT_TRUE (pumpUntil ([&] { return ! Access::fullRefresh (l).isSet() && ! Access::jobRunning (l); }, 10000));
    sim.clearLog();

    // A setter goes out with the next ticks of the 100 ms timer (well before the 20 s one).
    l.setVolume (true, -12.0f);
    ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "audio/volume").size() == 1 && ! Access::volumePending (l).isSet(); }, 5000));
    EXPECT_EQ ((double) sim.state (ip, "audio/volume")["level"], -12.0);
    EXPECT_TRUE ((bool) sim.state (ip, "audio/volume")["mute"]);

    // A change made while the previous value is on its way is sent next.
    sim.setFault (ip, "delay", { { "path", "audio/volume" }, { "ms", 800 }, { "count", 1 } });
    l.setVolume (false, -20.0f);
    // The device logs the PUT with -20 as it arrives, then holds the answer back.
    ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "audio/volume").size() == 2; }, 5000));
    l.setVolume (false, -30.0f);

    ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "audio/volume").size() == 3 && ! Access::volumePending (l).isSet(); }, 5000));
    EXPECT_EQ ((double) sim.state (ip, "audio/volume")["level"], -30.0);
    EXPECT_EQ (l.getAcousticSettings().level, -30.0f);
}

TEST (LoudspeakerJob, PowerSleepAndLedRoundTrips)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (9) + ",mac=00:1A:2B:3C:4D:6E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (9);

    Loudspeaker l (ip, mac, "loudspeaker");
    l.initialize (ip);
    ASSERT_TRUE (pumpUntil ([&] { return ! Access::fullRefresh (l).isSet() && ! Access::jobRunning (l); }, 10000));
    EXPECT_EQ (l.getStatus().powerState, PowerState::active);

    l.setIssSettings (30, -60, 40);
    l.setLed (true, true, "YELLOW", 80, 20);
    l.setPowerState (PowerState::standby);

    ASSERT_TRUE (pumpUntil ([&] { return ! Access::issPending (l).isSet() && ! Access::ledPending (l).isSet() && ! Access::powerPending (l).isSet(); }, 5000));

    // Power goes first of all writes, the LED before the sleep settings.
    const auto order = endpointsOf (sim.requestLog (ip)).joinIntoString ("\n");
    EXPECT_LT (order.indexOf ("PUT device/pwr"), order.indexOf ("PUT device/led"));
    EXPECT_LT (order.indexOf ("PUT device/led"), order.indexOf ("PUT device/iss"));

    EXPECT_EQ (sim.state (ip, "device/pwr")["state"].toString(), "STANDBY");
    EXPECT_EQ (firstPutBody (sim, ip, "device/pwr"), "{\r\n  \"state\": \"STANDBY\"\r\n}");
    EXPECT_EQ (firstPutBody (sim, ip, "device/iss"),
               "{\r\n  \"sleepDelay\": 30,\r\n  \"threshold\": -60,\r\n  \"ledIntensity\": 40,\r\n  \"ledDisable\": false\r\n}");
    EXPECT_EQ (firstPutBody (sim, ip, "device/led"),
               "{\r\n  \"take\": true,\r\n  \"flash\": true,\r\n  \"color\": \"YELLOW\",\r\n  \"intensity\": 80,\r\n  \"ledIntensity\": 20\r\n}");

    const auto iss = sim.state (ip, "device/iss");
    EXPECT_EQ ((int) iss["sleepDelay"], 30);
    EXPECT_EQ ((int) iss["threshold"], -60);
    EXPECT_EQ (l.getStatus().powerState, PowerState::standby);
    EXPECT_TRUE (l.getLed().takeControl);
}

TEST (LoudspeakerJob, DeviceInfoReportsAndApiVersions)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (10) + ",mac=00:1A:2B:3C:4D:6E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (10);

    struct Case { juce::var apiVer; bool confirm; bool pd15; juce::String base; juce::String error; };
    const Case cases[] = {
        { juce::var(), false, false, "http://" + deviceAddress (10) + ":9000/", "" },
        { "v1", true, true, "http://" + deviceAddress (10) + ":9000/api/v1/", "" },
        { "2.0", false, false, "http://" + deviceAddress (10) + ":9000/api/2.0/", "Error: Api version 2.0 is not supported in application. Please update software." },
        { "../../x", false, false, "http://" + deviceAddress (10) + ":9000/", "" }, // never put into a path
        { "v1/../../admin", false, false, "http://" + deviceAddress (10) + ":9000/", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.apiVer.toString());
        auto info = sim.state (ip, "device/info");
        info.getDynamicObject()->setProperty ("apiVer", c.apiVer.isVoid() ? juce::var ("") : c.apiVer);
        info.getDynamicObject()->setProperty ("confirmFwUpdate", c.confirm);
        ASSERT_TRUE (sim.setState (ip, "device/info", info));
        sim.setState (ip, "device/pwr", juce::var (new juce::DynamicObject()));
        auto pwr = sim.state (ip, "device/pwr");
        pwr.getDynamicObject()->setProperty ("poePd15W", c.pd15);
        sim.setState (ip, "device/pwr", pwr);

        Loudspeaker l (ip, mac, "loudspeaker");
        l.initialize (ip);
        ASSERT_TRUE (l.checkConnection());
        EXPECT_EQ (l.getBaseUrl(), c.base);
        EXPECT_EQ (l.getStatus().updateStatus, c.confirm ? UpdateState::confirm : UpdateState::none);

        const auto log = l.getEventLog().joinIntoString ("\n");
        EXPECT_EQ (log.contains ("Update ready, needs confirming"), c.confirm);
        EXPECT_EQ (log.contains ("Device cannot operate on full power"), c.pd15);
        EXPECT_EQ (c.error.isNotEmpty(), log.contains ("Api version")) << log;
        if (c.error.isNotEmpty())
        {
            EXPECT_TRUE (log.contains (c.error));
        }
    }

    // A reply that is not JSON: no connection, no report.
    sim.setFault (ip, "garbage", { { "path", "device/info" } });
    Loudspeaker l (ip, mac, "loudspeaker");
    l.initialize (ip);
    EXPECT_FALSE (l.checkConnection());
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::none);
}

TEST (LoudspeakerJob, BootLeavesTheDeviceOfflineAndAFailedPowerWriteIsRetried)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (11) + ",mac=00:1A:2B:3C:4D:6E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (11);

    Loudspeaker l (ip, mac, "loudspeaker");
    l.initialize (ip);
    ASSERT_TRUE (l.checkConnection());

    sim.setFault (ip, "status", { { "path", "device/pwr" }, { "method", "PUT" }, { "status", 404 }, { "count", 1 } });
    EXPECT_FALSE (l.writePowerState (PowerState::boot));
    EXPECT_TRUE (l.getEventLog()[0].endsWith ("Error: Setting power settings failed!"));

    l.addError (Severity::none, "cleared");
    EXPECT_TRUE (l.writePowerState (PowerState::boot));
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (l.getStatus().powerState, PowerState::boot);
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::none);
}

TEST (LoudspeakerJob, DestroyingALoudspeakerWaitsForItsOwnJobOnly)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (12) + ",mac=00:1A:2B:3C:4D:6E", "ip=" + deviceAddress (13) + ",mac=00:1A:2B:3C:4D:6F" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.setFault (deviceAddress (12), "hang", { { "path", "device/id" } });

    auto healthy = std::make_unique<Loudspeaker> (deviceAddress (13), "00:1A:2B:3C:4D:6F", "loudspeaker");
    auto hanging = std::make_unique<Loudspeaker> (deviceAddress (12), mac, "loudspeaker");
    hanging->initialize (deviceAddress (12));
    // The device logs the request as it arrives; its job now waits for the answer.
    ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (deviceAddress (12), "device/id").size() > 0; }, 10000));
    ASSERT_TRUE (Access::jobRunning (*hanging));

    healthy->initialize (deviceAddress (13));
    const auto started = juce::Time::getMillisecondCounter();
    hanging.reset(); // its job is in the middle of a request
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u) << "no longer than one request deadline";

    EXPECT_TRUE (pumpUntil ([&] { return healthy->getStatus().connectionStatus == ConnectionStatus::online && ! Access::fullRefresh (*healthy).isSet(); }, 10000));
}

TEST (LoudspeakerJob, HangingDevicesDoNotStarveHealthyOnes)
{
    juce::StringArray devices;
    for (int i = 20; i < 25; ++i)
        devices.add ("ip=" + deviceAddress (i) + ",mac=00:1A:2B:3C:4D:" + juce::String (i));
    testsupport::Simulator sim (devices);
    ASSERT_TRUE (sim.ready()) << sim.startError();

    std::vector<std::unique_ptr<Loudspeaker>> hanging;
    for (int i = 20; i < 24; ++i)
    {
        const auto ip = deviceAddress (i);
        sim.setFault (ip, "hang", { { "path", "device/id" } });
        hanging.push_back (std::make_unique<Loudspeaker> (ip, "", "loudspeaker"));
        hanging.back()->initialize (ip);
    }

    // All four pool threads are stuck in a request once each device has logged its own.
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (int i = 20; i < 24; ++i)
            if (sim.requestLog (deviceAddress (i), "device/id").size() == 0)
                return false;
        return true;
    }, 10000));

    Loudspeaker healthy (deviceAddress (24), "", "loudspeaker");
    const auto started = juce::Time::getMillisecondCounter();
    healthy.initialize (deviceAddress (24));
    ASSERT_TRUE (pumpUntil ([&] { return ! Access::fullRefresh (healthy).isSet() && healthy.getStatus().connectionStatus == ConnectionStatus::online; }, 15000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 8000u);
}
