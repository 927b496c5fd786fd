// What devices put into the logs: text from outside cannot forge or flood a log line, a
// device failing for ever costs little log, and the network log survives a re-initialisation
// while the job writes to it.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "support/loudspeakertestaccess.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <atomic>
#include <iostream>
#include <thread>

using testsupport::deviceAddress;

using testsupport::pumpUntil;
using Access = LoudspeakerTestAccess;

namespace
{
    // The application log as start-up installs it: a file, one message per line.
    struct AppLogFile
    {
        juce::File file = testsupport::testHome().getChildFile ("app-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + ".log");
        std::unique_ptr<juce::FileLogger> logger { new juce::FileLogger (file, "Corvali log!", 0) };

        AppLogFile()  { juce::Logger::setCurrentLogger (logger.get()); }
        ~AppLogFile() { juce::Logger::setCurrentLogger (nullptr); }

        juce::StringArray lines() const { return juce::StringArray::fromLines (file.loadFileAsString()); }
        juce::int64 size() const        { return file.getSize(); }
    };

    const juce::String forgery = "\r\nexception occurred in: forged at line 1\n";

    int forgedLines (const juce::StringArray& lines)
    {
        int n = 0;
        for (auto& line : lines)
            n += line.startsWith ("exception occurred in:") ? 1 : 0;
        return n;
    }
}

TEST (LoudspeakerLogs, OutsideTextCannotForgeOrFloodALine)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (1) + ",mac=00:1A:2B:3C:25:01", "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:25:02" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    AppLogFile log;

    // The second device reports a forged MAC itself and answers its events poll with a flood of
    // text holding forged lines.
    ASSERT_TRUE (sim.setState (deviceAddress (2), "device/id", testsupport::object ({ { "mac", "00:1A:2B:3C:25:02" + forgery } })));
    const auto flood = juce::String::repeatedString ("x" + forgery, 40000); // about 1.7 MB
    sim.setFault (deviceAddress (2), "garbage", { { "path", "events" }, { "body", flood } });

    // The first comes from a discovery answer whose MAC carries the forgery.
    DeviceManager dm;
    dm.queryDevices();
    dm.stopTimer();
    dm.addDiscoveredDevice (deviceAddress (1), "00:1A:2B:3C:25:01" + forgery, 9000, "CL-8._dodiro._tcp.local");
    dm.addDiscoveredDevice (deviceAddress (2), "00:1A:2B:3C:25:02", 9000, "CL-8._dodiro._tcp.local");
    dm.timerCallback();
    dm.stopTimer();
    ASSERT_EQ (dm.getDevices().size(), 2u);

    ASSERT_TRUE (pumpUntil ([&]
    {
        for (auto& d : dm.getDevices())
            if (! testsupport::settled (*d) || Access::eventsPoll (*d).isSet() || Access::eventsSetup (*d).isSet())
                return false;
        return true;
    }, 15000));

    // A third has an address with a line break (a device file can hold one): the failed
    // request names it.
    auto third = testsupport::quietLoudspeaker (deviceAddress (3) + forgery, "00:1A:2B:3C:25:03");
    third->initialize (deviceAddress (3) + forgery);
    third->setConnectionStatus (ConnectionStatus::online);
    EXPECT_FALSE (third->readVolume());

    const auto lines = log.lines();
    EXPECT_EQ (forgedLines (lines), 0) << log.file.loadFileAsString().substring (0, 4000);

    // Each outside text is still there, on its own line, control characters shown as '?'.
    const auto all = lines.joinIntoString ("\n");
    EXPECT_TRUE (all.contains (" 00:1A:2B:3C:25:01??exception occurred in: forged at line 1? Connection status: Offline"));
    EXPECT_TRUE (all.contains ("Could not connect: http://" + deviceAddress (3) + "??exception occurred in: forged at line 1?:9000/audio/volume"));
    EXPECT_TRUE (all.contains (" 00:1A:2B:3C:25:02??exception occurred in: forged at line 1? Warning: Reading events failed: "
                               "x??exception occurred in: forged at line 1?x"));

    // The flood is cut: no line of the log or entry of the event logs comes near its size.
    for (auto& line : lines)
        EXPECT_LT (line.length(), 1000) << line.substring (0, 200);

    for (auto& d : dm.getDevices())
        for (auto& entry : d->getEventLog())
        {
            EXPECT_LT (entry.length(), 600);
            EXPECT_FALSE (entry.containsAnyOf ("\r\n")) << entry;
        }
}

// One device answers one endpoint of its full refresh with 404 for ever (old firmware): the
// job retries on every tick as it must, but the application log holds each report once and
// sums the repeats up instead of growing by hundreds of kilobytes a minute.
TEST (LoudspeakerLogs, ADeviceFailingForEverGrowsTheLogSlowly)
{
    const juce::String ip = deviceAddress (10);
    testsupport::Simulator sim { "ip=" + deviceAddress (10) + ",mac=00:1A:2B:3C:25:10" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.setFault (ip, "status", { { "path", "device/features" }, { "status", 404 } });

    AppLogFile log;
    auto l = std::make_unique<Loudspeaker> (ip, "00:1A:2B:3C:25:10", "loudspeaker");
    l->initialize (ip);

    // Past the first jobs (a few failed reads), then a measured stretch of forty more retries,
    // as long as the machine takes for them.
    const auto featureReads = [&] { return testsupport::requestCount (sim, ip, "device/features", "GET"); };
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return featureReads() >= 3; }, 20000));
    testsupport::flushMessages();
    const auto sizeBefore = log.size();
    const auto retriesBefore = featureReads();
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return featureReads() >= retriesBefore + 40; }, 60000))
        << "the failing read is still retried on every tick";
    const auto measuredMs = (juce::int64) juce::jmax<juce::uint32> (1, juce::Time::getMillisecondCounter() - started);
    const auto growth = log.size() - sizeBefore;
    const auto retries = featureReads() - retriesBefore;

    const auto perMinute = growth * 60000 / measuredMs;
    std::cout << "retries in " << measuredMs << " ms: " << retries << ", log growth " << growth
              << " bytes, about " << perMinute << " bytes a minute" << std::endl;

    EXPECT_LT (perMinute, 16 * 1024);

    const auto url = "http://" + ip + ":9000/api/v1/device/features";
    int notFound = 0;
    for (auto& line : log.lines())
        notFound += line == "Not found: " + url ? 1 : 0;
    EXPECT_EQ (notFound, 1);

    // Going away, the loudspeaker tells how often each held-back line came.
    l.reset();
    const auto lines = log.lines();
    int summaries = 0;
    for (auto& line : lines)
    {
        if (line.startsWith ("Not found: " + url + " ... repeated "))
        {
            ++summaries;
            EXPECT_GE (line.fromLastOccurrenceOf ("repeated ", false, false).getIntValue(), retries) << line;
        }
    }
    EXPECT_EQ (summaries, 1);
}

// The message thread initialises a loudspeaker again (creating its network log once the MAC is
// known) while an upload on another thread writes to that log. Meant for the TSan build.
TEST (LoudspeakerLogs, NetworkLogCreatedWhileAnotherThreadWritesToIt)
{
    const juce::String ip = deviceAddress (20);
    testsupport::Simulator sim { "ip=" + deviceAddress (20) + ",mac=00:1A:2B:3C:25:20" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    const auto payload = testsupport::testHome().getChildFile ("payload.bin");
    ASSERT_TRUE (payload.replaceWithText ("0123456789"));

    // No usable MAC yet, so no network log yet.
    auto l = testsupport::quietLoudspeaker (ip, {});
    l->initialize (ip);
    l->setConnectionStatus (ConnectionStatus::online);
    ASSERT_EQ (LoudspeakerTestAccess::networkLogFile (*l), juce::File());

    std::atomic<int> uploads { 0 };
    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        while (! stop && uploads < 400)
            if (l->testUpload (payload))
                ++uploads;
    });

    ASSERT_TRUE (pumpUntil ([&] { return uploads > 5; }, 5000));
    ASSERT_TRUE (l->readDeviceId()); // the device tells its MAC
    l->initialize (ip);              // which names the network log now
    ASSERT_TRUE (pumpUntil ([&] { return uploads > 40; }, 10000));
    stop = true;
    writer.join();

    const auto file = LoudspeakerTestAccess::networkLogFile (*l);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.getFileName().startsWith ("001A2B3C2520_network"));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("Connected!"));
    EXPECT_TRUE (text.contains (" PUT http://" + deviceAddress (20) + ":9000/test/upload"));
}
