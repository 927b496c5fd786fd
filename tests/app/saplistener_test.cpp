// The application's stream announcement listener as the real process has it: bound from the
// start, alive through a flood of announcements (malformed ones and ever new sessions) with flat
// memory, and gone with an orderly quit. The app runs on a network of its own; the flood is sent
// from inside it (nsenter).

#include <gtest/gtest.h>

#include "support/testsupport.h"

using testsupport::AppProcess;

namespace
{
    constexpr int startTimeout = 60000;
    constexpr int exitTimeout = 30000;

    // The app's network namespace holds a UDP socket on the SAP port.
    bool listensOnSapPort (int pid)
    {
        juce::StringArray lines;
        juce::File ("/proc/" + juce::String (pid) + "/net/udp").readLines (lines);
        for (auto& line : lines)
            if (line.contains (":2693 ")) // 9875
                return true;
        return false;
    }

    juce::int64 residentKiB (int pid)
    {
        juce::StringArray lines;
        juce::File ("/proc/" + juce::String (pid) + "/status").readLines (lines);
        for (auto& line : lines)
            if (line.startsWith ("VmRSS:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return -1;
    }

    // Sends announcements to 127.0.0.1:9875 inside the app's network for the given seconds:
    // every other one random bytes, the rest announcements of ever new sessions.
    bool flood (int pid, int seconds, int seed)
    {
        const juce::String script =
            "import random, socket, sys, time\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "import sap\n"
            "class C: ip = '127.0.0.1'; name = 'Flood'\n"
            "class D: config = C()\n"
            "rng = random.Random(int(sys.argv[3]))\n"
            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "end, n = time.time() + float(sys.argv[2]), int(sys.argv[3]) * 1000000\n"
            "while time.time() < end:\n"
            "    n += 1\n"
            "    kind = n % 4\n"
            "    if kind == 0: data = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 1500)))\n"
            "    elif kind == 1: data = sap.packet(D(), 'cut')\n"
            "    elif kind == 2: data = bytes([0x30, 255]) + bytes(rng.getrandbits(8) for _ in range(40))\n"
            "    else: data = sap.packet(D(), 'announce', n)\n"
            "    s.sendto(data, ('127.0.0.1', 9875))\n"
            "    if n % 20 == 0: time.sleep(0.002)\n";

        juce::StringArray args;
        if (AppProcess::isIsolated())
            args.addArray ({ "nsenter", "--target", juce::String (pid), "--net" });
        args.addArray ({ "python3", "-c", script, juce::String (CORVALI_SOURCE_DIR) + "/tools/simloudspeaker",
                         juce::String (seconds), juce::String (seed) });

        juce::ChildProcess sender;
        return sender.start (args, 0) && sender.waitForProcessToFinish ((seconds + 20) * 1000) && sender.getExitCode() == 0;
    }
}

TEST (SapListener, RunsForTheAppsLifeAndSurvivesAFloodWithFlatMemory)
{
    if (! AppProcess::isIsolated() || ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the app a private network and send into it";

    AppProcess app (testsupport::testHome().getChildFile ("flood"));
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitForLog ("Starting Corvali (version: 1.0.25)...", startTimeout)) << app.output();
    EXPECT_TRUE (listensOnSapPort (app.getPid()));

    // The first flood fills the session list to its cap; a second, longer one must not grow it.
    ASSERT_TRUE (flood (app.getPid(), 5, 1));
    const auto after1 = residentKiB (app.getPid());
    ASSERT_TRUE (flood (app.getPid(), 10, 2));
    const auto after2 = residentKiB (app.getPid());

    ASSERT_TRUE (app.isRunning()) << app.output();
    EXPECT_TRUE (listensOnSapPort (app.getPid()));
    // Room for the allocator and a sanitizer's quarantine; a list that kept every session of the
    // flood would grow without end.
    EXPECT_LT (after2 - after1, 32 * 1024) << after1 << " KiB, then " << after2 << " KiB";

    app.interrupt();
    EXPECT_EQ (app.waitForExit (exitTimeout), 0) << app.output();
    const auto log = app.logFile().loadFileAsString();
    EXPECT_TRUE (log.contains ("Shutting down...")) << log;
    EXPECT_FALSE (log.contains ("exception occurred in")) << log;
}
