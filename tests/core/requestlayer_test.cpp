// The request layer's handling of failed GETs: what each status leaves in the event log, the
// application log, the network log, the connection status and the failure count.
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
using Access = LoudspeakerTestAccess;

namespace
{
    juce::String getFrom (Loudspeaker& l, const juce::String& path)
    {
        return LoudspeakerTestAccess::get (l, path);
    }

    juce::String networkLogText (Loudspeaker& l)
    {
        auto* log = LoudspeakerTestAccess::networkLog (l);
        return log != nullptr ? log->getLogFile().loadFileAsString() : juce::String();
    }

    // The event-log entries newer than the given count, newest first, without their stamps.
    juce::StringArray newEvents (const Loudspeaker& l, int before)
    {
        juce::StringArray added;
        const auto log = l.getEventLog();
        for (int i = 0; i < log.size() - before; ++i)
            added.add (testsupport::eventText (log[i]));
        return added;
    }
}

TEST (RequestLayer, GetStatusTable)
{
    testsupport::CapturingLogger appLog;
    testsupport::LoudspeakerFixture f (deviceAddress (1), "00:1A:2B:3C:46:01", "ip=" + deviceAddress (1) + ",mac=00:1A:2B:3C:46:01");
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    const auto url = "http://" + deviceAddress (1) + ":9000/audio/delay";

    struct Case
    {
        const char* name;
        testsupport::LoudspeakerFixture::Reply reply;
        juce::StringArray events;       // added to the event log, newest first
        Severity severity;
        juce::String appLogLine;        // one line the application log must hold
        juce::String networkLogLine;    // text the network log must hold afterwards ("" = none added)
        bool powerMarked;               // asked to become "ACTIVE"
    };

    using R = testsupport::LoudspeakerFixture;
    const Case cases[] = {
        { "400", R::status (400), { juce::String ("Error: Bad request: ") + url }, Severity::error, juce::String ("Bad request: ") + url, {}, false },
        { "404", R::status (404), { juce::String ("Error: Not found: ") + url }, Severity::error, juce::String ("Not found: ") + url, {}, false },
        { "503", R::status (503), { juce::String ("Warning: Service unavailable: ") + url }, Severity::warning,
          juce::String ("Service unavailable: ") + url, {}, true },
        // A 200 whose body is cut short is a failed read, seen only in the two logs.
        { "200 cut short", { {}, "cut", 0, {} }, {}, Severity::none, juce::String ("Failed to GET ") + url + " , status code = 200",
          juce::String (" Failed to connect ") + url + " , status code = 200", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        f.reset();
        appLog.clear();
        if (c.reply.fault == "cut")
            f.sim.setFault (f.ip, "cut", { { "path", "audio/delay" }, { "count", 1 } });
        else
            f.arrange ("audio/delay", c.reply);

        const auto before = f.ls->getEventLog().size();
        const auto networkBefore = networkLogText (*f.ls);

        EXPECT_EQ (getFrom (*f.ls, "audio/delay"), "");

        const auto status = f.ls->getStatus();
        EXPECT_EQ (newEvents (*f.ls, before), c.events);
        EXPECT_EQ (status.errorSeverity, c.severity);
        EXPECT_EQ (status.connectionStatus, ConnectionStatus::online);
        EXPECT_EQ (appLog.count (c.appLogLine), 1) << appLog.text();
        EXPECT_EQ (appLog.countContaining ("Could not connect"), 0);
        EXPECT_EQ (Access::powerPending (*f.ls).isSet(), c.powerMarked);
        if (c.powerMarked)
        {
            EXPECT_EQ (status.powerState, PowerState::active);
        }

        const auto networkAdded = networkLogText (*f.ls).fromFirstOccurrenceOf (networkBefore, false, false);
        if (c.networkLogLine.isEmpty())
            EXPECT_EQ (networkAdded.trim(), "") << "a GET's status leaves no network-log line";
        else
            EXPECT_TRUE (networkAdded.contains (c.networkLogLine)) << networkAdded;

        // None of these counts as a connection failure: four more failures are harmless.
        f.sim.setFault (f.ip, "status", { { "path", "audio/delay" }, { "status", 500 } });
        for (int i = 0; i < 4; ++i)
            getFrom (*f.ls, "audio/delay");
        EXPECT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::online);
    }
}

TEST (RequestLayer, FifthFailedGetTurnsTheDeviceOfflineOnce)
{
    testsupport::CapturingLogger appLog;
    testsupport::LoudspeakerFixture f (deviceAddress (2), "00:1A:2B:3C:46:02", "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:46:02");
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    const juce::String url = "http://" + deviceAddress (2) + ":9000/audio/delay";

    // What comes between the third and the fourth failure, and how many more failures turn
    // the device "Offline" after it: only a whole 200 starts the count again.
    struct Case { const char* name; const char* between; int failuresToOffline; };
    const Case cases[] = {
        { "nothing", "", 2 },
        { "a whole 200", "ok", 5 },
        { "a 200 cut short", "cut", 2 },
        { "a 404", "404", 2 },
        { "a 503", "503", 2 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        f.reset();
        appLog.clear();
        f.sim.setFault (f.ip, "status", { { "path", "audio/delay" }, { "status", 500 } });

        for (int i = 0; i < 3; ++i)
            getFrom (*f.ls, "audio/delay");

        const juce::String between = c.between;
        if (between.isNotEmpty())
        {
            f.sim.clearFaults();
            if (between == "cut")
                f.sim.setFault (f.ip, "cut", { { "path", "audio/delay" } });
            else if (between != "ok")
                f.sim.setFault (f.ip, "status", { { "path", "audio/delay" }, { "status", between.getIntValue() } });

            getFrom (*f.ls, "audio/delay");
            f.sim.setFault (f.ip, "status", { { "path", "audio/delay" }, { "status", 500 } });
        }

        for (int i = 1; i < c.failuresToOffline; ++i)
        {
            getFrom (*f.ls, "audio/delay");
            ASSERT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::online) << "after failure " << i << " of " << c.failuresToOffline;
        }

        // Each failure is reported, but the same line is written to the log only once a minute.
        EXPECT_EQ (appLog.count ("Could not connect: " + url), 1);

        const auto before = f.ls->getEventLog().size();
        getFrom (*f.ls, "audio/delay");

        // One status change and one report; a GET does not repeat the status as a PUT does.
        EXPECT_EQ (newEvents (*f.ls, before), juce::StringArray ("Error: Could not connect to: " + url, "Connection status: Offline"));
        EXPECT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::offline);
        EXPECT_EQ (f.ls->getStatus().errorSeverity, Severity::error);

        // Offline, the device is no longer asked for anything but its identity.
        f.sim.clearLog();
        EXPECT_EQ (getFrom (*f.ls, "audio/delay"), "");
        EXPECT_EQ (f.sim.requestLog (f.ip).size(), 0);
    }
}
