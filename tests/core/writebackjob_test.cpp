// The write-back job as a whole, posted to the shared pool by hand-driven ticks: the order in
// which it sends what the setters marked, what a failed step leaves for the next job, the
// room filter slots, the audio re-read after a profile restore, and the single events poll.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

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
    // One tick of timer 0 as the loudspeaker's own timer would make it, then the job to its
    // end. The request lock is held while ticking, so a job that was posted cannot finish
    // before the test has seen it start (every step with work takes that lock); the tick is
    // repeated while the pool still lets go of the previous job.
    bool runOneJob (Loudspeaker& l)
    {
        if (! pumpUntil ([&] { return ! Access::jobRunning (l); }, 20000))
            return false;

        {
            const auto hold = LoudspeakerTestAccess::holdRequests (l);
            if (! pumpUntil ([&] { l.timerCallback (Loudspeaker::writeBackTimer); return Access::jobRunning (l); }, 5000))
                return false;
        }

        return pumpUntil ([&] { return ! Access::jobRunning (l); }, 20000);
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

        Settled (const juce::String& ip, const juce::String& mac) : f (ip, mac, "ip=" + ip + ",mac=" + mac)
        {
            EXPECT_TRUE (f.sim.ready()) << f.sim.startError();
            EXPECT_TRUE (runOneJob (*f.ls));
            EXPECT_FALSE (Access::fullRefresh (*f.ls).isSet());
            EXPECT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::online);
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

TEST (WriteBackJob, SendsEveryMarkedValueInItsFixedOrder)
{
    Settled s (deviceAddress (1), "00:1A:2B:3C:45:01");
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

    for (auto* flag : { &Access::volumePending (l), &Access::profileRestore (l), &Access::inputsPending (l),
                        &Access::delayPending (l), &Access::sensitivityPending (l), &Access::ledPending (l),
                        &Access::issPending (l), &Access::roomFiltersPending (l), &Access::firmwareUpload (l),
                        &Access::audioRefresh (l) })
        EXPECT_FALSE (flag->isSet());

    // The accepted bundle asks the device to restart: that goes out with the next job.
    EXPECT_TRUE (Access::powerPending (l).isSet());
    EXPECT_EQ (l.getStatus().powerState, PowerState::boot);
}

TEST (WriteBackJob, AFailedStepStaysMarkedAndIsSentAloneByTheNextJob)
{
    Settled s (deviceAddress (2), "00:1A:2B:3C:45:02");
    auto& l = *s.f.ls;

    struct Step { const char* endpoint; DirtyFlag& flag; };
    const Step steps[] = {
        { "device/pwr", Access::powerPending (l) },       { "audio/volume", Access::volumePending (l) },
        { "audio/inputs", Access::inputsPending (l) },    { "audio/delay", Access::delayPending (l) },
        { "audio/sensitivity", Access::sensitivityPending (l) }, { "device/led", Access::ledPending (l) },
        { "device/iss", Access::issPending (l) },         { "audio/filters/roomUser", Access::roomFiltersPending (l) },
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

        // The failure stopped nothing: every step was tried once, and only the failed one
        // is still marked.
        for (auto& step : steps)
        {
            EXPECT_EQ (s.f.putCount (step.endpoint), 1) << step.endpoint;
            EXPECT_EQ (step.flag.isSet(), &step == &failing) << step.endpoint;
        }

        s.f.sim.clearLog();
        ASSERT_TRUE (runOneJob (l));
        EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString (","), "PUT " + juce::String (failing.endpoint));
        EXPECT_FALSE (failing.flag.isSet());
        EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::online);
    }
}

TEST (WriteBackJob, OnlyTheRoomFilterTheDeviceRefusedIsSentAgain)
{
    Settled s (deviceAddress (3), "00:1A:2B:3C:45:03");
    auto& l = *s.f.ls;

    // The device refuses a filter type it does not know: the middle one of three.
    l.setRoomFilter (filterAt (2, 100.0));
    l.setRoomFilter (filterAt (9, 1000.0, "BELL"));
    l.setRoomFilter (filterAt (15, 5000.0));

    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (filterSlotsWritten (s.f.sim, s.f.ip), juce::Array<int> ({ 2, 9, 15 })) << "the refusal stopped nothing";
    EXPECT_FALSE (l.getFilter (2).changed);
    EXPECT_TRUE (l.getFilter (9).changed);
    EXPECT_FALSE (l.getFilter (15).changed);
    EXPECT_TRUE (Access::roomFiltersPending (l).isSet());
    EXPECT_EQ ((double) s.f.sim.state (s.f.ip, "audio/filters/roomUser")["sos"][15]["fc"], 5000.0);

    s.f.sim.clearLog();
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (filterSlotsWritten (s.f.sim, s.f.ip), juce::Array<int> ({ 9 }));
    EXPECT_TRUE (Access::roomFiltersPending (l).isSet());

    // Corrected, it goes out and nothing is left to send.
    s.f.sim.clearLog();
    l.setRoomFilter (filterAt (9, 1000.0));
    ASSERT_TRUE (runOneJob (l));
    EXPECT_EQ (filterSlotsWritten (s.f.sim, s.f.ip), juce::Array<int> ({ 9 }));
    EXPECT_FALSE (l.getFilter (9).changed);
    EXPECT_FALSE (Access::roomFiltersPending (l).isSet());
}

TEST (WriteBackJob, ProfileRestoreRereadsTheAudioSettingsInTheSameJob)
{
    const juce::String reread = "GET audio/inputs,GET audio/filters/roomUser,GET audio/sensitivity,GET audio/delay";

    struct Case
    {
        const char* name;
        juce::String ip;
        int profile;
        bool noFilters;             // the device answers its room filter read with none
        juce::String firstJob;      // requests of the job that restores
        bool restoreLeftMarked;
        bool audioRefreshLeft;
        juce::String secondJob;     // requests of the job after it
    };

    const Case cases[] = {
        { "restored", deviceAddress (4), 0, false, "PUT profile/restore," + reread, false, false, "" },
        // A profile the device does not hold: no re-read, and the restore is tried again.
        { "refused", deviceAddress (5), 7, false, "PUT profile/restore", true, false, "PUT profile/restore" },
        // A device without room filters fails every audio refresh at its second read, so the
        // next job reads again as far as that.
        { "no filters", deviceAddress (6), 0, true, "PUT profile/restore,GET audio/inputs,GET audio/filters/roomUser",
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
        EXPECT_EQ (Access::profileRestore (l).isSet(), c.restoreLeftMarked);
        EXPECT_EQ (Access::audioRefresh (l).isSet(), c.audioRefreshLeft);

        s.f.sim.clearLog();
        if (c.secondJob.isEmpty())
        {
            // Nothing marked: no job is posted at all.
            l.timerCallback (Loudspeaker::writeBackTimer);
            EXPECT_FALSE (Access::jobRunning (l));
        }
        else
        {
            ASSERT_TRUE (runOneJob (l));
        }
        EXPECT_EQ (requestsOf (s.f.sim, s.f.ip).joinIntoString (","), c.secondJob);
    }
}

TEST (WriteBackJob, EachLoudspeakerPollsItsMetersOnceInItsFirstJob)
{
    struct Case { const char* name; juce::String ip; bool pollFails; };
    const Case cases[] = {
        { "answered", deviceAddress (7), false },
        // A failed poll is not repeated either.
        { "failed", deviceAddress (8), true },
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
        EXPECT_FALSE (Access::eventsPoll (*l).isSet());

        // Later jobs, with writes, a renewed subscription and a new full refresh, poll no more.
        for (int i = 0; i < 3; ++i)
        {
            l->setVolume (false, (float) -i);
            Access::eventsSetup (*l).set();
            Access::fullRefresh (*l).set();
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
