// Replies that crashed or froze the application before: bytes that are not UTF-8 and nesting
// deep enough to overflow a recursive parser's stack, from a simulated device. Each must be
// the same failed read, with the same report, as any other reply that is not JSON, and leave
// the loudspeaker working.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/loudspeaker.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"

#include <functional>

using testsupport::deviceAddress;

namespace
{
    struct Fixture : testsupport::LoudspeakerFixture
    {
        explicit Fixture (const juce::String& address) : LoudspeakerFixture (address, "02:00:7f:00:14:02", address) {}

        // The next reply of one path: the body as given, sent in the given encoding.
        void arrangeBody (const juce::String& path, const juce::String& body, const juce::String& encoding)
        {
            sim.clearFaults();
            sim.setFault (ip, "garbage", { { "path", path }, { "body", body }, { "encoding", encoding }, { "count", 1 } });
        }
    };

    juce::String repeated (const juce::String& part, int times)
    {
        juce::String out;
        out.preallocateBytes ((size_t) (part.getNumBytesAsUTF8() * (size_t) times));
        for (int i = 0; i < times; ++i)
            out += part;
        return out;
    }
}

TEST (HostileReplies, AreFailedReadsThatLeaveTheLoudspeakerWorking)
{
    Fixture f (deviceAddress (2));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    struct Reader
    {
        const char* path;
        std::function<bool (Loudspeaker&)> read;
    };

    const Reader readers[] = {
        { "device/info",            [] (Loudspeaker& l) { return l.readDeviceInfo(); } },
        { "audio/volume",           [] (Loudspeaker& l) { return l.readVolume(); } },
        { "audio/filters/roomUser", [] (Loudspeaker& l) { return l.readRoomFilters(); } },
        { "network/zone",           [] (Loudspeaker& l) { return l.readZone(); } },
        { "profile/list",           [] (Loudspeaker& l) { return l.readProfileList(); } },
    };

    struct Body
    {
        const char* what;
        juce::String text;
        const char* encoding;
    };

    // Latin-1 "°±²³" and the like: continuation bytes where no sequence started.
    const auto latin1 = juce::String::fromUTF8 ("{\"zone\": \"\xc2\xb0\xc2\xb1\xc2\xb2\xc2\xb3\"}");
    const Body bodies[] = {
        { "Latin-1 text",      latin1,                                            "latin-1" },
        { "60 KB of Latin-1",  repeated (juce::String::fromUTF8 ("\xc2\xb0\xc2\xb1\xc2\xb2\xc2\xb3"), 15000), "latin-1" },
        { "deep arrays",       repeated ("[", 100000),                            "utf-8" },
        { "deep objects",      "{\"sos\":" + repeated ("{\"a\":", 50000),         "utf-8" },
    };

    for (auto& r : readers)
    {
        SCOPED_TRACE (r.path);

        // What an ordinary reply that is not JSON makes the reader report.
        f.reset();
        f.arrangeBody (r.path, "<html>busy</html>", "utf-8");
        const bool expectedResult = r.read (*f.ls);
        const auto expectedEvent = f.ls->getEventLog().isEmpty() ? juce::String() : f.newestEvent();

        for (auto& b : bodies)
        {
            SCOPED_TRACE (b.what);
            f.reset();
            f.arrangeBody (r.path, b.text, b.encoding);

            EXPECT_EQ (r.read (*f.ls), expectedResult);
            EXPECT_EQ (f.ls->getEventLog().isEmpty() ? juce::String() : f.newestEvent(), expectedEvent);
            EXPECT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::online);

            // The device's own reply reads again.
            EXPECT_TRUE (r.read (*f.ls));
        }
    }
}
