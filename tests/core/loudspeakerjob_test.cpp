// The loudspeaker's lifecycle against simulated devices: timers, the write-back job on the
// shared pool and the order in which it sends, and the refresh sequences.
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

    // Marked in an order unlike the job's, so only the job can have put them in order.
    l.setRoomFilter (filterAt (12, 800.0));
    l.setIssSettings (30, -60, 40);
    l.setLed (true, false, "RED", 50, 10);
    l.setSensitivity (-4.0f);
    l.setDelay (1.5f);
    l.setInputs ("DIGITAL", true);
    l.setProfileIndex (0);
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
        // A device without room filters fails every audio refresh at its second read, so the
        // next job reads again as far as that.
        { "no filters", deviceAddress (36), 0, true, "PUT profile/restore,GET audio/inputs,GET audio/filters/roomUser",
          false, true, "GET audio/inputs,GET audio/filters/roomUser" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Settled s (c.ip, "00:1A:2B:3C:45:0" + juce::String (c.ip).getLastCharacters (1));
        auto& l = *s.f.ls;

        // (A fault rather than the device's document: the restore brings the stored filters back.)
        if (c.noFilters)
            s.f.sim.setFault (s.f.ip, "status", { { "path", "audio/filters/roomUser" }, { "method", "GET" }, { "status", 200 },
                                                  { "body", R"({"sr": 96000, "name": "roomUser", "sos": []})" } });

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
