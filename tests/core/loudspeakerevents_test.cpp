// Event datagrams applied to a loudspeaker: meters, warnings, events and power changes.

#include <gtest/gtest.h>

#include "core/loudspeaker.h"
#include "support/devicestatesprint.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <cmath>

namespace
{
    // Collects the log entries added after the log held `before` entries. The log is newest first,
    // so the new entries sit at indices 0 to size − before − 1, and walking that range downward
    // yields them oldest first. With size 5 and before 3, it reads index 1, then index 0.
    juce::StringArray newEntries (const Loudspeaker& l, int before)
    {
        juce::StringArray texts;
        const auto log = l.getEventLog();

        // Newest first: the entries added since, oldest of them first, without their time.
        for (int i = log.size() - before - 1; i >= 0; --i)
        {
            // Cutting after the second colon and then after the next space drops the time together
            // with its seconds. Colons inside the text itself stay, as in "Warning: Cpu load:
            // 92%".
            const auto entry = log[i];
            // "d Mon yyyy h:mm:ss text"
            texts.add (entry.fromFirstOccurrenceOf (":", false, false).fromFirstOccurrenceOf (":", false, false)
                           .fromFirstOccurrenceOf (" ", false, false));
        }

        return texts;
    }
}

TEST (LoudspeakerEvents, Table)
{
    // One message of the stream. accepted is what parseEventMessage must return, check inspects
    // the meters and status the message leaves, and events lists the texts of the log entries it
    // must add, in order.
    struct Case
    {
        const char* name;
        const char* message;
        bool accepted;
        std::function<void (const Loudspeaker::MeterValues&, const Loudspeaker::Status&)> check;
        juce::StringArray events;
    };

    // In these cases the mean level comes from the tweeter and bass levels only, with inLevel
    // ignored: (-30 + -10) / 2 = -20, then (-40 + -10) / 2 = -25 when only the tweeter changes.
    // Warnings start above 90. Unknown or differently cased names and non-string events add
    // nothing. Events given as a plain string still clear the clip flag. After standby every level
    // reads -199, which the later "not JSON" and array cases still see. 1e300 and 1e999 both end
    // as infinity in a float.
    const Case cases[] = {
        { "levels and their mean", R"({"inLevel": -20.5, "twLevel": -30, "bsLevel": -10})", true,
          [] (auto& m, auto&) { EXPECT_EQ (m.inLevel, -20.5f); EXPECT_EQ (m.twLevel, -30.0f); EXPECT_EQ (m.bsLevel, -10.0f); EXPECT_EQ (m.meanLevel, -20.0f); }, {} },
        { "only the tweeter: mean from the old bass level", R"({"twLevel": -40})", true,
          [] (auto& m, auto&) { EXPECT_EQ (m.twLevel, -40.0f); EXPECT_EQ (m.bsLevel, -10.0f); EXPECT_EQ (m.meanLevel, -25.0f); }, {} },
        { "every other value", R"({"psuAmp": 48.5, "psuMains": 230, "potLevel": 0.5, "micLevel": -44, "nwInKbps": 1536, "cpuLoad": 12})", true,
          [] (auto& m, auto&) { EXPECT_EQ (m.psuAmp, 48.5f); EXPECT_EQ (m.psuMains, 230.0f); EXPECT_EQ (m.potLevel, 0.5f);
                                EXPECT_EQ (m.micLevel, -44.0f); EXPECT_EQ (m.nwInKbps, 1536.0f); EXPECT_EQ (m.cpuLoad, 12.0f); }, {} },
        { "exactly 90 warns of nothing", R"({"cpuT": 90, "cpuLoad": 90})", true,
          [] (auto& m, auto& s) { EXPECT_EQ (m.cpuT, 90.0f); EXPECT_EQ (s.errorSeverity, Severity::none); }, {} },
        { "hot and busy", R"({"cpuT": 90.5, "cpuLoad": 92.0})", true,
          [] (auto&, auto& s) { EXPECT_EQ (s.errorSeverity, Severity::warning); },
          { "Warning: Temperature: 90.5%", "Warning: Cpu load: 92%" } },
        { "numbers as text, other types as 0", R"({"psuAmp": "12.5", "psuMains": true, "potLevel": [1], "micLevel": null})", true,
          [] (auto& m, auto&) { EXPECT_EQ (m.psuAmp, 12.5f); EXPECT_EQ (m.psuMains, 0.0f); EXPECT_EQ (m.potLevel, 0.0f); EXPECT_EQ (m.micLevel, 0.0f); }, {} },
        { "events in order, clip twice", R"({"events": ["startup", "clip", "prot", "clip", "profile", "input", "zone", "shutdown", "ZONE", 5, {"a": 1}]})", true,
          [] (auto&, auto& s) { EXPECT_TRUE (s.clipDetected); },
          { "Device started", "Clip detected", "Protection detected", "Clip detected", "profile changed", "input changed", "zone changed", "Device shutting down" } },
        { "a message without clip clears it", R"({"events": "clip"})", true,
          [] (auto&, auto& s) { EXPECT_FALSE (s.clipDetected); }, {} },
        { "standby silences the levels", R"({"inLevel": -3, "events": ["standby"]})", true,
          [] (auto& m, auto& s) { EXPECT_EQ (s.powerState, PowerState::standby);
                                  // All six levels read -199, even though this very message set
                                  // inLevel to -3.
                                  for (auto v : { m.inLevel, m.twLevel, m.mdLevel, m.bsLevel, m.meanLevel, m.lfeLevel }) EXPECT_EQ (v, -199.0f); },
          { "standby entered..." } },
        { "sleep", R"({"events": ["issSleep"]})", true,
          [] (auto&, auto& s) { EXPECT_EQ (s.powerState, PowerState::sleep); }, { "iss sleep entered..." } },
        { "wake up", R"({"events": ["wakeup"]})", true,
          [] (auto&, auto& s) { EXPECT_EQ (s.powerState, PowerState::sleep); }, { "waking up..." } },
        { "not JSON", "inLevel=-3", false,
          [] (auto& m, auto&) { EXPECT_EQ (m.inLevel, -199.0f); }, {} },
        { "an array is no object: only the mean is recomputed", "[1, 2]", true,
          [] (auto& m, auto&) { EXPECT_EQ (m.meanLevel, -199.0f); }, {} },
        { "huge and deep", R"({"inLevel": 1e300, "twLevel": -3.4e38, "x": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})", true,
          [] (auto& m, auto&) { EXPECT_TRUE (std::isinf (m.inLevel)); EXPECT_EQ (m.twLevel, -3.4e38f); }, {} },
        { "beyond any double", R"({"inLevel": 1e999})", true,
          [] (auto& m, auto&) { EXPECT_TRUE (std::isinf (m.inLevel)); }, {} },
    };

    // The loudspeaker of a simulated device, through its first job; its ticks are the test's.
    const auto ip = testsupport::deviceAddress (1);
    // One simulated device at the test's address. The loudspeaker talks to it only when
    // sendWhatIsMarked runs its job.
    testsupport::Simulator sim { "ip=" + ip };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    auto quiet = testsupport::quietOnlineLoudspeaker (ip, "00:1A:2B:3C:4D:5E");
    auto& l = *quiet;
    // The first job runs before any case, so the refresh counts below see only the requests that a
    // case itself caused.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &l }));

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from the state the previous one left, as a device's stream would.
        const auto before = l.getEventLog().size();
        EXPECT_EQ (l.parseEventMessage (c.message), c.accepted);
        c.check (l.getMeterValues(), l.getStatus());
        EXPECT_EQ (newEntries (l, before), c.events);

        // A power change asks for a full refresh, which the next job makes; the device reports
        // the power state its events told of.
        const bool refreshes = juce::String (c.message).contains ("standby") || juce::String (c.message).contains ("issSleep")
                            || juce::String (c.message).contains ("wakeup");
        ASSERT_TRUE (sim.setState (ip, "device/pwr", testsupport::object ({ { "state", toText (l.getStatus().powerState) } })));
        // Clearing the simulator's log makes requestCount count only the requests of the job that
        // follows.
        sim.clearLog();
        ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &l }));
        // The message text decides the expectation: exactly one device/info read for a message
        // naming standby, issSleep or wakeup, and none for any other, including the rejected and
        // array messages.
        EXPECT_EQ (testsupport::requestCount (sim, ip, "device/info", "GET"), refreshes ? 1 : 0);
    }
}

// Meter listeners are told asynchronously, so the test pumps messages before it counts.
TEST (LoudspeakerEvents, MeterListenersHearOfEveryAppliedMessage)
{
    Loudspeaker l ("127.0.0.1", "00:1A:2B:3C:4D:5E", "loudspeaker");
    testsupport::ChangeCounter meters (l.meterChanges());

    l.parseEventMessage (R"({"inLevel": -3})");
    // The accepted message must bring exactly one notification within 1000 ms.
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return meters.count() == 1; }, 1000));

    l.parseEventMessage ("not json");
    // Flushing delivers anything still queued, so a notification for the rejected message would
    // show up in the count now rather than arrive later.
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (meters.count(), 1);
}
