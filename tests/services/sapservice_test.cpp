// The stream announcement listener with its receive thread: announcements from the simulator's
// announcer against the sessions held, the cap, and a prompt stop. The listener binds a free
// port and the announcer sends there over loopback; the group itself is tried on a virtual
// network (root and ip netns, else that test is skipped).

#include <gtest/gtest.h>

#include "services/sapservice.h"
#include "support/netnstestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <thread>

using testsupport::pumpUntil;

namespace
{
    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return true;
    }

    juce::var announce (const testsupport::Simulator& sim, const juce::String& ip, const juce::String& kind, int port, int count = 1)
    {
        auto* body = new juce::DynamicObject();
        body->setProperty ("ip", ip);
        body->setProperty ("kind", kind);
        body->setProperty ("count", count);
        body->setProperty ("to", "127.0.0.1");
        body->setProperty ("port", port);
        return sim.control ("POST", "/sap/announce", juce::var (body));
    }
}

TEST (SapService, AnnouncementsAgainstSessionsHeld)
{
    const auto a = testsupport::deviceAddress (1), b = testsupport::deviceAddress (2);
    testsupport::Simulator sim ({ "ip=" + a + ",name=Alpha", "ip=" + b + ",name=Beta" });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    SapService sap (0);
    ASSERT_TRUE (sap.isSocketBound());
    const int port = sap.getBoundPort();

    struct Step
    {
        const char* kind;
        juce::String from;
        int count;
        juce::uint64 malformedAfter;
        juce::StringArray namesAfter;  // session names held, oldest first, after the step
    };

    const Step steps[] = {
        { "announce", a, 1, 0, { "Alpha stream 1" } },
        { "announce", a, 3, 0, { "Alpha stream 1" } },                         // repeats: one session
        { "auth",     b, 1, 0, { "Alpha stream 1", "Beta stream 1" } },
        { "notype",   a, 1, 0, { "Beta stream 1", "Alpha stream 1" } },        // the same session, heard last
        { "ipv6",     a, 1, 0, { "Beta stream 1", "Alpha stream 1", "Alpha stream 1" } }, // another origin
        { "cut",      b, 2, 2, { "Beta stream 1", "Alpha stream 1", "Alpha stream 1" } },
        { "deletion", b, 1, 2, { "Alpha stream 1", "Alpha stream 1", "" } },   // Beta's last word: deleted
    };

    juce::uint64 sent = 0;
    for (auto& s : steps)
    {
        SCOPED_TRACE (s.kind);
        EXPECT_EQ ((int) announce (sim, s.from, s.kind, port, s.count)["sent"], s.count);
        sent += (juce::uint64) s.count;
        ASSERT_TRUE (waitFor ([&] { return sap.getCounters().received >= sent; }));

        juce::StringArray names;
        for (auto& session : sap.getSessions())
            names.add (session.sessionName);
        EXPECT_EQ (names, s.namesAfter);
        EXPECT_EQ (sap.getCounters().malformed, s.malformedAfter);
    }

    const auto sessions = sap.getSessions();
    ASSERT_EQ (sessions.size(), 3u);
    EXPECT_EQ (sessions[0].originAddress, a);
    EXPECT_TRUE (sessions[0].sdpText.startsWith ("v=0\r\no=- 1 1 IN IP4 " + a));
    EXPECT_EQ (sessions[0].description.attributes, juce::StringArray ({ "rtpmap:98 L24/48000/2", "ptime:1" }));
    EXPECT_TRUE (sessions[1].originAddress.startsWith ("fd00:"));
    EXPECT_TRUE (sessions[2].deletion);
    EXPECT_EQ (sessions[2].originAddress, b);
}

TEST (SapService, ManySessionsAreCappedAndTheNewestKept)
{
    const auto a = testsupport::deviceAddress (3);
    testsupport::Simulator sim ({ a });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    SapService sap (0);
    const int port = sap.getBoundPort();
    const int total = SapService::maxSessions + 44;

    // Sent in small groups, so the socket's buffer never overflows while the listener pauses.
    int sent = 0;
    for (int i = 0; i < total; i += 25)
    {
        auto* body = new juce::DynamicObject();
        body->setProperty ("ip", a);
        body->setProperty ("kind", "many");
        body->setProperty ("count", juce::jmin (25, total - i));
        body->setProperty ("first", i + 1);
        body->setProperty ("to", "127.0.0.1");
        body->setProperty ("port", port);
        sent += (int) sim.control ("POST", "/sap/announce", juce::var (body))["sent"];
        ASSERT_TRUE (waitFor ([&] { return sap.getCounters().received >= (juce::uint64) sent; }, 20000));
    }

    const auto sessions = sap.getSessions();
    ASSERT_EQ ((int) sessions.size(), SapService::maxSessions);
    EXPECT_EQ (sessions.back().sessionName, "LS-" + a.fromFirstOccurrenceOf ("127.", false, false).fromFirstOccurrenceOf (".", false, false).replace (".", "-")
                                            + " stream " + juce::String (total));
}

TEST (SapService, StopsPromptly)
{
    auto sap = std::make_unique<SapService> (0);
    ASSERT_TRUE (sap->isThreadRunning());
    std::this_thread::sleep_for (std::chrono::milliseconds (100)); // inside its wait

    const auto started = juce::Time::getMillisecondCounter();
    sap.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 500u);
}

TEST (SapService, HearsTheGroupOnAVirtualNetwork)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for ip netns";

    // The network, the listener and the sender go in reverse order however the test ends.
    const juce::String name ("hcsap" + juce::String (::getpid() % 100000));
    testsupport::ScopedTestnet net (name, 1);
    if (! net.isUp())
        GTEST_SKIP() << "no virtual network: " << net.output();

    std::unique_ptr<SapService> sap;
    {
        testsupport::ScopedNetns inside (name + "-app");
        ASSERT_TRUE (inside.ok());
        sap = std::make_unique<SapService>();  // the real group and port, in the app's namespace
    }
    ASSERT_TRUE (sap->isSocketBound());

    // Started once it listens (a busy machine starts Python slowly), then it announces every
    // 0.2 s: the wait is for its first announcement to arrive.
    testsupport::ToolProcess sender ("tools/simloudspeaker/simloudspeaker.py",
                                     { "--control", "127.0.0.1:0", "--lifetime", "120", "--sap", "0.2",
                                       "--device", "ip=169.254.77.11,name=Gamma" },
                                     { "ip", "netns", "exec", name + "-dev" });
    ASSERT_TRUE (sender.ready()) << sender.startError();
    ASSERT_TRUE (waitFor ([&] { return ! sap->getSessions().empty(); }, 30000));
    sender.stop();

    const auto sessions = sap->getSessions();
    ASSERT_EQ (sessions.size(), 1u);
    EXPECT_EQ (sessions[0].sessionName, "Gamma stream 1");
    EXPECT_EQ (sessions[0].originAddress, "169.254.77.11");
}
