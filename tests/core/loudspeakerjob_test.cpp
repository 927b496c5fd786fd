// The loudspeaker's lifecycle against simulated devices: timers, the write-back job on the
// shared pool and the order in which it sends, the refresh sequences, and what the job writes for
// each setting from every state the device can be in when the user changes it and when it comes
// back.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/globals.h"
#include "core/httpclient.h"
#include "core/loudspeaker.h"
#include "support/fakehttpclient.h"
#include "support/loudspeakertestaccess.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

using testsupport::deviceAddress;

using testsupport::pumpUntil;

namespace
{
    const juce::String mac = "00:1A:2B:3C:4D:6E";

    using Mark = LoudspeakerTestAccess::Mark;

    // One tick of the write-back timer as the loudspeaker's own timer would make it, with the
    // job it posts run to its end; the job before it has ended first. What is marked shows in
    // what the device receives.
    bool runOneJob (Loudspeaker& l)
    {
        return testsupport::sendWhatIsMarked ({ &l });
    }

    // Done with the job that initialised it: its status decided and the pool empty.
    bool settledOnline (const Loudspeaker& l)
    {
        return l.getStatus().connectionStatus == ConnectionStatus::online && testsupport::settled (l);
    }

    // "METHOD endpoint" of every request the device received, oldest first.
    juce::StringArray requestsOf (const testsupport::Simulator& sim, const juce::String& ip)
    {
        juce::StringArray list;
        const auto log = sim.requestLog (ip);
        if (auto* a = log.getArray())
            for (auto& entry : *a)
                list.add (entry["method"].toString() + " " + entry["endpoint"].toString());
        return list;
    }

    // Every write the device received went under the API path device/info reported.
    void expectWritesUnderApiPath (const testsupport::Simulator& sim, const juce::String& ip)
    {
        const auto log = sim.requestLog (ip);
        for (int i = 0; i < log.size(); ++i)
        {
            if (log[i]["method"].toString() == "PUT")
            {
                EXPECT_TRUE (log[i]["path"].toString().startsWith ("/api/v1/")) << log[i]["path"].toString();
            }
        }
    }

    // The slot numbers of the filter writes the device received, oldest first.
    juce::Array<int> filterSlotsWritten (const testsupport::Simulator& sim, const juce::String& ip)
    {
        juce::Array<int> slots;
        const auto log = sim.requestLog (ip, "audio/filters/roomUser");
        for (int i = 0; i < log.size(); ++i)
            if (log[i]["method"].toString() == "PUT")
                slots.add ((int) juce::JSON::parse (log[i]["body"].toString())["sos"][0]["x"]);
        return slots;
    }

    Filter filterAt (int slot, double fc, const juce::String& type = "NOTCH")
    {
        Filter f;
        f.x = slot;
        f.type = type;
        f.fc = fc;
        f.g = 3.0;
        f.q = 2.0;
        return f;
    }

    // A loudspeaker without its timers against its own device, with its first job (the full
    // refresh, the events poll and the subscription) done and the device's log emptied.
    struct Settled
    {
        testsupport::LoudspeakerFixture f;

        Settled (const juce::String& ip, const juce::String& macAddress) : f (ip, macAddress, "ip=" + ip + ",mac=" + macAddress)
        {
            EXPECT_TRUE (f.sim.ready()) << f.sim.startError();
            EXPECT_TRUE (runOneJob (*f.ls));
            EXPECT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::online);
            EXPECT_EQ (testsupport::requestCount (f.sim, ip, "events/setup", "PUT"), 2) << "the refresh and the subscription were done";
            f.sim.clearLog();
        }
    };

    juce::File smallBundle()
    {
        const auto file = testsupport::testHome().getChildFile ("writeback-9.9.9.bun");
        EXPECT_TRUE (file.replaceWithText ("CORVALI-FW 9.9.9\nfiller"));
        return file;
    }
}

TEST (LoudspeakerJob, NeverInitialisedStaysOfflineAndSendsNothing)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (1) + ",mac=00:1A:2B:3C:4D:6E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    Loudspeaker l (deviceAddress (1), mac, "loudspeaker");

    // Its ticks, made by hand: a posted job would show in the pool at once, and at the device.
    for (int i = 0; i < 5; ++i)
    {
        l.timerCallback (Loudspeaker::writeBackTimer);
        EXPECT_EQ (threadPool->getNumJobs(), 0);
    }
    ASSERT_TRUE (testsupport::drainPool());

    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (sim.requestLog (deviceAddress (1)).size(), 0);

    // What a new loudspeaker has marked from the start: its full refresh, one events poll and
    // the subscription, and nothing to write.
    l.setConnectionStatus (ConnectionStatus::online);
    ASSERT_TRUE (runOneJob (l));
    const auto sent = requestsOf (sim, deviceAddress (1));
    ASSERT_GE (sent.size(), 3) << sent.joinIntoString (",");
    EXPECT_EQ (sent[0], "GET device/info");
    EXPECT_TRUE (sent.contains ("GET device/id"));
    EXPECT_EQ (sent[sent.size() - 2], "GET events");
    EXPECT_EQ (sent[sent.size() - 1], "PUT events/setup");
    for (auto* write : { "PUT audio/volume", "PUT device/pwr", "PUT audio/filters/roomUser" })
        EXPECT_FALSE (sent.contains (write)) << write;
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

        ASSERT_TRUE (pumpUntil ([&] { return testsupport::settled (l); }, 10000));
        EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::online);
        EXPECT_EQ (requestsOf (sim, c.ip).joinIntoString ("\n"), c.order);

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

    ASSERT_TRUE (pumpUntil ([&] { return l.getStatus().connectionStatus == ConnectionStatus::unauthorized && testsupport::settled (l); }, 5000));
    const auto sent = sim.requestLog (deviceAddress (6)).size();
    EXPECT_EQ (sent, 1) << "only device/info";

    l.setVolume (true, -3.0f);
    l.timerCallback (Loudspeaker::writeBackTimer); // the tick that would post the write
    EXPECT_EQ (threadPool->getNumJobs(), 0);
    ASSERT_TRUE (testsupport::drainPool());
    EXPECT_EQ (sim.requestLog (deviceAddress (6)).size(), sent);
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::unauthorized);

    // New credentials and a new initialisation bring it back.
    l.setCredentials ("admin", "other");
    l.initialize ({});
    ASSERT_TRUE (pumpUntil ([&] { return testsupport::requestCount (sim, deviceAddress (6), "audio/volume", "PUT") > 0 && settledOnline (l); }, 10000));
    const auto volume = testsupport::putBodies (sim, deviceAddress (6), "audio/volume");
    ASSERT_EQ (volume.size(), 1) << "the volume set meanwhile went out";
    EXPECT_EQ ((double) volume[0]["level"], -3.0);
    EXPECT_TRUE ((bool) volume[0]["mute"]);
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

    // While offline no job runs; the registry re-initialises the device when it is seen again.
    ASSERT_TRUE (pumpUntil ([&] { return testsupport::settled (l); }, 10000));
    sim.clearFaults();
    l.timerCallback (Loudspeaker::writeBackTimer);
    EXPECT_EQ (threadPool->getNumJobs(), 0);
    ASSERT_TRUE (testsupport::drainPool());
    EXPECT_EQ (sim.requestLog (deviceAddress (7)).size(), 0);

    // The refresh waited for the device to come back: online again, the next job makes it.
    l.setConnectionStatus (ConnectionStatus::online);
    ASSERT_TRUE (runOneJob (l));
    const auto refresh = requestsOf (sim, deviceAddress (7));
    ASSERT_GE (refresh.size(), 2) << refresh.joinIntoString (",");
    EXPECT_EQ (refresh[0], "GET device/info");
    EXPECT_TRUE (refresh.contains ("GET device/id"));

    l.initialize (deviceAddress (7));
    EXPECT_TRUE (pumpUntil ([&] { return settledOnline (l); }, 10000));
}

TEST (LoudspeakerJob, SettersReachTheDeviceAndNoUpdateIsLost)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (8) + ",mac=00:1A:2B:3C:4D:6E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (8);

    Loudspeaker l (ip, mac, "loudspeaker");
    l.initialize (ip);
    ASSERT_TRUE (pumpUntil ([&] { return settledOnline (l); }, 10000));
    sim.clearLog();

    // A setter goes out with the next ticks of the 100 ms timer (well before the 20 s one).
    l.setVolume (true, -12.0f);
    ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "audio/volume").size() == 1 && testsupport::settled (l); }, 5000));
    EXPECT_EQ ((double) sim.state (ip, "audio/volume")["level"], -12.0);
    EXPECT_TRUE ((bool) sim.state (ip, "audio/volume")["mute"]);

    // A change made while the previous value is on its way is sent next.
    sim.setFault (ip, "delay", { { "path", "audio/volume" }, { "ms", 800 }, { "count", 1 } });
    l.setVolume (false, -20.0f);
    // The device logs the PUT with -20 as it arrives, then holds the answer back.
    ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "audio/volume").size() == 2; }, 5000));
    l.setVolume (false, -30.0f);

    ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "audio/volume").size() == 3 && testsupport::settled (l); }, 5000));
    EXPECT_EQ ((double) sim.state (ip, "audio/volume")["level"], -30.0);
    EXPECT_EQ (l.getAcousticSettings().level, -30.0f);

    // Nothing is left to send.
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (sim.requestLog (ip, "audio/volume").size(), 3);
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
    ASSERT_EQ (threadPool->getNumJobs(), 1);

    healthy->initialize (deviceAddress (13));
    const auto started = juce::Time::getMillisecondCounter();
    hanging.reset(); // its job is in the middle of a request
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u) << "no longer than one request deadline";

    EXPECT_TRUE (pumpUntil ([&] { return settledOnline (*healthy); }, 10000));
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
    // Its first job ends with the refresh's subscription and the renewed one.
    ASSERT_TRUE (pumpUntil ([&] { return testsupport::requestCount (sim, deviceAddress (24), "events/setup", "PUT") == 2
                                         && healthy.getStatus().connectionStatus == ConnectionStatus::online; }, 15000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 8000u);
}

//==================================================================================================
// The write-back job as a whole, posted to the shared pool by hand-driven ticks: the order in
// which it sends what the setters marked, what a failed step leaves for the next job, the room
// filter slots, the audio re-read after a profile restore, and the single events poll.
TEST (LoudspeakerJob, SendsEveryMarkedValueInItsFixedOrder)
{
    Settled s (deviceAddress (31), "00:1A:2B:3C:45:01");
    auto& l = *s.f.ls;

    // Marked in an order unlike the job's, so only the job can have put them in order. The
    // profile comes first: a recall supersedes the audio edits made before it.
    l.setProfileIndex (0);
    l.setRoomFilter (filterAt (12, 800.0));
    l.setIssSettings (30, -60, 40);
    l.setLed (true, false, "RED", 50, 10);
    l.setSensitivity (-4.0f);
    l.setDelay (1.5f);
    l.setInputs ("DIGITAL", true);
    l.setVolume (true, -6.0f);
    l.setAvailableUpdate ("9.9.9", smallBundle().getFullPathName(), "note");
    l.startFirmwareUpdate();
    l.setPowerState (PowerState::active);
    l.setRoomFilter (filterAt (3, 100.0));
    l.setRoomFilter (filterAt (7, 400.0));

    ASSERT_TRUE (runOneJob (l));

    const juce::StringArray expected {
        "PUT device/pwr", "PUT device/uploadFw", "PUT audio/volume", "PUT profile/restore", "PUT audio/inputs",
        "PUT audio/delay", "PUT audio/sensitivity", "PUT device/led", "PUT device/iss",
        "PUT audio/filters/roomUser", "PUT audio/filters/roomUser", "PUT audio/filters/roomUser",
        // The restore's audio re-read, in the same job.
        "GET audio/inputs", "GET audio/filters/roomUser", "GET audio/sensitivity", "GET audio/delay",
    };
    EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_EQ (filterSlotsWritten (s.f.sim, s.f.ip), juce::Array<int> ({ 3, 7, 12 })) << "slot order, not marking order";

    // The accepted bundle asks the device to restart: that goes out with the next job, and
    // nothing else does. (Refused here, so the loudspeaker stays online and anything still
    // marked would follow it.)
    EXPECT_EQ (l.getStatus().powerState, PowerState::boot);
    s.f.sim.clearLog();
    s.f.sim.setFault (s.f.ip, "status", { { "path", "device/pwr" }, { "method", "PUT" }, { "status", 500 }, { "count", 1 } });
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString ("\n"), "PUT device/pwr");
    EXPECT_EQ (s.f.lastPut ("device/pwr")["body"].toString(), "{\r\n  \"state\": \"BOOT\"\r\n}");
}

TEST (LoudspeakerJob, AFailedStepStaysMarkedAndIsSentAloneByTheNextJob)
{
    Settled s (deviceAddress (32), "00:1A:2B:3C:45:02");
    auto& l = *s.f.ls;

    struct Step { const char* endpoint; };
    const Step steps[] = {
        { "device/pwr" }, { "audio/volume" }, { "audio/inputs" }, { "audio/delay" },
        { "audio/sensitivity" }, { "device/led" }, { "device/iss" }, { "audio/filters/roomUser" },
    };

    auto markAll = [&]
    {
        l.setPowerState (PowerState::active);
        l.setVolume (false, -10.0f);
        l.setInputs ("ANALOG", false);
        l.setDelay (2.0f);
        l.setSensitivity (-2.0f);
        l.setLed (false, true, "GREEN", 20, 30);
        l.setIssSettings (60, -50, 20);
        l.setRoomFilter (filterAt (5, 250.0));
    };

    for (auto& failing : steps)
    {
        SCOPED_TRACE (failing.endpoint);
        s.f.sim.clearLog();
        s.f.sim.setFault (s.f.ip, "status", { { "path", failing.endpoint }, { "method", "PUT" }, { "status", 500 }, { "count", 1 } });
        markAll();

        ASSERT_TRUE (runOneJob (l));

        // The failure stopped nothing: every step was tried once.
        for (auto& step : steps)
            EXPECT_EQ (s.f.putCount (step.endpoint), 1) << step.endpoint;

        // Only the failed one is still marked: the next job sends it alone, and then nothing.
        s.f.sim.clearLog();
        ASSERT_TRUE (runOneJob (l));
        EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString (","), "PUT " + juce::String (failing.endpoint));
        s.f.sim.clearLog();
        ASSERT_TRUE (runOneJob (l));
        EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString (","), "");
        EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::online);
    }
}

// A device that took a BOOT in this job is restarting, and one found again is not identified
// yet (no API path): neither is sent the bundle. The upload waits, uncounted, for a job after
// the device is back.
TEST (LoudspeakerJob, NoBundleGoesToADeviceThatIsRestartingOrNotYetIdentified)
{
    Settled s (deviceAddress (39), "00:1A:2B:3C:45:09");
    auto& l = *s.f.ls;

    l.setAvailableUpdate ("9.9.9", smallBundle().getFullPathName(), "note");
    l.startFirmwareUpdate();
    l.setPowerState (PowerState::boot);

    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString (","), "PUT device/pwr");
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::offline);

    // Found again: the job that identifies it sends nothing, the next one the bundle, once.
    s.f.sim.clearLog();
    l.initialize (s.f.ip);
    EXPECT_FALSE (l.uploadFirmware()) << "not identified yet";
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (s.f.putCount ("device/uploadFw"), 0);
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::online);
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (s.f.putCount ("device/uploadFw"), 1);
    EXPECT_TRUE (s.f.lastPut ("device/uploadFw")["path"].toString().contains ("/api/")) << s.f.lastPut ("device/uploadFw")["path"].toString();
}

TEST (LoudspeakerJob, ARoomFilterTheDeviceRefusesIsNamedAndNotSentAgain)
{
    Settled s (deviceAddress (33), "00:1A:2B:3C:45:03");
    auto& l = *s.f.ls;

    // The device refuses a filter type it does not know (400): the middle one of three.
    l.setRoomFilter (filterAt (2, 100.0));
    l.setRoomFilter (filterAt (9, 1000.0, "BELL"));
    l.setRoomFilter (filterAt (15, 5000.0));

    const auto eventsBefore = l.getEventLog().size();
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (filterSlotsWritten (s.f.sim, s.f.ip), juce::Array<int> ({ 2, 9, 15 })) << "the refusal stopped nothing";
    EXPECT_FALSE (l.getFilter (2).changed);
    EXPECT_FALSE (l.getFilter (9).changed);
    EXPECT_FALSE (l.getFilter (15).changed);
    EXPECT_EQ ((double) s.f.sim.state (s.f.ip, "audio/filters/roomUser")["sos"][15]["fc"], 5000.0);

    // One entry names the slot; the slot shows the device's own record again.
    const auto log = l.getEventLog();
    ASSERT_EQ (log.size(), eventsBefore + 2);
    EXPECT_TRUE (testsupport::isEntry (log[0], "Error: Room filter 9 refused by the device: not sent again"));
    EXPECT_TRUE (log[1].contains ("Error: Bad request: "));
    EXPECT_EQ (l.getFilter (9).type, "NOTCH");
    EXPECT_EQ (l.getFilter (9).fc, (double) s.f.sim.state (s.f.ip, "audio/filters/roomUser")["sos"][9]["fc"]);

    // Nothing is left to send: the device is not asked again.
    s.f.sim.clearLog();
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString (","), "");

    // The user's next edit goes out as usual.
    l.setRoomFilter (filterAt (9, 1000.0));
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (filterSlotsWritten (s.f.sim, s.f.ip), juce::Array<int> ({ 9 }));
    EXPECT_FALSE (l.getFilter (9).changed);
    s.f.sim.clearLog();
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString (","), "");
}

TEST (LoudspeakerJob, ProfileRestoreRereadsTheAudioSettingsInTheSameJob)
{
    const juce::String reread = "GET audio/inputs,GET audio/filters/roomUser,GET audio/sensitivity,GET audio/delay";

    struct Case
    {
        const char* name;
        juce::String ip;
        int profile;
        bool noFilters;             // the device answers its room filter read with none
        juce::String firstJob;      // requests of the job that restores
        bool restoreLeftMarked;     // the job after it restores again
        bool audioRefreshLeft;      // the job after it reads the audio settings again
        juce::String secondJob;     // requests of the job after it
    };

    const Case cases[] = {
        { "restored", deviceAddress (34), 0, false, "PUT profile/restore," + reread, false, false, "" },
        // A profile the device does not hold (400): no re-read, and not asked for again.
        { "refused", deviceAddress (35), 7, false, "PUT profile/restore", false, false, "" },
        // A device without room filters reports all of them off: read, and not asked again.
        { "no filters", deviceAddress (36), 0, true, "PUT profile/restore," + reread, false, false, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Settled s (c.ip, "00:1A:2B:3C:45:0" + juce::String (c.ip).getLastCharacters (1));
        auto& l = *s.f.ls;

        // (A fault rather than the device's document: the restore brings the stored filters back.)
        if (c.noFilters)
            s.f.sim.setFault (s.f.ip, "status", { { "path", "audio/filters/roomUser" }, { "method", "GET" }, { "status", 200 },
                                                  { "body", juce::JSON::toString (testsupport::roomFilterDocument ({})) } });

        l.setProfileIndex (c.profile);
        ASSERT_TRUE (runOneJob (l));
        EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString (","), c.firstJob);

        s.f.sim.clearLog();
        if (c.secondJob.isEmpty())
        {
            // Nothing marked: no job is posted at all.
            l.timerCallback (Loudspeaker::writeBackTimer);
            EXPECT_EQ (threadPool->getNumJobs(), 0);
        }
        ASSERT_TRUE (runOneJob (l));
        const auto second = requestsOf (s.f.sim, s.f.ip);
        EXPECT_EQ (second.joinIntoString (","), c.secondJob);
        EXPECT_EQ (second.contains ("PUT profile/restore"), c.restoreLeftMarked);
        EXPECT_EQ (second.contains ("GET audio/inputs"), c.audioRefreshLeft);
    }
}

TEST (LoudspeakerJob, EachLoudspeakerPollsItsMetersOnceInItsFirstJob)
{
    struct Case { const char* name; juce::String ip; bool pollFails; };
    const Case cases[] = {
        { "answered", deviceAddress (37), false },
        // A failed poll is not repeated either.
        { "failed", deviceAddress (38), true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String ip = c.ip;
        const juce::String mac = "00:1A:2B:3C:45:0" + ip.getLastCharacters (1);
        testsupport::Simulator sim { "ip=" + ip + ",mac=" + mac };
        ASSERT_TRUE (sim.ready()) << sim.startError();

        if (c.pollFails)
            sim.setFault (ip, "status", { { "path", "events" }, { "method", "GET" }, { "status", 500 } });

        auto l = testsupport::quietLoudspeaker (ip, mac);
        l->initialize (ip);
        ASSERT_TRUE (runOneJob (*l));

        // The poll follows the full refresh and comes before the subscription.
        const auto first = requestsOf (sim, ip);
        ASSERT_GE (first.size(), 2) << first.joinIntoString (",");
        EXPECT_EQ (first[first.size() - 2], "GET events");
        EXPECT_EQ (first[first.size() - 1], "PUT events/setup");

        // Later jobs, with writes, a renewed subscription and a new full refresh, poll no more.
        for (int i = 0; i < 3; ++i)
        {
            l->setVolume (false, (float) -i);
            LoudspeakerTestAccess::setMark (*l, Mark::eventsSetup);
            LoudspeakerTestAccess::setMark (*l, Mark::fullRefresh);
            ASSERT_TRUE (runOneJob (*l));
        }
        EXPECT_EQ (testsupport::requestCount (sim, ip, "events", "GET"), 1);
        EXPECT_EQ (testsupport::requestCount (sim, ip, "events/setup", "PUT"), 2 * 4) << "each full refresh subscribes as well";

        // A new loudspeaker object for the same device polls once of its own.
        l = testsupport::quietLoudspeaker (ip, mac);
        l->initialize (ip);
        ASSERT_TRUE (runOneJob (*l));
        EXPECT_EQ (testsupport::requestCount (sim, ip, "events", "GET"), 2);
    }
}

//==================================================================================================
// What the job writes for each setting, from each state the device can be in when the user
// changes it and when it comes back: a second choice before the job; a choice made while the
// device takes the one before (its answer held back), and the device changing the field it took
// before the next write; a device away that comes back as it was, with another field changed, or
// with the chosen field itself changed; a choice moved and moved back while away; a device that
// comes back in another zone; a write the device refuses, also while the next choice is made.
// Every row ends with what the device holds, what the window shows (the getters the tabs show)
// and what each write carried, and with nothing left to send.
namespace
{
    // A setting's record as the device holds it, as a write carries it and as the window shows
    // it, in one form: field name -> value.
    using Record = std::map<juce::String, juce::var>;

    // base with these fields in place of its own.
    Record over (Record base, const Record& fields)
    {
        for (auto& [name, value] : fields)
            base[name] = value;
        return base;
    }

    // The record in one line, numbers to two decimals: records compare as text, and a difference
    // shows in the failure.
    juce::String text (const Record& r)
    {
        juce::StringArray parts;

        for (auto& [name, value] : r)
        {
            juce::String shown;
            if (value.isBool())
                shown = (bool) value ? "true" : "false";
            else if (value.isInt() || value.isInt64() || value.isDouble())
                shown = juce::String ((double) value, 2);
            else
                shown = "\"" + value.toString() + "\"";

            parts.add (name + " " + shown);
        }

        return "{" + parts.joinIntoString (", ") + "}";
    }

    juce::var objectOf (const Record& r, const std::map<juce::String, juce::String>& renamed = {})
    {
        auto* o = new juce::DynamicObject();
        for (auto& [name, value] : r)
        {
            const auto other = renamed.find (name);
            o->setProperty (other != renamed.end() ? other->second : name, value);
        }
        return juce::var (o);
    }

    juce::String refusal (const juce::String& what)
    {
        return "Error: " + what + " refused by the device: not sent again";
    }

    juce::String waiting (const juce::String& what)
    {
        return what + " not sent yet: waiting for a read of the device";
    }

    juce::String unsupported (const juce::String& what)
    {
        return what + " not supported by the device: not sent";
    }

    // A filter edit of the fields the record names, as the Acoustics tab's controls make it.
    void editFilter (Loudspeaker& l, int slot, const Record& r)
    {
        Filter f;
        f.x = slot;
        unsigned fields = 0;
        if (r.count ("type") != 0) { f.type = r.at ("type").toString(); fields |= Loudspeaker::filterType; }
        if (r.count ("fc") != 0)   { f.fc = (double) r.at ("fc");       fields |= Loudspeaker::filterFrequency; }
        if (r.count ("g") != 0)    { f.g = (double) r.at ("g");         fields |= Loudspeaker::filterGain; }
        if (r.count ("q") != 0)    { f.q = (double) r.at ("q");         fields |= Loudspeaker::filterQ; }
        EXPECT_TRUE (l.setRoomFilter (f, fields));
    }

    // One sleep value, as the Info tab's slider sets it.
    void setSleepValue (Loudspeaker& l, const juce::String& field, int value)
    {
        using F = Loudspeaker::SleepField;
        l.setIssSetting (field == "sleepDelay" ? F::sleepDelay : field == "threshold" ? F::threshold : F::ledIntensity, value);
    }

    // Passes every request to the device as the real client does, and holds the device's answer
    // to one PUT back until the test lets it go: the device has taken the write, the loudspeaker
    // does not know yet.
    class HeldAnswer : public HttpClient
    {
    public:
        // The next PUT whose path ends with this endpoint.
        void holdNextPut (const juce::String& endpoint)
        {
            const std::lock_guard<std::mutex> guard (lock);
            held = "/" + endpoint;
            arrived.reset();
            letGo.reset();
        }

        // Until the device has answered the held PUT.
        bool waitUntilHeld() { return arrived.wait (20000); }
        void release()       { letGo.signal(); }

        Response perform (const Request& request) override
        {
            auto response = HttpClient::perform (request);
            bool hold = false;

            {
                const std::lock_guard<std::mutex> guard (lock);
                const auto path = "/" + juce::URL (request.url).getSubPath().trimCharactersAtStart ("/");
                hold = request.method == "PUT" && held.isNotEmpty() && path.endsWith (held);
                if (hold)
                    held = {};
            }

            if (hold)
            {
                arrived.signal();
                letGo.wait (60000);
            }

            return response;
        }

    private:
        std::mutex lock;
        juce::String held;
        juce::WaitableEvent arrived { true }, letGo { true };
    };

    // One setting as the tables see it.
    struct Setting
    {
        const char* writes = "";      // the endpoint its write goes to
        const char* document = "";    // the endpoint whose document holds it
        std::function<Record (const juce::var& document)> held;
        std::function<Record (const juce::var& body)> sent;
        std::function<Record (const Loudspeaker&)> shown;
        // The device changes these fields itself (its panel, another manager, a reset).
        std::function<void (const testsupport::Simulator&, const juce::String& ip, const Record&)> deviceSets;
        std::function<juce::String (const Record& chosen)> name; // as the device's events name it
        Record initial;               // what the device holds when each row starts
        bool zoneChoice = false;      // chosen for a zone: not for a device that left it
    };

    // One way the user changes the setting, and the values of the rows.
    struct Choice
    {
        const char* what;
        std::function<void (Loudspeaker&, const Record&)> make; // the user sets the fields named
        Record first, second;             // two choices in a row (second: another field, where there is one)
        std::optional<Record> deviceOther; // the device changes fields the user does not set (none: the user sets them all)
        Record deviceSame;                 // the device changes the field the user sets
        const char* awaits = nullptr;      // the read it waits for after a return (none: it never waits for one)
    };

    // The device changes members of one document itself.
    auto merging (const char* path, std::map<juce::String, juce::String> renamed = {})
    {
        return [path, renamed] (const testsupport::Simulator& sim, const juce::String& ip, const Record& r)
        {
            EXPECT_TRUE (sim.setState (ip, path, objectOf (r, renamed)));
        };
    }

    // A loudspeaker without its timers against its own device, every request through a client
    // that can hold a write's answer; the rows of one setting, each from a fresh loudspeaker.
    class SettingRows
    {
    public:
        SettingRows (const juce::String& address, const juce::String& macAddress, Setting s)
            : ip (address), mac (macAddress), setting (std::move (s)), sim { "ip=" + address + ",mac=" + macAddress }
        {
            EXPECT_TRUE (sim.ready()) << sim.startError();
        }

        ~SettingRows()
        {
            client->release();
            ls.reset();
        }

        const juce::String ip, mac;
        const Setting setting;
        std::shared_ptr<HeldAnswer> client = std::make_shared<HeldAnswer>();
        testsupport::InstalledClient installed { client };
        testsupport::Simulator sim;
        std::unique_ptr<Loudspeaker> ls;

        // A fresh loudspeaker, identified and read, against the device in zone 1 holding the
        // setting's initial record (or this one); the device's log emptied.
        void start (std::optional<Record> deviceHolds = std::nullopt)
        {
            ls.reset();
            sim.clearFaults (ip);
            ASSERT_TRUE (sim.setState (ip, "network/zone", testsupport::object ({ { "zone", 1 }, { "name", "Hall" } }), true));
            setting.deviceSets (sim, ip, deviceHolds.value_or (setting.initial));

            ls = testsupport::quietLoudspeaker (ip, mac);
            ls->initialize (ip);
            ASSERT_TRUE (runOneJob (*ls));
            ASSERT_EQ (ls->getStatus().connectionStatus, ConnectionStatus::online);
            ASSERT_EQ (text (setting.shown (*ls)), text (deviceHolds.value_or (setting.initial))) << "the window shows the device's record";
            sim.clearLog (ip);
        }

        Record held() const                       { return setting.held (sim.state (ip, setting.document)); }
        Record shown() const                      { return setting.shown (*ls); }
        juce::Array<juce::var> writes() const     { return testsupport::putBodies (sim, ip, setting.writes); }

        // The device stops answering, and the loudspeaker has found out.
        void away()
        {
            sim.setFault (ip, "refuse");
            ls->setConnectionStatus (ConnectionStatus::offline);
        }

        // The device changes these fields itself (nothing when there are none).
        void deviceChanges (const Record& fields)
        {
            if (! fields.empty())
                setting.deviceSets (sim, ip, fields);
        }

        // While it is away the tick posts no job.
        void expectNothingPosted()
        {
            LoudspeakerTestAccess::writeBackTick (*ls);
            EXPECT_EQ (threadPool->getNumJobs(), 0);
            ASSERT_TRUE (testsupport::drainPool());
        }

        // Found again (a discovery answer initialises it), its jobs run. Nothing goes to it before
        // device/info has identified it again, and every write uses the API path it reported.
        // meanwhile: what the device does wrong once it is back (a read failing).
        void comeBack (const std::function<void()>& meanwhile = {})
        {
            sim.clearFaults (ip);
            sim.clearLog (ip);

            if (meanwhile)
                meanwhile();

            ls->initialize (ip);

            for (int job = 0; job < 3; ++job)
                ASSERT_TRUE (runOneJob (*ls));

            ASSERT_EQ (ls->getStatus().connectionStatus, ConnectionStatus::online);
            const auto log = sim.requestLog (ip);
            ASSERT_GT (log.size(), 0);
            EXPECT_EQ (log[0]["method"].toString() + " " + log[0]["path"].toString(), "GET /device/info");
            expectWritesUnderApiPath (sim, ip);
        }

        // The next write of the setting reaches the device, which holds its answer back until
        // release() (or the guard's end).
        struct LetGo
        {
            HeldAnswer& client;
            ~LetGo() { client.release(); }
        };

        [[nodiscard]] LetGo holdNextWrite()
        {
            client->holdNextPut (setting.writes);
            return { *client };
        }

        // The row's end: the device holds expected and the window shows it; every write since the
        // log was emptied carried it, one unless the device held it already; nothing is left.
        void expectEnd (const Record& expected, const Record& heldBefore)
        {
            EXPECT_EQ (text (held()), text (expected)) << "what the device holds";
            EXPECT_EQ (text (shown()), text (expected)) << "what the window shows";

            const auto bodies = writes();
            for (auto& body : bodies)
                EXPECT_EQ (text (setting.sent (body)), text (expected)) << "what a write carried";

            if (text (heldBefore) == text (expected))
            {
                EXPECT_LE (bodies.size(), 1);
            }
            else
            {
                EXPECT_EQ (bodies.size(), 1);
            }

            const auto requests = sim.requestLog (ip).size();
            ASSERT_TRUE (runOneJob (*ls));
            EXPECT_EQ (sim.requestLog (ip).size(), requests) << "something was left to send";
        }

        // The entries of the event log that contain this, oldest first.
        juce::StringArray entries (const juce::String& part) const
        {
            juce::StringArray found;
            for (auto& entry : ls->getEventLog())
                if (entry.contains (part))
                    found.insert (0, testsupport::eventText (entry));
            return found;
        }

        // The entries that say a write was refused for good, that one waits, or that one was
        // dropped as the device does not have it.
        juce::StringArray refusals() const     { return entries ("refused by the device"); }
        juce::StringArray waitEntries() const  { return entries ("not sent yet"); }
        juce::StringArray dropEntries() const  { return entries ("not supported by the device"); }

        // The device answers the next reads of this endpoint with status (count: how many; -1:
        // all of them).
        void failRead (const char* endpoint, int count, int status = 500)
        {
            juce::NamedValueSet fault { { "path", endpoint }, { "method", "GET" }, { "status", status } };
            if (count >= 0)
                fault.set ("count", count);
            ASSERT_TRUE (sim.setFault (ip, "status", fault).isObject());
        }

        int readsOf (const char* endpoint) const { return testsupport::requestCount (sim, ip, endpoint, "GET"); }

        // A turn of the registry's clock and the jobs it lets go: a read asked again, then the
        // write it freed.
        void registryTurn()
        {
            ls->registryTick();
            ASSERT_TRUE (runOneJob (*ls));
            ASSERT_TRUE (runOneJob (*ls));
        }

        void run (const Choice& c);
    };

    Record filterOf (const Filter& f);

    void SettingRows::run (const Choice& c)
    {
        const auto& initial = setting.initial;
        const auto other = c.deviceOther.value_or (Record {});
        const auto both = over (over (initial, c.first), c.second);

        // The first choice's fields at the device's initial values.
        Record movedBack;
        for (auto& [name, value] : c.first)
            movedBack[name] = initial.at (name);

        struct Row
        {
            const char* what;
            bool applies;
            std::function<void()> steps;
        };

        const Row rows[] = {
            { "two choices before the job", true, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                c.make (*ls, c.first);
                c.make (*ls, c.second);
                ASSERT_TRUE (runOneJob (*ls));
                expectEnd (both, initial);
            } },

            { "a choice while the device takes the one before", true, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                c.make (*ls, c.first);
                auto letGo = holdNextWrite();
                LoudspeakerTestAccess::writeBackTick (*ls);
                ASSERT_TRUE (client->waitUntilHeld()) << "the first write never reached the device";

                c.make (*ls, c.second);
                EXPECT_EQ (text (shown()), text (both));
                client->release();
                ASSERT_TRUE (testsupport::drainPool());

                EXPECT_EQ (text (held()), text (over (initial, c.first))) << "the device took the first";
                EXPECT_EQ (text (shown()), text (both)) << "its answer turned the newer choice around";

                // The next job sends the newer one.
                sim.clearLog (ip);
                ASSERT_TRUE (runOneJob (*ls));
                expectEnd (both, over (initial, c.first));
            } },

            { "a choice while the device takes the one before, then the device changes that one's field", true, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                c.make (*ls, c.first);
                {
                    auto letGo = holdNextWrite();
                    LoudspeakerTestAccess::writeBackTick (*ls);
                    ASSERT_TRUE (client->waitUntilHeld()) << "the first write never reached the device";
                    c.make (*ls, c.second);
                }
                ASSERT_TRUE (testsupport::drainPool());

                // The device took the first choice; its panel then changes that field, and a
                // discovery answer has it read again before the next write.
                setting.deviceSets (sim, ip, c.deviceSame);
                sim.clearLog (ip);
                ls->initialize (ip);
                for (int job = 0; job < 3; ++job)
                    ASSERT_TRUE (runOneJob (*ls));

                const auto newest = over (over (initial, c.first), c.deviceSame);
                expectEnd (over (newest, c.second), newest);
            } },

            { "chosen while away, back as it was", true, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                away();
                c.make (*ls, c.first);
                expectNothingPosted();
                EXPECT_EQ (text (shown()), text (over (initial, c.first)));
                ASSERT_NO_FATAL_FAILURE (comeBack());
                expectEnd (over (initial, c.first), initial);
            } },

            { "chosen, away before the job, back with another field changed (if there is one)", true, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                c.make (*ls, c.first);
                away();
                deviceChanges (other);
                ASSERT_NO_FATAL_FAILURE (comeBack());
                expectEnd (over (over (initial, other), c.first), over (initial, other));
            } },

            { "chosen while away, back with another field changed", c.deviceOther.has_value(), [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                away();
                c.make (*ls, c.first);
                deviceChanges (other);
                ASSERT_NO_FATAL_FAILURE (comeBack());
                expectEnd (over (over (initial, other), c.first), over (initial, other));
            } },

            { "chosen while away, back with that field changed", true, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                away();
                c.make (*ls, c.first);
                setting.deviceSets (sim, ip, c.deviceSame);
                ASSERT_NO_FATAL_FAILURE (comeBack());
                expectEnd (over (initial, c.first), over (initial, c.deviceSame));
            } },

            { "moved and moved back while away, back with another field changed (if there is one)", true, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                away();
                c.make (*ls, c.first);
                c.make (*ls, movedBack);
                deviceChanges (other);
                ASSERT_NO_FATAL_FAILURE (comeBack());
                expectEnd (over (initial, other), over (initial, other));
            } },

            { "chosen while away, back in another zone", setting.zoneChoice, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                away();
                c.make (*ls, c.first);
                setting.deviceSets (sim, ip, over (c.deviceSame, other));
                ASSERT_TRUE (sim.setState (ip, "network/zone", testsupport::object ({ { "zone", 2 }, { "name", "Annex" } }), true));
                ASSERT_NO_FATAL_FAILURE (comeBack());
                EXPECT_EQ (writes().size(), 0) << "the zone's choice reached a device that left it";
                expectEnd (over (over (initial, c.deviceSame), other), over (over (initial, c.deviceSame), other));
            } },

            { "chosen while away, the read it waits for fails once after the return", c.awaits != nullptr, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                away();
                c.make (*ls, c.first);
                deviceChanges (other);
                ASSERT_NO_FATAL_FAILURE (comeBack ([&] { failRead (c.awaits, 1); }));

                EXPECT_EQ (writes().size(), 0) << "sent before the read it waits for answered";
                EXPECT_EQ (text (shown()), text (over (initial, c.first))) << "the window shows the user's choice";
                EXPECT_EQ (waitEntries().joinIntoString ("\n"), waiting (setting.name (c.first))) << "one entry says it waits";

                // The registry's next tick asks again; then it goes.
                ASSERT_NO_FATAL_FAILURE (registryTurn());
                expectEnd (over (over (initial, other), c.first), over (initial, other));
                EXPECT_EQ (waitEntries().size(), 1);
            } },

            { "chosen while away, the read it waits for fails for ever", c.awaits != nullptr, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                away();
                c.make (*ls, c.first);
                ASSERT_NO_FATAL_FAILURE (comeBack ([&] { failRead (c.awaits, -1); }));

                // The write-back tick does not ask again...
                const auto readsBefore = readsOf (c.awaits);
                for (int job = 0; job < 5; ++job)
                    ASSERT_TRUE (runOneJob (*ls));
                EXPECT_EQ (readsOf (c.awaits), readsBefore) << "asked again at the write-back tick";

                // ...the registry's clock does, less often while the read keeps failing.
                constexpr int turns = 12;
                for (int turn = 0; turn < turns; ++turn)
                    ASSERT_NO_FATAL_FAILURE (registryTurn());

                const auto asked = readsOf (c.awaits) - readsBefore;
                EXPECT_GE (asked, 3) << "not asked again";
                EXPECT_LT (asked, turns / 2) << "asked at every turn: no back-off";
                EXPECT_EQ (writes().size(), 0);
                EXPECT_EQ (text (shown()), text (over (initial, c.first))) << "the window shows the user's choice";
                EXPECT_EQ (waitEntries().joinIntoString ("\n"), waiting (setting.name (c.first))) << "said once";

                // A device that fails one read however often is still there, and still asked.
                for (int turn = 0; turn < 18; ++turn)
                    ASSERT_NO_FATAL_FAILURE (registryTurn());
                EXPECT_EQ (ls->getStatus().connectionStatus, ConnectionStatus::online);
                EXPECT_GE (readsOf (c.awaits) - readsBefore, 5);
                EXPECT_EQ (writes().size(), 0);

                // Once the device answers, it goes at the next turn that asks.
                sim.clearFaults (ip);
                for (int turn = 0; turn <= 10 && writes().isEmpty(); ++turn)
                    ASSERT_NO_FATAL_FAILURE (registryTurn());
                expectEnd (over (initial, c.first), initial);
            } },

            { "chosen while away, the read it waits for answers 404", c.awaits != nullptr, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                away();
                c.make (*ls, c.first);
                ASSERT_NO_FATAL_FAILURE (comeBack ([&] { failRead (c.awaits, -1, 404); }));
                ASSERT_NO_FATAL_FAILURE (registryTurn());

                // The device does not have it: dropped, said once, and the device's own values show.
                EXPECT_EQ (writes().size(), 0);
                EXPECT_EQ (dropEntries().joinIntoString ("\n"), unsupported (setting.name (c.first)));
                EXPECT_TRUE (waitEntries().isEmpty()) << waitEntries().joinIntoString ("\n");
                EXPECT_EQ (text (shown()), text (initial));

                // Not sent later either, once the device answers.
                sim.clearFaults (ip);
                for (int turn = 0; turn <= 10; ++turn)
                    ASSERT_NO_FATAL_FAILURE (registryTurn());
                EXPECT_EQ (writes().size(), 0);
                EXPECT_EQ (dropEntries().size(), 1);
            } },

            { "chosen while away, back holding no filters at all", juce::String (setting.writes) == "audio/filters/roomUser", [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                away();
                c.make (*ls, c.first);
                ASSERT_TRUE (sim.setState (ip, "audio/filters/roomUser", testsupport::roomFilterDocument ({}), true));
                ASSERT_NO_FATAL_FAILURE (comeBack());

                // An empty list is the device's report: the slot is off, the edit goes over a new
                // record, and the audio settings after the filters are read too.
                expectEnd (over (filterOf (Filter()), c.first), Record {});
                EXPECT_EQ (entries ("There are no room filters set...").size(), 1);
                EXPECT_GT (readsOf ("audio/delay"), 0) << "the audio refresh stopped at the filters";
            } },

            { "chosen while away, back in another zone, each read of its first refresh failing once", setting.zoneChoice, [&]
            {
                for (auto* read : { "device/id", "network/ipv4", "network/zone", "audio/volume" })
                {
                    SCOPED_TRACE (read);
                    ASSERT_NO_FATAL_FAILURE (start());
                    away();
                    c.make (*ls, c.first);
                    setting.deviceSets (sim, ip, over (c.deviceSame, other));
                    ASSERT_TRUE (sim.setState (ip, "network/zone", testsupport::object ({ { "zone", 2 }, { "name", "Annex" } }), true));
                    ASSERT_NO_FATAL_FAILURE (comeBack ([&] { failRead (read, 1); }));

                    for (int turn = 0; turn < 3; ++turn)
                        ASSERT_NO_FATAL_FAILURE (registryTurn());

                    EXPECT_EQ (writes().size(), 0) << "the zone's choice reached a device that left it";
                    const auto there = over (over (initial, c.deviceSame), other);
                    expectEnd (there, there);
                }
            } },

            { "refused with 400", true, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                sim.setFault (ip, "status", { { "path", setting.writes }, { "method", "PUT" }, { "status", 400 }, { "count", 1 } });
                c.make (*ls, c.first);
                ASSERT_TRUE (runOneJob (*ls));
                EXPECT_EQ (writes().size(), 1);
                EXPECT_EQ (refusals().joinIntoString ("\n"), refusal (setting.name (c.first))) << "one entry names it";
                EXPECT_EQ (text (shown()), text (initial)) << "the device's own value shows";

                // Not asked again; the user's next choice goes as usual.
                sim.clearLog (ip);
                ASSERT_TRUE (runOneJob (*ls));
                EXPECT_EQ (sim.requestLog (ip).size(), 0) << "sent again";
                c.make (*ls, c.second);
                ASSERT_TRUE (runOneJob (*ls));
                expectEnd (over (initial, c.second), initial);
                EXPECT_EQ (refusals().size(), 1);
            } },

            { "refused with 400 while the next choice is made", true, [&]
            {
                ASSERT_NO_FATAL_FAILURE (start());
                sim.setFault (ip, "status", { { "path", setting.writes }, { "method", "PUT" }, { "status", 400 }, { "count", 1 } });
                c.make (*ls, c.first);
                {
                    auto letGo = holdNextWrite();
                    LoudspeakerTestAccess::writeBackTick (*ls);
                    ASSERT_TRUE (client->waitUntilHeld()) << "the first write never reached the device";
                    c.make (*ls, c.second);
                }
                ASSERT_TRUE (testsupport::drainPool());
                EXPECT_EQ (refusals().joinIntoString ("\n"), refusal (setting.name (c.first)));

                // What was refused is not sent again; the newer choice goes with the device's own
                // values for the rest.
                EXPECT_EQ (text (shown()), text (over (initial, c.second)));
                sim.clearLog (ip);
                ASSERT_TRUE (runOneJob (*ls));
                expectEnd (over (initial, c.second), initial);
                EXPECT_EQ (refusals().size(), 1);
            } },
        };

        for (auto& row : rows)
        {
            if (! row.applies)
                continue;

            SCOPED_TRACE (juce::String (c.what) + ": " + row.what);
            row.steps();
        }
    }

    //----------------------------------------------------------------------------------------------
    // The settings the job writes, as the tables see them.

    Setting volumeSetting()
    {
        Setting s;
        s.writes = s.document = "audio/volume";
        s.held = s.sent = [] (const juce::var& d) { return Record { { "level", (double) d["level"] }, { "mute", (bool) d["mute"] } }; };
        s.shown = [] (const Loudspeaker& l)
        {
            const auto a = l.getAcousticSettings();
            return Record { { "level", (double) a.level }, { "mute", a.mute } };
        };
        s.deviceSets = merging ("audio/volume");
        s.name = [] (const Record&) { return juce::String ("Volume"); };
        s.initial = { { "level", -20.0 }, { "mute", false } };
        s.zoneChoice = true;
        return s;
    }

    const Choice volumeLevel { "the zone row's +", [] (Loudspeaker& l, const Record& r) { l.setVolume ((bool) r.at ("mute"), (float) (double) r.at ("level")); },
                               { { "level", -19.5 }, { "mute", false } }, { { "level", -19.0 }, { "mute", false } },
                               std::nullopt, { { "level", -30.0 }, { "mute", true } }, "network/zone" };

    const Choice volumeMute { "the zone's Mute", [] (Loudspeaker& l, const Record& r) { l.setMute ((bool) r.at ("mute")); },
                              { { "mute", true } }, { { "mute", false } },
                              Record { { "level", -25.0 } }, { { "mute", true } }, "audio/volume" };

    Setting powerSetting()
    {
        Setting s;
        s.writes = s.document = "device/pwr";
        s.held = s.sent = [] (const juce::var& d) { return Record { { "state", d["state"].toString() } }; };
        s.shown = [] (const Loudspeaker& l) { return Record { { "state", toText (l.getStatus().powerState) } }; };
        s.deviceSets = merging ("device/pwr");
        s.name = [] (const Record& r) { return juce::String ("Power state " + r.at ("state").toString()); };
        s.initial = { { "state", "STANDBY" } };
        return s;
    }

    const Choice powerChoice { "Wake up and Standby", [] (Loudspeaker& l, const Record& r) { l.setPowerState (powerStateFromText (r.at ("state").toString())); },
                               { { "state", "ACTIVE" } }, { { "state", "STANDBY" } }, std::nullopt, { { "state", "SLEEP" } } };

    Setting sleepSetting()
    {
        Setting s;
        s.writes = s.document = "device/iss";
        s.held = s.sent = [] (const juce::var& d)
        {
            return Record { { "sleepDelay", (int) d["sleepDelay"] }, { "threshold", (int) d["threshold"] },
                            { "ledIntensity", (int) d["ledIntensity"] }, { "ledDisable", (bool) d["ledDisable"] } };
        };
        s.shown = [] (const Loudspeaker& l)
        {
            const auto i = l.getIssSettings();
            return Record { { "sleepDelay", i.sleepDelay }, { "threshold", i.threshold }, { "ledIntensity", i.ledIntensity },
                            { "ledDisable", i.ledDisable } };
        };
        s.deviceSets = merging ("device/iss");
        s.name = [] (const Record&) { return juce::String ("Sleep settings"); };
        s.initial = { { "sleepDelay", 30 }, { "threshold", -70 }, { "ledIntensity", 20 }, { "ledDisable", false } };
        return s;
    }

    // A slider sets its value and switches the LED back on.
    const Choice sleepSlider { "one sleep slider", [] (Loudspeaker& l, const Record& r)
                               {
                                   for (auto* field : { "sleepDelay", "threshold", "ledIntensity" })
                                       if (r.count (field) != 0)
                                           setSleepValue (l, field, (int) r.at (field));
                               },
                               { { "sleepDelay", 45 }, { "ledDisable", false } }, { { "threshold", -60 }, { "ledDisable", false } },
                               Record { { "threshold", -50 }, { "ledIntensity", 60 } }, { { "sleepDelay", 90 } }, "device/iss" };

    Setting ledSetting()
    {
        Setting s;
        s.writes = s.document = "device/led";
        s.held = [] (const juce::var& d)
        {
            return Record { { "takeControl", (bool) d["takeControl"] }, { "flashing", (bool) d["flashing"] }, { "colour", d["color"].toString() },
                            { "intensity", (int) d["intensity"] }, { "ledIntensity", (int) d["ledIntensity"] } };
        };
        s.sent = [] (const juce::var& b)
        {
            return Record { { "takeControl", (bool) b["take"] }, { "flashing", (bool) b["flash"] }, { "colour", b["color"].toString() },
                            { "intensity", (int) b["intensity"] }, { "ledIntensity", (int) b["ledIntensity"] } };
        };
        s.shown = [] (const Loudspeaker& l)
        {
            const auto led = l.getLed();
            return Record { { "takeControl", led.takeControl }, { "flashing", led.flashing }, { "colour", led.colour },
                            { "intensity", led.intensity }, { "ledIntensity", led.ledIntensity } };
        };
        s.deviceSets = merging ("device/led", { { "colour", "color" } });
        s.name = [] (const Record&) { return juce::String ("LED settings"); };
        s.initial = { { "takeControl", false }, { "flashing", false }, { "colour", "GREEN" }, { "intensity", 50 }, { "ledIntensity", 50 } };
        return s;
    }

    const Choice ledChoice { "the LED controls", [] (Loudspeaker& l, const Record& r)
                             {
                                 l.setLed ((bool) r.at ("takeControl"), (bool) r.at ("flashing"), r.at ("colour").toString(),
                                           (int) r.at ("intensity"), (int) r.at ("ledIntensity"));
                             },
                             { { "takeControl", true }, { "flashing", true }, { "colour", "WHITE" }, { "intensity", 100 }, { "ledIntensity", 50 } },
                             { { "takeControl", false }, { "flashing", false }, { "colour", "WHITE" }, { "intensity", 100 }, { "ledIntensity", 30 } },
                             std::nullopt,
                             { { "takeControl", true }, { "flashing", false }, { "colour", "BLUE" }, { "intensity", 10 }, { "ledIntensity", 90 } } };

    // The main inputs: the mode, and whether the two digital inputs are in use.
    Record inputsOf (const juce::var& main)
    {
        const auto* list = main["input"].getArray();
        auto uses = [list] (const char* name) { return list != nullptr && list->contains (name); };
        return { { "mode", main["mode"].toString() }, { "d1a", uses ("D1A") }, { "d1b", uses ("D1B") } };
    }

    Setting inputsSetting()
    {
        Setting s;
        s.writes = s.document = "audio/inputs";
        s.held = s.sent = [] (const juce::var& d) { return inputsOf (d["main"]); };
        s.shown = [] (const Loudspeaker& l)
        {
            const auto a = l.getAcousticSettings();
            return Record { { "mode", a.inputMode }, { "d1a", a.inputFlags[0] }, { "d1b", a.inputFlags[1] } };
        };
        s.deviceSets = [] (const testsupport::Simulator& sim, const juce::String& ip, const Record& r)
        {
            const auto mode = r.at ("mode").toString();
            juce::Array<juce::var> inputs;
            if (Loudspeaker::usesAnalogInputs (mode)) inputs.add ("SUM");
            if ((bool) r.at ("d1a")) inputs.add ("D1A");
            if ((bool) r.at ("d1b")) inputs.add ("D1B");
            EXPECT_TRUE (sim.setState (ip, "audio/inputs", testsupport::object ({ { "main", testsupport::object ({ { "mode", mode }, { "input", inputs } }) } })));
        };
        s.name = [] (const Record&) { return juce::String ("Inputs"); };
        s.initial = { { "mode", "ANALOG" }, { "d1a", false }, { "d1b", false } };
        return s;
    }

    const Choice inputsChoice { "an input mode", [] (Loudspeaker& l, const Record& r) { l.setInputs (r.at ("mode").toString(), (bool) r.at ("d1a")); },
                                { { "mode", "DIGITAL" }, { "d1a", true }, { "d1b", true } }, { { "mode", "MIX" }, { "d1a", false }, { "d1b", false } },
                                std::nullopt, { { "mode", "AUTO" }, { "d1a", true }, { "d1b", false } } };

    // A setting of one number in one document member ("node"), shown by a getter; the device
    // counts it in scale units per shown unit.
    Setting numberSetting (const char* path, const char* name, double scale, std::function<double (const Loudspeaker&)> get)
    {
        Setting s;
        s.writes = s.document = path;
        s.held = s.sent = [name, scale] (const juce::var& d) { return Record { { name, (double) d["node"] / scale } }; };
        s.shown = [name, get] (const Loudspeaker& l) { return Record { { name, get (l) } }; };
        s.deviceSets = [path, name, scale] (const testsupport::Simulator& sim, const juce::String& ip, const Record& r)
        {
            EXPECT_TRUE (sim.setState (ip, path, testsupport::object ({ { "node", (double) r.at (name) * scale } })));
        };
        s.initial = { { name, 0.0 } };
        return s;
    }

    Setting delaySetting()
    {
        auto s = numberSetting ("audio/delay", "ms", 48.0, [] (const Loudspeaker& l) { return (double) l.getAcousticSettings().delay; });
        s.name = [] (const Record&) { return juce::String ("Delay"); };
        return s;
    }

    const Choice delayChoice { "the delay slider", [] (Loudspeaker& l, const Record& r) { l.setDelay ((float) (double) r.at ("ms")); },
                               { { "ms", 1.5 } }, { { "ms", 2.5 } }, std::nullopt, { { "ms", 4.0 } } };

    Setting sensitivitySetting()
    {
        auto s = numberSetting ("audio/sensitivity", "dB", 1.0, [] (const Loudspeaker& l) { return (double) l.getAcousticSettings().sensitivity; });
        s.name = [] (const Record&) { return juce::String ("Sensitivity"); };
        return s;
    }

    const Choice sensitivityChoice { "the sensitivity slider", [] (Loudspeaker& l, const Record& r) { l.setSensitivity ((float) (double) r.at ("dB")); },
                                     { { "dB", -4.0 } }, { { "dB", -2.0 } }, std::nullopt, { { "dB", 3.0 } } };

    Record filterOf (const juce::var& element)
    {
        return { { "type", element["type"].toString() }, { "fc", (double) element["fc"] }, { "g", (double) element["g"] },
                 { "q", (double) element["q"] }, { "owner", element["owner"].toString() } };
    }

    Record filterOf (const Filter& f)
    {
        return { { "type", f.type }, { "fc", f.fc }, { "g", f.g }, { "q", f.q }, { "owner", f.owner } };
    }

    // Where a document's list holds the device's record of a slot: the element naming it at its
    // own position, else the last that names it; -1 for none.
    int positionOf (const juce::var& sos, int slot)
    {
        if (slot < sos.size() && (int) sos[slot]["x"] == slot)
            return slot;

        for (int i = sos.size(); --i >= 0;)
            if ((int) sos[i]["x"] == slot)
                return i;

        return -1;
    }

    Setting filterSetting (int slot)
    {
        Setting s;
        s.writes = s.document = "audio/filters/roomUser";
        s.held = [slot] (const juce::var& d)
        {
            const auto at = positionOf (d["sos"], slot);
            return at < 0 ? Record {} : filterOf (d["sos"][at]);
        };
        s.sent = [slot] (const juce::var& b)
        {
            auto r = filterOf (b["sos"][0]);
            if ((int) b["sos"][0]["x"] != slot)
                r["x"] = b["sos"][0]["x"];
            return r;
        };
        s.shown = [slot] (const Loudspeaker& l) { return filterOf (l.getFilter (slot)); };
        s.deviceSets = [slot] (const testsupport::Simulator& sim, const juce::String& ip, const Record& r)
        {
            const auto document = sim.state (ip, "audio/filters/roomUser");
            const auto at = positionOf (document["sos"], slot);
            ASSERT_GE (at, 0);
            for (auto& [name, value] : r)
                document["sos"][at].getDynamicObject()->setProperty (name, value);
            EXPECT_TRUE (sim.setState (ip, "audio/filters/roomUser", document, true));
        };
        s.name = [slot] (const Record&) { return juce::String ("Room filter " + juce::String (slot)); };
        s.initial = { { "type", "NOTCH" }, { "fc", 500.0 }, { "g", -3.0 }, { "q", 2.0 }, { "owner", "DEVICE" } };
        return s;
    }

    constexpr int editedSlot = 2;

    const Choice filterGain { "a gain edit", [] (Loudspeaker& l, const Record& r) { editFilter (l, editedSlot, r); },
                              { { "g", -6.0 } }, { { "fc", 700.0 } }, Record { { "fc", 800.0 }, { "q", 4.0 } }, { { "g", -10.0 } },
                              "audio/filters/roomUser" };

    const Choice filterFrequency { "a frequency edit", [] (Loudspeaker& l, const Record& r) { editFilter (l, editedSlot, r); },
                                   { { "fc", 700.0 } }, { { "q", 3.0 } }, Record { { "g", -10.0 } }, { { "fc", 900.0 } },
                                   "audio/filters/roomUser" };

    juce::var profiles()
    {
        return juce::JSON::parse (R"([{"name": "Factory", "id": 0}, {"name": "Stage", "id": 1}, {"name": "Hall", "id": 2}])");
    }

    Setting profileSetting()
    {
        Setting s;
        s.writes = "profile/restore";
        s.document = "profile/list";
        s.held = [] (const juce::var& d) { return Record { { "index", (int) d["selected"] } }; };
        s.sent = [] (const juce::var& b) { return Record { { "index", (int) b["id"] } }; };
        s.shown = [] (const Loudspeaker& l) { return Record { { "index", l.getSettings().profileIndex } }; };
        s.deviceSets = [] (const testsupport::Simulator& sim, const juce::String& ip, const Record& r)
        {
            EXPECT_TRUE (sim.setState (ip, "profile/list", testsupport::object ({ { "list", profiles() }, { "selected", r.at ("index") } })));
        };
        s.name = [] (const Record& r) { return juce::String ("Profile " + r.at ("index").toString()); };
        s.initial = { { "index", 0 } };
        s.zoneChoice = true;
        return s;
    }

    const Choice profileChoice { "a preset recalled", [] (Loudspeaker& l, const Record& r) { l.setProfileIndex ((int) r.at ("index")); },
                                 { { "index", 1 } }, { { "index", 2 } }, std::nullopt, { { "index", 2 } }, "network/zone" };
}

TEST (LoudspeakerJob, VolumeWriteBack)
{
    SettingRows rows (deviceAddress (40), "00:1A:2B:3C:45:40", volumeSetting());
    rows.run (volumeLevel);
    rows.run (volumeMute);
}

TEST (LoudspeakerJob, PowerWriteBack)
{
    SettingRows rows (deviceAddress (41), "00:1A:2B:3C:45:41", powerSetting());
    rows.run (powerChoice);
}

TEST (LoudspeakerJob, SleepWriteBack)
{
    SettingRows rows (deviceAddress (42), "00:1A:2B:3C:45:42", sleepSetting());
    rows.run (sleepSlider);
}

TEST (LoudspeakerJob, LedWriteBack)
{
    SettingRows rows (deviceAddress (43), "00:1A:2B:3C:45:43", ledSetting());
    rows.run (ledChoice);
}

TEST (LoudspeakerJob, InputsWriteBack)
{
    SettingRows rows (deviceAddress (44), "00:1A:2B:3C:45:44", inputsSetting());
    rows.run (inputsChoice);
}

TEST (LoudspeakerJob, DelayWriteBack)
{
    SettingRows rows (deviceAddress (45), "00:1A:2B:3C:45:45", delaySetting());
    rows.run (delayChoice);
}

TEST (LoudspeakerJob, SensitivityWriteBack)
{
    SettingRows rows (deviceAddress (46), "00:1A:2B:3C:45:46", sensitivitySetting());
    rows.run (sensitivityChoice);
}

TEST (LoudspeakerJob, RoomFilterWriteBack)
{
    SettingRows rows (deviceAddress (47), "00:1A:2B:3C:45:47", filterSetting (editedSlot));
    rows.run (filterGain);
    rows.run (filterFrequency);
}

TEST (LoudspeakerJob, ProfileRestoreWriteBack)
{
    SettingRows rows (deviceAddress (48), "00:1A:2B:3C:45:48", profileSetting());
    rows.run (profileChoice);
}

//==================================================================================================
// Paths the tables do not take: a sequence only one setting meets.

// A zone's mute on its way when a discovery answer initialises the device again (a device in
// standby is initialised at every answer), then the row's +: the device ends with the +.
TEST (LoudspeakerJob, AMuteOnItsWayNeverSwallowsALaterLevel)
{
    SettingRows rows (deviceAddress (50), "00:1A:2B:3C:45:50", volumeSetting());
    ASSERT_NO_FATAL_FAILURE (rows.start());
    auto& l = *rows.ls;
    const Record muted { { "level", -20.0 }, { "mute", true } }, plus { { "level", -19.5 }, { "mute", false } };

    l.setMute (true);
    {
        auto letGo = rows.holdNextWrite();
        LoudspeakerTestAccess::writeBackTick (l);
        ASSERT_TRUE (rows.client->waitUntilHeld());
        l.initialize (rows.ip);
        l.setVolume (false, -19.5f);
    }
    ASSERT_TRUE (testsupport::drainPool());
    EXPECT_EQ (text (rows.held()), text (muted)) << "the device took the mute";
    EXPECT_EQ (text (rows.shown()), text (plus));

    rows.sim.clearLog (rows.ip);
    for (int job = 0; job < 2; ++job)
        ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::online);
    rows.expectEnd (plus, muted);
}

// A discovery answer initialises the device again while the job's first write is on its way: the
// writes after it in the same job wait until device/info has identified the device again, and go
// under the API path it reports.
TEST (LoudspeakerJob, WritesLeftInAJobWaitForADeviceInitialisedMeanwhile)
{
    SettingRows rows (deviceAddress (56), "00:1A:2B:3C:45:56", volumeSetting());
    ASSERT_NO_FATAL_FAILURE (rows.start());
    auto& l = *rows.ls;

    l.setVolume (false, -19.5f);
    l.setDelay (1.5f);
    {
        auto letGo = rows.holdNextWrite();
        LoudspeakerTestAccess::writeBackTick (l);
        ASSERT_TRUE (rows.client->waitUntilHeld());
        l.initialize (rows.ip);
    }

    ASSERT_TRUE (testsupport::drainPool());
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::online);

    const auto sent = requestsOf (rows.sim, rows.ip);
    ASSERT_GE (sent.size(), 2) << sent.joinIntoString (",");
    EXPECT_EQ (sent[0], "PUT audio/volume");
    EXPECT_EQ (sent[1], "GET device/info") << sent.joinIntoString (",");
    EXPECT_EQ (testsupport::requestCount (rows.sim, rows.ip, "audio/delay", "PUT"), 1) << "the delay was lost";

    expectWritesUnderApiPath (rows.sim, rows.ip);

    EXPECT_DOUBLE_EQ ((double) rows.sim.state (rows.ip, "audio/delay")["node"], 1.5 * 48.0);
    EXPECT_EQ (l.getAcousticSettings().delay, 1.5f);
}

// A mute alone that keeps failing while the device stays online goes, once it can, with the
// level the device reported last, not with the one read before the click.
TEST (LoudspeakerJob, AFailingMuteGoesWithTheNewestLevel)
{
    SettingRows rows (deviceAddress (51), "00:1A:2B:3C:45:51", volumeSetting());
    ASSERT_NO_FATAL_FAILURE (rows.start());
    auto& l = *rows.ls;

    rows.sim.setFault (rows.ip, "status", { { "path", "audio/volume" }, { "method", "PUT" }, { "status", 500 } });
    l.setMute (true);
    ASSERT_TRUE (runOneJob (l));
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (rows.writes().size(), 2);
    ASSERT_EQ (l.getStatus().connectionStatus, ConnectionStatus::online);

    // Its own panel sets -25 dB, and a read reports it.
    rows.setting.deviceSets (rows.sim, rows.ip, { { "level", -25.0 } });
    ASSERT_TRUE (l.readVolume());
    const Record expected { { "level", -25.0 }, { "mute", true } };
    EXPECT_EQ (text (rows.shown()), text (expected));

    rows.sim.clearFaults (rows.ip);
    rows.sim.clearLog (rows.ip);
    ASSERT_TRUE (runOneJob (l));
    rows.expectEnd (expected, { { "level", -25.0 }, { "mute", false } });
}

// An event datagram is the device's report: it never replaces a power state the user asked for
// and the job has not sent. Where no choice waits, the event's state shows.
TEST (LoudspeakerJob, APowerEventNeverTurnsTheUsersChoiceAround)
{
    SettingRows rows (deviceAddress (52), "00:1A:2B:3C:45:52", powerSetting());
    const Record active { { "state", "ACTIVE" } }, standby { { "state", "STANDBY" } };

    auto event = [&] (const juce::String& name)
    {
        EXPECT_TRUE (rows.ls->parseEventMessage ("{\"events\": [\"" + name + "\"]}"));
    };

    struct Case
    {
        const char* what;
        std::function<void()> steps;
    };

    const Case cases[] = {
        { "Wake up while away, a standby event, back active", [&]
          {
              ASSERT_NO_FATAL_FAILURE (rows.start (standby));
              rows.away();
              rows.ls->setPowerState (PowerState::active);
              event ("standby");
              EXPECT_EQ (text (rows.shown()), text (active));
              rows.setting.deviceSets (rows.sim, rows.ip, active);
              ASSERT_NO_FATAL_FAILURE (rows.comeBack());
              rows.expectEnd (active, active);
          } },
        { "Wake up while away, an issSleep event, back in standby", [&]
          {
              ASSERT_NO_FATAL_FAILURE (rows.start (standby));
              rows.away();
              rows.ls->setPowerState (PowerState::active);
              event ("issSleep");
              EXPECT_EQ (text (rows.shown()), text (active));
              ASSERT_NO_FATAL_FAILURE (rows.comeBack());
              rows.expectEnd (active, standby);
          } },
        { "Standby chosen, an issSleep event before the job", [&]
          {
              ASSERT_NO_FATAL_FAILURE (rows.start (active));
              rows.ls->setPowerState (PowerState::standby);
              event ("issSleep");
              EXPECT_EQ (text (rows.shown()), text (standby));
              ASSERT_TRUE (runOneJob (*rows.ls));
              rows.expectEnd (standby, active);
          } },
        { "Wake up on its way, a standby event meanwhile", [&]
          {
              ASSERT_NO_FATAL_FAILURE (rows.start (standby));
              rows.ls->setPowerState (PowerState::active);
              {
                  auto letGo = rows.holdNextWrite();
                  LoudspeakerTestAccess::writeBackTick (*rows.ls);
                  ASSERT_TRUE (rows.client->waitUntilHeld());
                  event ("standby");
                  EXPECT_EQ (text (rows.shown()), text (active));
              }
              ASSERT_TRUE (testsupport::drainPool());
              rows.sim.clearLog (rows.ip);
              rows.expectEnd (active, active);
          } },
        { "nothing chosen, a standby event", [&]
          {
              ASSERT_NO_FATAL_FAILURE (rows.start (active));
              rows.setting.deviceSets (rows.sim, rows.ip, standby);
              event ("standby");
              EXPECT_EQ (text (rows.shown()), text (standby)) << "the event's state shows";
              ASSERT_TRUE (runOneJob (*rows.ls)); // the refresh the event asks for
              EXPECT_EQ (rows.writes().size(), 0);
              rows.expectEnd (standby, standby);
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.steps();
    }
}

// After a return nothing is written before device/info has identified the device again: a
// firmware upload chosen while it was away goes only to a device not already running the
// offered version.
TEST (LoudspeakerJob, AFirmwareUploadWaitsForTheReturningDevicesVersion)
{
    SettingRows rows (deviceAddress (53), "00:1A:2B:3C:45:53", volumeSetting());
    const auto bundle = smallBundle();

    struct Case
    {
        const char* what;
        const char* versionAtReturn;
        bool uploaded;
    };

    const Case cases[] = {
        { "installed elsewhere while away", "9.9.9", false },
        { "still at its own version", "1.2.3", true },
    };

    // Each case in a function of its own, so that a case that fails ends only itself.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        [&]
        {
            ASSERT_TRUE (rows.sim.setState (rows.ip, "device/info", testsupport::object ({ { "fwId", "1.2.3" } })));
            ASSERT_NO_FATAL_FAILURE (rows.start());
            auto& l = *rows.ls;

            ASSERT_TRUE (l.setAvailableUpdate ("9.9.9", bundle.getFullPathName(), "note"));
            rows.away();
            ASSERT_TRUE (l.startFirmwareUpdate());
            ASSERT_TRUE (rows.sim.setState (rows.ip, "device/info", testsupport::object ({ { "fwId", c.versionAtReturn } })));

            rows.sim.clearFaults (rows.ip);
            rows.sim.clearLog (rows.ip);
            l.initialize (rows.ip);
            ASSERT_TRUE (runOneJob (l)); // identified and read
            ASSERT_TRUE (runOneJob (l)); // the writes

            const auto sent = requestsOf (rows.sim, rows.ip);
            ASSERT_FALSE (sent.isEmpty());
            EXPECT_EQ (sent[0], "GET device/info");
            ASSERT_EQ (testsupport::requestCount (rows.sim, rows.ip, "device/uploadFw", "PUT"), c.uploaded ? 1 : 0);

            const auto log = l.getEventLog();
            const bool skipped = std::any_of (log.begin(), log.end(), [] (const juce::String& e)
            {
                return testsupport::isEntry (e, "Firmware 9.9.9 already installed");
            });
            EXPECT_EQ (skipped, ! c.uploaded);

            if (c.uploaded)
            {
                EXPECT_EQ (testsupport::lastRequest (rows.sim, rows.ip, "device/uploadFw", "PUT")["path"].toString(), "/api/v1/device/uploadFw");
            }
            else
            {
                EXPECT_TRUE (l.getStatus().availableUpdate.isEmpty()) << "the offer is dropped: that version is already installed";
            }
        }();
    }
}

// A preset the device does not hold (stored while it was away) is recalled once: the device's
// 400 ends it with one entry, and the next recall goes as usual.
TEST (LoudspeakerJob, ARecallTheDeviceRefusesIsNotSentAgain)
{
    SettingRows rows (deviceAddress (54), "00:1A:2B:3C:45:54", profileSetting());
    ASSERT_NO_FATAL_FAILURE (rows.start());
    auto& l = *rows.ls;

    ASSERT_TRUE (l.setProfileIndex (7));
    for (int job = 0; job < 3; ++job)
        ASSERT_TRUE (runOneJob (l));

    EXPECT_EQ (rows.writes().size(), 1) << "sent again";
    EXPECT_EQ (rows.refusals().joinIntoString ("\n"), "Error: Profile 7 refused by the device: not sent again");
    EXPECT_EQ (text (rows.shown()), text ({ { "index", 0 } })) << "the device's own preset shows";

    rows.sim.clearLog (rows.ip);
    ASSERT_TRUE (l.setProfileIndex (1));
    ASSERT_TRUE (runOneJob (l));
    rows.expectEnd ({ { "index", 1 } }, { { "index", 0 } });
}

// Each filter edit goes to the slot its record names, with the device's record of that slot for
// the fields the edit did not set, whatever the order of the device's reply.
TEST (LoudspeakerJob, FilterEditsKeepToTheirSlotWhereverTheDeviceListsThem)
{
    SettingRows rows (deviceAddress (55), "00:1A:2B:3C:45:55", filterSetting (editedSlot));
    auto& sim = rows.sim;

    const auto element = [] (int x, double fc, double g = 0.0, double q = 1.0)
    {
        return testsupport::filterElement (x, "DEVICE", "NOTCH", fc, g, q, juce::Array<juce::var> { 1.0, 0.0, 0.0, 0.0, 0.0 });
    };

    const auto notch = [] (double fc, double g, double q) { return Record { { "type", "NOTCH" }, { "fc", fc }, { "g", g }, { "q", q }, { "owner", "DEVICE" } }; };

    // Slot i holds fc 1000 + i, except where a case says otherwise.
    juce::Array<juce::var> inOrder;
    std::map<int, Record> inOrderShown;
    for (int i = 0; i < 20; ++i)
    {
        inOrder.add (element (i, 1000.0 + i));
        inOrderShown[i] = notch (1000.0 + i, 0.0, 1.0);
    }

    struct Edit
    {
        int slot;
        Record fields;
    };

    struct Case
    {
        const char* what;
        juce::Array<juce::var> listing;    // the device's document
        juce::String laterReply;           // a reply that replaces it after the first read
        juce::Array<juce::var> atReturn;   // the document of a device that was away while the edits were made
        std::vector<Edit> edits;
        std::vector<std::pair<int, Record>> written; // slot order
        std::map<int, Record> shown;       // slot -> record; the others show none
    };

    auto swapped = inOrder;
    swapped.set (0, element (5, 100.0, -1.0, 2.0));
    swapped.set (5, element (0, 300.0, -2.0, 3.0));
    auto swappedShown = inOrderShown;
    swappedShown[0] = notch (300.0, -6.0, 3.0);
    swappedShown[5] = notch (100.0, -4.0, 2.0);

    juce::Array<juce::var> reversed;
    auto reversedShown = inOrderShown;
    for (int i = 19; i >= 0; --i)
        reversed.add (element (i, 1000.0 + i));
    reversedShown[2] = notch (1002.0, -6.0, 1.0);

    auto withNotch = inOrder;
    withNotch.set (7, element (7, 1900.0, -2.0, 2.0));
    juce::Array<juce::var> firstFive;
    std::map<int, Record> firstFiveShown;
    for (int i = 0; i < 5; ++i)
    {
        firstFive.add (element (i, 1000.0 + i));
        firstFiveShown[i] = notch (1000.0 + i, 0.0, 1.0);
    }
    const Record newRecordWithGain = notch (10.0, -6.0, 1.0);
    firstFiveShown[7] = newRecordWithGain;

    auto returnedShown = inOrderShown;
    returnedShown[0] = notch (300.0, -6.0, 3.0);
    returnedShown[5] = notch (100.0, -1.0, 2.0);

    const Case cases[] = {
        { "slot 5's record at position 0, slot 0's at position 5", swapped, {}, {},
          { { 0, { { "g", -6.0 } } }, { 5, { { "g", -4.0 } } } },
          { { 0, swappedShown[0] }, { 5, swappedShown[5] } }, swappedShown },
        { "every record in reverse order", reversed, {}, {},
          { { 2, { { "g", -6.0 } } } },
          { { 2, reversedShown[2] } }, reversedShown },
        // The notch the slot held before is not the device's any more: the edit makes a new record.
        { "a shorter reply after a full one", withNotch,
          juce::JSON::toString (testsupport::roomFilterDocument (firstFive)), {},
          { { 7, { { "g", -6.0 } } } },
          { { 7, newRecordWithGain } }, firstFiveShown },
        // The edit waiting for slot 0 does not take the record the device now lists at position 0.
        { "an edit of slot 0 while away, back with slot 5's record at position 0", inOrder, {}, swapped,
          { { 0, { { "g", -6.0 } } } },
          { { 0, returnedShown[0] } }, returnedShown },
    };

    // Each case in a function of its own, so that a case that fails ends only itself.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        [&]
        {
            rows.ls.reset();
            sim.clearFaults (rows.ip);
            ASSERT_TRUE (sim.setState (rows.ip, "audio/filters/roomUser", testsupport::roomFilterDocument (c.listing), true));
            rows.ls = testsupport::quietLoudspeaker (rows.ip, rows.mac);
            auto& l = *rows.ls;
            l.initialize (rows.ip);
            ASSERT_TRUE (runOneJob (l));

            if (c.laterReply.isNotEmpty())
            {
                sim.setFault (rows.ip, "status", { { "path", "audio/filters/roomUser" }, { "method", "GET" }, { "status", 200 }, { "body", c.laterReply } });
                l.initialize (rows.ip);
                ASSERT_TRUE (runOneJob (l));
            }

            if (! c.atReturn.isEmpty())
            {
                rows.away();
                for (auto& edit : c.edits)
                    editFilter (l, edit.slot, edit.fields);

                ASSERT_TRUE (sim.setState (rows.ip, "audio/filters/roomUser", testsupport::roomFilterDocument (c.atReturn), true));
                sim.clearFaults (rows.ip);
                sim.clearLog (rows.ip);
                l.initialize (rows.ip);
                ASSERT_TRUE (runOneJob (l)); // identified and read
            }
            else
            {
                for (auto& edit : c.edits)
                    editFilter (l, edit.slot, edit.fields);

                sim.clearLog (rows.ip);
            }

            ASSERT_TRUE (runOneJob (l));
            ASSERT_EQ (l.getStatus().connectionStatus, ConnectionStatus::online);

            const auto bodies = testsupport::putBodies (sim, rows.ip, "audio/filters/roomUser");
            ASSERT_EQ ((size_t) bodies.size(), c.written.size());
            const auto device = sim.state (rows.ip, "audio/filters/roomUser")["sos"];

            for (size_t i = 0; i < c.written.size(); ++i)
            {
                const auto [slot, record] = c.written[i];
                SCOPED_TRACE ("slot " + juce::String (slot));
                EXPECT_EQ ((int) bodies[(int) i]["sos"][0]["x"], slot);
                EXPECT_EQ (text (filterOf (bodies[(int) i]["sos"][0])), text (record)) << "what the write carried";
                const auto at = positionOf (device, slot);
                ASSERT_GE (at, 0);
                EXPECT_EQ (text (filterOf (device[at])), text (record)) << "what the device holds";
            }

            for (int slot = 0; slot < 20; ++slot)
            {
                SCOPED_TRACE ("slot " + juce::String (slot));
                const auto shown = l.getSlotFilter (slot);
                const auto expected = c.shown.find (slot);
                ASSERT_EQ (shown.has_value(), expected != c.shown.end());
                if (shown.has_value())
                {
                    EXPECT_EQ (text (filterOf (*shown)), text (expected->second));
                }
            }
        }();
    }
}

// A preset and the audio edits around it keep the user's order: an edit made before the recall
// and not sent yet is superseded (the preset sets that value), an edit made after it goes after
// the restore, also when the restore failed once and goes again, and a filter edit made after it
// carries the preset's record for the rest of the slot. The device ends with the user's order,
// and the window shows what the device holds.
TEST (LoudspeakerJob, ARecallAndTheAudioEditsAroundItKeepTheUsersOrder)
{
    Settled s (deviceAddress (56), "00:1A:2B:3C:45:56");
    auto& l = *s.f.ls;
    auto& sim = s.f.sim;
    const auto ip = s.f.ip;
    constexpr int slot = 4;

    // Profile 1 holds a 5 ms delay, -6 dB and a high shelf in the slot; the device runs 1 ms,
    // -3 dB and a notch there, and the loudspeaker has read that.
    auto holdAudio = [&] (double delayMs, double sensitivity, const juce::var& filter)
    {
        ASSERT_TRUE (sim.setState (ip, "audio/delay", testsupport::object ({ { "node", delayMs * 48.0 } })));
        ASSERT_TRUE (sim.setState (ip, "audio/sensitivity", testsupport::object ({ { "node", sensitivity } })));
        juce::Array<juce::var> sos;
        for (int i = 0; i < 20; ++i)
            sos.add (i == slot ? filter : testsupport::filterElement (i, "DEVICE", "NOTCH", 1000.0, 0.0, 1.0, juce::Array<juce::var> {}));
        ASSERT_TRUE (sim.setState (ip, "audio/filters/roomUser", testsupport::roomFilterDocument (sos), true));
    };

    const auto shelf = testsupport::filterElement (slot, "DEVICE", "HPS", 4000.0, -4.0, 0.5, juce::Array<juce::var> {});
    const auto notch = testsupport::filterElement (slot, "DEVICE", "NOTCH", 300.0, -2.0, 3.0, juce::Array<juce::var> {});

    struct Case
    {
        const char* what;
        bool restoreFailsOnce;
        std::function<void()> before, after; // the user's edits before and after the recall
        juce::String puts;                   // the writes the device receives, in order
        double delayMs, sensitivity;         // what the device ends with
        Record filter;
    };

    const Record shelfRecord { { "type", "HPS" }, { "fc", 4000.0 }, { "g", -4.0 }, { "q", 0.5 }, { "owner", "DEVICE" } };

    const Case cases[] = {
        { "edits before the recall", false, [&] { l.setDelay (2.0f); l.setSensitivity (-12.0f); editFilter (l, slot, { { "g", -9.0 } }); },
          [] {}, "profile/restore", 5.0, -6.0, shelfRecord },
        { "edits after the recall", false, [] {}, [&] { l.setDelay (2.0f); editFilter (l, slot, { { "g", -9.0 } }); },
          "profile/restore,audio/delay,audio/filters/roomUser", 2.0, -6.0, over (shelfRecord, { { "g", -9.0 } }) },
        { "an edit after a recall whose restore fails once", true, [] {}, [&] { l.setDelay (2.0f); },
          "profile/restore,profile/restore,audio/delay", 2.0, -6.0, shelfRecord },
        { "edits on both sides", true, [&] { l.setDelay (2.0f); }, [&] { l.setSensitivity (-12.0f); },
          "profile/restore,profile/restore,audio/sensitivity", 5.0, -12.0, shelfRecord },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // The profile as the device stores it, then the device's own settings, read.
        ASSERT_NO_FATAL_FAILURE (holdAudio (5.0, -6.0, shelf));
        ASSERT_TRUE (l.storeProfile (1, "Stage"));
        ASSERT_NO_FATAL_FAILURE (holdAudio (1.0, -3.0, notch));
        ASSERT_TRUE (sim.setState (ip, "profile/list", testsupport::object ({ { "selected", 0 } })));
        l.initialize (ip);
        ASSERT_TRUE (runOneJob (l));
        ASSERT_FLOAT_EQ (l.getAcousticSettings().delay, 1.0f);
        sim.clearLog();

        if (c.restoreFailsOnce)
            sim.setFault (ip, "status", { { "path", "profile/restore" }, { "method", "PUT" }, { "status", 500 }, { "count", 1 } });

        c.before();
        ASSERT_TRUE (l.setProfileIndex (1));
        c.after();

        for (int job = 0; job < 4; ++job)
            ASSERT_TRUE (runOneJob (l));

        juce::StringArray puts;
        for (auto& request : requestsOf (sim, ip))
            if (request.startsWith ("PUT "))
                puts.add (request.fromFirstOccurrenceOf (" ", false, false));
        EXPECT_EQ (puts.joinIntoString (","), c.puts);

        EXPECT_DOUBLE_EQ ((double) sim.state (ip, "audio/delay")["node"] / 48.0, c.delayMs) << "what the device holds";
        EXPECT_DOUBLE_EQ ((double) sim.state (ip, "audio/sensitivity")["node"], c.sensitivity);
        const auto held = sim.state (ip, "audio/filters/roomUser")["sos"][slot];
        EXPECT_EQ (text (filterOf (held)), text (c.filter));
        EXPECT_EQ ((int) sim.state (ip, "profile/list")["selected"], 1);

        const auto a = l.getAcousticSettings();
        EXPECT_FLOAT_EQ (a.delay, (float) c.delayMs) << "what the window shows";
        EXPECT_FLOAT_EQ (a.sensitivity, (float) c.sensitivity);
        EXPECT_EQ (text (filterOf (l.getFilter (slot))), text (c.filter));
        sim.clearFaults (ip);
    }
}
