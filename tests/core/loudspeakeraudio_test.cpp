// Audio endpoints of the loudspeaker (volume, inputs, delay, sensitivity, room filters) against
// the simulated loudspeaker.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/loudspeaker.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <thread>

using testsupport::deviceAddress;

namespace
{

    juce::var parse (const juce::String& text)
    {
        return juce::JSON::parse (text);
    }

    using testsupport::object;

    // The devices of this file are plain loudspeakers at their bare address.
    struct Fixture : testsupport::LoudspeakerFixture
    {
        explicit Fixture (const juce::String& address) : LoudspeakerFixture (address, "02:00:7f:00:03:02", address) {}
    };

    constexpr auto doc = &Fixture::doc;
    constexpr auto status = &Fixture::status;
    constexpr auto garbage = &Fixture::garbage;
}

//==================================================================================================
TEST (LoudspeakerAudio, VolumeReplies)
{
    Fixture f (deviceAddress (2));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    struct Case
    {
        const char* what;
        Fixture::Reply reply;
        bool ok;
        float level;
        bool mute;
        bool levelKnown;   // only a number read as the level counts
        const char* event; // newest event afterwards, "" for none of the reader's own
    };

    // Primed with level -7.5 and mute on before each case, so "unchanged" shows.
    const Case cases[] = {
        { "normal",            doc (object ({ { "level", -20.04 }, { "mute", true } })), true, -20.0f, true, true, "" },
        { "half up",           doc (object ({ { "level", 3.25 }, { "mute", false } })),  true, 3.3f, false, true, "" },
        { "half away from 0",  doc (object ({ { "level", -20.25 } })),                   true, -20.3f, false, true, "" },
        { "missing members",   doc (object ({})),                                        true, 0.0f, false, false, "" },
        { "text members",      doc (object ({ { "level", "-6.54dB" }, { "mute", "1" } })), true, -6.5f, true, false, "" },
        { "integer level",     doc (object ({ { "level", -12 }, { "mute", 0 } })),       true, -12.0f, false, true, "" },
        { "array reply",       garbage ("[1, 2]"),                                       true, 0.0f, false, false, "" },
        { "not JSON",          garbage ("<html>busy</html>"),                            false, -7.5f, true, true, "Error: Reading volume failed..." },
        { "empty body",        garbage (""),                                             false, -7.5f, true, true, "Error: Reading volume failed..." },
        { "status 500",        status (500),                                             false, -7.5f, true, true, "Error: Reading volume failed..." },
        { "status 404",        status (404),                                             false, -7.5f, true, true, "Error: Reading volume failed..." },
        { "level out of range", garbage ("{\"level\": 1e999}"),                         true, std::numeric_limits<float>::infinity(), false, false, "" },
        { "null level",        doc (object ({ { "level", juce::var() } })),             true, 0.0f, false, false, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        f.arrange ("audio/volume", doc (object ({ { "level", -7.5 }, { "mute", true } })));
        ASSERT_TRUE (f.ls->readVolume());

        f.arrange ("audio/volume", c.reply);
        const auto eventsBefore = f.ls->getEventLog().size();
        EXPECT_EQ (f.ls->readVolume(), c.ok);

        const auto a = f.ls->getAcousticSettings();
        EXPECT_FLOAT_EQ (a.level, c.level);
        EXPECT_EQ (a.mute, c.mute);
        EXPECT_EQ (a.levelKnown, c.levelKnown);

        EXPECT_EQ (f.eventSince (eventsBefore), c.event);
        EXPECT_EQ (f.ls->getStatus().errorSeverity, juce::String (c.event).isEmpty() ? Severity::none : Severity::error);
    }

    // A reader called while the device is not online sends nothing, and reports nothing: the
    // loudspeaker refused the request itself.
    f.reset();
    f.ls->setConnectionStatus (ConnectionStatus::offline);
    EXPECT_FALSE (f.ls->readVolume());
    EXPECT_EQ (f.newestEvent(), "Connection status: Offline");
    EXPECT_EQ (f.ls->getStatus().errorSeverity, Severity::none);
    EXPECT_EQ (f.sim.requestLog (f.ip).size(), 0);
}

TEST (LoudspeakerAudio, VolumeWrite)
{
    Fixture f (deviceAddress (3));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    testsupport::ChangeCounter changes (f.ls->stateChanges());

    // Other values than held: sent, stored, one change message.
    ASSERT_TRUE (f.ls->writeVolume (-12.5f, true));
    const auto put = f.lastPut ("audio/volume");
    EXPECT_EQ (put["path"].toString(), "/audio/volume");
    EXPECT_EQ (put["body"].toString(), "{\r\n  \"level\": -12.5,\r\n  \"mute\": true\r\n}");
    EXPECT_EQ (put["headers"]["Content-Type"].toString(), "application/json");
    EXPECT_EQ ((double) f.sim.state (f.ip, "audio/volume")["level"], -12.5);
    EXPECT_EQ (f.ls->getAcousticSettings().level, -12.5f);
    EXPECT_TRUE (f.ls->getAcousticSettings().mute);
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (changes.count(), 1);

    // The values held already: no change message.
    ASSERT_TRUE (f.ls->writeVolume (-12.5f, true));
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (changes.count(), 1);

    // An integral level is written with one decimal.
    ASSERT_TRUE (f.ls->writeVolume (-20.0f, false));
    EXPECT_EQ (parse (f.lastPut ("audio/volume")["body"])["level"].toString(), "-20.0");
    EXPECT_TRUE (f.lastPut ("audio/volume")["body"].toString().contains ("-20.0,"));

    // Refused by the device: false, nothing stored, only the request layer's report.
    f.sim.setFault (f.ip, "status", { { "path", "audio/volume" }, { "status", 404 } });
    EXPECT_FALSE (f.ls->writeVolume (-3.0f, false));
    EXPECT_EQ (f.ls->getAcousticSettings().level, -20.0f);
    EXPECT_TRUE (f.newestEvent().startsWith ("Error: Not found: "));
}

// A volume write always carries a level: until the level is known (read from the device, or
// given by the application) a mute alone is neither stored nor sent; once it is, the write-back
// job sends the mute with that level.
TEST (LoudspeakerAudio, MuteAloneWaitsForAKnownLevel)
{
    Fixture f (deviceAddress (12));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    auto sentByTheJob = [&] (int puts)
    {
        return testsupport::sendWhatIsMarked ({ f.ls.get() }) && f.putCount ("audio/volume") == puts;
    };

    // Until a read brings the level, a mute alone is neither stored nor sent; the read sends the
    // latest one with the level it brought.
    struct Unknown { const char* what; std::function<void()> before; };
    const Unknown unknown[] = {
        { "nothing read yet",  [] {} },
        { "the read failed",   [&] { f.arrange ("audio/volume", status (500)); EXPECT_FALSE (f.ls->readVolume()); } },
        { "no level in reply", [&] { f.arrange ("audio/volume", doc (object ({ { "mute", false } }))); EXPECT_TRUE (f.ls->readVolume()); } },
        { "read before the device came back",
                               [&] { f.arrange ("audio/volume", doc (object ({ { "level", -20.0 }, { "mute", false } })));
                                     ASSERT_TRUE (f.ls->readVolume());
                                     f.ls->initialize (f.ip);
                                     f.ls->setConnectionStatus (ConnectionStatus::online); } },
    };

    for (auto& u : unknown)
    {
        SCOPED_TRACE (u.what);
        f.reset();
        ASSERT_TRUE (f.ls->readZone()); // as a device in a zone has it; a mute waits for that zone
        u.before();

        EXPECT_FALSE (f.ls->getAcousticSettings().levelKnown);
        EXPECT_EQ (f.ls->setMute (false), Loudspeaker::ZoneChoice::waitsForLevel);
        EXPECT_EQ (f.ls->setMute (true), Loudspeaker::ZoneChoice::waitsForLevel);
        EXPECT_TRUE (f.ls->getAcousticSettings().mute) << "the window shows the latest choice";
        // A job's refresh cannot read the level either: nothing goes out.
        f.sim.setFault (f.ip, "status", { { "path", "audio/volume" }, { "method", "GET" }, { "status", 500 } });
        EXPECT_TRUE (sentByTheJob (0)) << "nothing marked";

        f.arrange ("audio/volume", doc (object ({ { "level", -35.0 }, { "mute", false } })));
        ASSERT_TRUE (f.ls->readVolume());
        ASSERT_TRUE (sentByTheJob (1));
        const auto body = parse (testsupport::firstRequest (f.sim, f.ip, "audio/volume", "PUT")["body"]);
        EXPECT_DOUBLE_EQ ((double) body["level"], -35.0);
        EXPECT_TRUE ((bool) body["mute"]) << "the latest mute";
    }

    // A device that left its zone before its level was read does not take that zone's mute.
    f.reset();
    f.arrange ("network/zone", doc (object ({ { "zone", 5 }, { "name", "Lobby" } })));
    ASSERT_TRUE (f.ls->readZone());
    EXPECT_EQ (f.ls->setMute (true), Loudspeaker::ZoneChoice::waitsForLevel);
    f.arrange ("network/zone", doc (object ({ { "zone", 7 }, { "name", "Annex" } })));
    ASSERT_TRUE (f.ls->readZone());
    f.arrange ("audio/volume", doc (object ({ { "level", -35.0 }, { "mute", false } })));
    ASSERT_TRUE (f.ls->readVolume());
    EXPECT_TRUE (sentByTheJob (0)) << "moved to another zone";
    EXPECT_FALSE (f.ls->getAcousticSettings().mute);

    struct Case { const char* what; std::function<void()> learn; double level; };
    const Case cases[] = {
        { "read from the device", [&] { f.arrange ("audio/volume", doc (object ({ { "level", -125.0 }, { "mute", false } })));
                                        ASSERT_TRUE (f.ls->readVolume()); }, -125.0 },
        { "given by the application", [&] { f.ls->setVolume (false, -30.0f); }, -30.0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        c.learn();
        EXPECT_TRUE (f.ls->getAcousticSettings().levelKnown);

        int puts = f.putCount ("audio/volume");
        for (bool mute : { true, false })
        {
            ASSERT_EQ (f.ls->setMute (mute), Loudspeaker::ZoneChoice::taken);
            ASSERT_TRUE (sentByTheJob (++puts));
            const auto body = parse (f.lastPut ("audio/volume")["body"]);
            EXPECT_DOUBLE_EQ ((double) body["level"], c.level);
            EXPECT_EQ ((bool) body["mute"], mute);
            EXPECT_DOUBLE_EQ ((double) f.sim.state (f.ip, "audio/volume")["level"], c.level);
        }
    }
}

// A volume write that was not sent when the device is initialised again (it went away and was
// found again): a mute alone never carries the level read before it went, and the zone's latest
// mute is what the device ends with; a level chosen for the zone still goes, with that mute.
TEST (LoudspeakerAudio, UnsentVolumeWriteMeetsTheDeviceAgain)
{
    Fixture f (deviceAddress (13));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    struct Case
    {
        const char* what;
        std::function<void()> whileOnline;  // what the zone marks, not sent before the device goes
        std::function<void()> whileAway;
        bool mutedAtReturn;                 // the device comes back at -12 dB with this mute
        std::optional<double> levelSent;    // the one volume write after its return, if any
        bool muteSent;
    };

    const Case cases[] = {
        { "mute alone, the device already muted",  [&] { ASSERT_EQ (f.ls->setMute (true), Loudspeaker::ZoneChoice::taken); }, [] {},
                                                   true, std::nullopt, false },
        { "mute alone, the device unmuted",        [&] { ASSERT_EQ (f.ls->setMute (true), Loudspeaker::ZoneChoice::taken); }, [] {},
                                                   false, -12.0, true },
        { "mute alone, then unmute while away",    [&] { ASSERT_EQ (f.ls->setMute (true), Loudspeaker::ZoneChoice::taken); },
                                                   [&] { EXPECT_EQ (f.ls->setMute (false), Loudspeaker::ZoneChoice::waitsForLevel); },
                                                   true, -12.0, false },
        { "zone level, then mute while away",      [&] { ASSERT_EQ (f.ls->setVolume (false, -30.0f), Loudspeaker::ZoneChoice::taken); },
                                                   [&] { EXPECT_EQ (f.ls->setMute (true), Loudspeaker::ZoneChoice::taken) << "it goes with the chosen level"; },
                                                   false, -30.0, true },
        { "zone level, nothing while away",        [&] { ASSERT_EQ (f.ls->setVolume (true, -30.0f), Loudspeaker::ZoneChoice::taken); }, [] {},
                                                   false, -30.0, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        f.arrange ("audio/volume", doc (object ({ { "level", -20.0 }, { "mute", false } })));
        ASSERT_TRUE (f.ls->readZone());
        ASSERT_TRUE (f.ls->readVolume());

        c.whileOnline();
        f.ls->setConnectionStatus (ConnectionStatus::offline);
        c.whileAway();

        // Back at another level, and found again.
        f.arrange ("audio/volume", doc (object ({ { "level", -12.0 }, { "mute", c.mutedAtReturn } })));
        f.ls->initialize (f.ip);
        for (int job = 0; job < 3; ++job)
            ASSERT_TRUE (testsupport::sendWhatIsMarked ({ f.ls.get() }));
        EXPECT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::online);

        const auto bodies = testsupport::putBodies (f.sim, f.ip, "audio/volume");
        EXPECT_EQ (bodies.size(), c.levelSent.has_value() ? 1 : 0);
        if (c.levelSent.has_value() && ! bodies.isEmpty())
        {
            EXPECT_DOUBLE_EQ ((double) bodies[0]["level"], *c.levelSent);
            EXPECT_EQ ((bool) bodies[0]["mute"], c.muteSent);
        }

        const auto atDevice = f.sim.state (f.ip, "audio/volume");
        EXPECT_DOUBLE_EQ ((double) atDevice["level"], c.levelSent.value_or (-12.0));
        EXPECT_EQ ((bool) atDevice["mute"], c.levelSent.has_value() ? c.muteSent : c.mutedAtReturn);
        EXPECT_TRUE (f.ls->getAcousticSettings().levelKnown);
    }
}

//==================================================================================================
TEST (LoudspeakerAudio, InputsWriteBodies)
{
    Fixture f (deviceAddress (4));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    struct Case
    {
        const char* mode;
        bool first, second;
        juce::StringArray sent;
    };

    const Case cases[] = {
        { "ANALOG",   true,  true,  { "SUM" } },
        { "DIGITAL",  true,  true,  { "D1A", "D1B" } },
        { "DIGITAL",  false, true,  { "D1B" } },
        { "AUTO",     true,  true,  { "SUM", "D1A", "D1B" } },
        { "MIX",      true,  false, { "SUM", "D1A" } },
        { "AOIP",     false, false, {} },
        { "AOIP",     true,  false, { "D1A" } },
        { "NO_INPUT", true,  true,  { "SUM" } },
        { "analog",   true,  true,  {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode) + " " + (c.first ? "1" : "0") + (c.second ? "1" : "0"));
        std::array<bool, 8> flags {};
        flags[0] = c.first;
        flags[1] = c.second;
        flags[5] = true; // carried along, never sent

        ASSERT_TRUE (f.ls->writeInputs (c.mode, flags));

        const auto body = parse (f.lastPut ("audio/inputs")["body"]);
        auto* members = body.getDynamicObject();
        ASSERT_NE (members, nullptr);
        ASSERT_EQ (members->getProperties().size(), 2);
        EXPECT_EQ (members->getProperties().getName (0).toString(), "main");
        EXPECT_EQ (members->getProperties().getName (1).toString(), "lfe");
        EXPECT_EQ (body["main"]["mode"].toString(), c.mode);

        juce::StringArray sent;
        ASSERT_TRUE (body["main"]["input"].isArray());
        for (auto& v : *body["main"]["input"].getArray())
            sent.add (v.toString());
        EXPECT_EQ (sent, c.sent);

        EXPECT_EQ (body["lfe"]["mode"].toString(), "ANALOG");
        EXPECT_EQ (juce::JSON::toString (body["lfe"]["input"], true), "[\"LFE\"]");

        // Success stores the mode, and all eight flags take the first one's value.
        const auto a = f.ls->getAcousticSettings();
        EXPECT_EQ (a.inputMode, c.mode);
        for (auto flag : a.inputFlags)
            EXPECT_EQ (flag, c.first);
    }

    // The whole body, byte for byte.
    ASSERT_TRUE (f.ls->writeInputs ("MIX", { true, false }));
    EXPECT_EQ (f.lastPut ("audio/inputs")["body"].toString(),
               juce::String ("{\r\n  \"main\": {\r\n    \"mode\": \"MIX\",\r\n    \"input\": [\r\n      \"SUM\",\r\n"
                             "      \"D1A\"\r\n    ]\r\n  },\r\n  \"lfe\": {\r\n    \"mode\": \"ANALOG\",\r\n"
                             "    \"input\": [\r\n      \"LFE\"\r\n    ]\r\n  }\r\n}"));

    // Failure: reported, followed by a change message; nothing stored.
    testsupport::ChangeCounter changes (f.ls->stateChanges());
    f.sim.setFault (f.ip, "status", { { "path", "audio/inputs" }, { "status", 500 } });
    EXPECT_FALSE (f.ls->writeInputs ("ANALOG", {}));
    EXPECT_EQ (f.newestEvent(), "Error: Setting inputs failed!");
    EXPECT_EQ (f.ls->getAcousticSettings().inputMode, "MIX");
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_GE (changes.count(), 1); // pending change messages are delivered as one
}

TEST (LoudspeakerAudio, InputsSetterAndReplies)
{
    Fixture f (deviceAddress (5));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    EXPECT_TRUE (f.ls->setInputs ("DIGITAL", true));
    EXPECT_EQ (f.ls->getAcousticSettings().inputMode, "DIGITAL");
    for (auto flag : f.ls->getAcousticSettings().inputFlags)
        EXPECT_TRUE (flag);

    f.ls->setInputs ("NO_INPUT", false);
    for (auto flag : f.ls->getAcousticSettings().inputFlags)
        EXPECT_FALSE (flag);

    // Marked for the job, which sends the newer of the two.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ f.ls.get() }));
    ASSERT_EQ (f.putCount ("audio/inputs"), 1);
    EXPECT_EQ (parse (f.lastPut ("audio/inputs")["body"])["main"]["mode"].toString(), "NO_INPUT");

    struct Case
    {
        const char* what;
        Fixture::Reply reply;
        bool ok;
        const char* mode;
        std::array<bool, 8> flags;
        const char* event;
    };

    // Primed with "AUTO" and ["SUM", "D1A"]: flag one set, the others clear.
    const std::array<bool, 8> primed { true };
    const auto inputs = [] (juce::var mainObject) { return doc (object ({ { "main", mainObject } })); };

    const Case cases[] = {
        { "D1B only",       inputs (object ({ { "mode", "DIGITAL" }, { "input", juce::Array<juce::var> { "SUM", "D1B" } } })),
                            true, "DIGITAL", { false, true }, "" },
        { "both",           inputs (object ({ { "mode", "AOIP" }, { "input", juce::Array<juce::var> { "D1B", "D1A" } } })),
                            true, "AOIP", { true, true }, "" },
        { "empty input",    inputs (object ({ { "mode", "MIX" }, { "input", juce::Array<juce::var>() } })),
                            true, "MIX", primed, "" },
        { "input no array", inputs (object ({ { "mode", "MIX" }, { "input", "D1B" } })),
                            true, "MIX", primed, "" },
        { "no main",        doc (object ({ { "lfe", object ({}) } })), true, "", primed, "" },
        { "mode a number",  inputs (object ({ { "mode", 7 }, { "input", juce::Array<juce::var> { 1 } } })),
                            true, "7", {}, "" },
        { "not JSON",       garbage ("not json"), true, "AUTO", primed, "" },
        { "empty body",     garbage (""), false, "AUTO", primed, "Error: Reading inputs failed..." },
        { "status 500",     status (500), false, "AUTO", primed, "Error: Reading inputs failed..." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        f.arrange ("audio/inputs", inputs (object ({ { "mode", "AUTO" }, { "input", juce::Array<juce::var> { "SUM", "D1A" } } })));
        ASSERT_TRUE (f.ls->readInputs());

        f.arrange ("audio/inputs", c.reply);
        const auto eventsBefore = f.ls->getEventLog().size();
        EXPECT_EQ (f.ls->readInputs(), c.ok);

        const auto a = f.ls->getAcousticSettings();
        EXPECT_EQ (a.inputMode, c.mode);
        EXPECT_EQ (a.inputFlags, c.flags);

        EXPECT_EQ (f.eventSince (eventsBefore), c.event);
    }
}

//==================================================================================================
TEST (LoudspeakerAudio, DelayAndSensitivity)
{
    Fixture f (deviceAddress (6));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    // Writes: the body, the device's document, the stored value.
    ASSERT_TRUE (f.ls->writeDelay (2.5f));
    EXPECT_EQ (f.lastPut ("audio/delay")["body"].toString(),
               "{\r\n  \"node\": 120.0,\r\n  \"syst\": 0,\r\n  \"axis\": 0\r\n}");
    EXPECT_EQ ((double) f.sim.state (f.ip, "audio/delay")["node"], 120.0);
    EXPECT_EQ (f.ls->getAcousticSettings().delay, 2.5f);

    ASSERT_TRUE (f.ls->writeSensitivity (-4.25f));
    EXPECT_EQ (f.lastPut ("audio/sensitivity")["body"].toString(), "{\r\n  \"node\": -4.25\r\n}");
    EXPECT_EQ ((double) f.sim.state (f.ip, "audio/sensitivity")["node"], -4.25);
    EXPECT_EQ (f.ls->getAcousticSettings().sensitivity, -4.25f);

    // Round trip: what was written reads back.
    f.reset();
    ASSERT_TRUE (f.ls->readDelay());
    ASSERT_TRUE (f.ls->readSensitivity());
    EXPECT_EQ (f.ls->getAcousticSettings().delay, 2.5f);
    EXPECT_EQ (f.ls->getAcousticSettings().sensitivity, -4.25f);

    // Write failures: reported, nothing stored.
    f.sim.setFault (f.ip, "status", { { "path", "audio/delay" }, { "status", 500 }, { "count", 1 } });
    EXPECT_FALSE (f.ls->writeDelay (9.0f));
    EXPECT_EQ (f.newestEvent(), "Error: Setting delay failed!");
    EXPECT_EQ (f.ls->getAcousticSettings().delay, 2.5f);

    // A 400 says the device will not take it: named once, not sent again.
    f.sim.setFault (f.ip, "status", { { "path", "audio/sensitivity" }, { "status", 400 }, { "count", 1 } });
    EXPECT_FALSE (f.ls->writeSensitivity (1.0f));
    EXPECT_EQ (f.newestEvent(), "Error: Sensitivity refused by the device: not sent again");
    EXPECT_EQ (f.ls->getAcousticSettings().sensitivity, -4.25f);

    struct Case
    {
        const char* what;
        const char* path;
        Fixture::Reply reply;
        bool ok;
        float value;  // delay or sensitivity afterwards (primed: delay 1.0, sensitivity 3.0)
        const char* event;
    };

    const Case cases[] = {
        { "delay 96",           "audio/delay", doc (object ({ { "node", 96 }, { "syst", 5 } })), true, 2.0f, "" },
        { "delay fraction",     "audio/delay", doc (object ({ { "node", 100.8 } })), true, 100.8f / 48.0f, "" },
        { "delay missing",      "audio/delay", doc (object ({})), true, 0.0f, "" },
        { "delay text",         "audio/delay", doc (object ({ { "node", "144 samples" } })), true, 3.0f, "" },
        { "delay not JSON",     "audio/delay", garbage ("{node: 96"), false, 1.0f, "Error: Reading delay failed..." },
        { "delay empty",        "audio/delay", garbage (""), false, 1.0f, "Error: Reading delay failed..." },
        { "delay 503",          "audio/delay", status (503), false, 1.0f, "Error: Reading delay failed..." },
        { "sensitivity normal", "audio/sensitivity", doc (object ({ { "node", -6.5 } })), true, -6.5f, "" },
        { "sensitivity bool",   "audio/sensitivity", doc (object ({ { "node", true } })), true, 1.0f, "" },
        { "sensitivity missing","audio/sensitivity", doc (object ({ { "other", 2 } })), true, 0.0f, "" },
        { "sensitivity garbage","audio/sensitivity", garbage ("\x01\x02"), false, 3.0f, "Error: Reading sensitivity failed..." },
        { "sensitivity 404",    "audio/sensitivity", status (404), false, 3.0f, "Error: Reading sensitivity failed..." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        f.arrange ("audio/delay", doc (object ({ { "node", 48.0 }, { "syst", 0 }, { "axis", 0 } })));
        f.arrange ("audio/sensitivity", doc (object ({ { "node", 3.0 } })));
        ASSERT_TRUE (f.ls->readDelay());
        ASSERT_TRUE (f.ls->readSensitivity());

        f.arrange (c.path, c.reply);
        const bool isDelay = juce::String (c.path) == "audio/delay";
        EXPECT_EQ (isDelay ? f.ls->readDelay() : f.ls->readSensitivity(), c.ok);

        const auto a = f.ls->getAcousticSettings();
        EXPECT_FLOAT_EQ (isDelay ? a.delay : a.sensitivity, c.value);
        EXPECT_FLOAT_EQ (isDelay ? a.sensitivity : a.delay, isDelay ? 3.0f : 1.0f);

        if (juce::String (c.event).isNotEmpty())
            EXPECT_EQ (f.newestEvent(), c.event);
        else
            EXPECT_EQ (f.ls->getStatus().errorSeverity, Severity::none);
    }
}

//==================================================================================================
TEST (LoudspeakerAudio, RoomFilterReplies)
{
    Fixture f (deviceAddress (7));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    const auto element = [] (juce::var x, double fc, const char* type)
    {
        return testsupport::filterElement (x, "USER", type, fc, -2.5, 0.7, juce::Array<juce::var> { 0.5, 0.1, 0.2, 0.3, 0.4 });
    };

    const auto sosOf = [] (juce::Array<juce::var> elements) { return doc (object ({ { "sos", elements } })); };

    // 25 elements, x counting 0 to 19 and again 0 to 4: each slot takes the element at its own
    // position over the later one that names it too.
    juce::Array<juce::var> many;
    std::map<int, double> ownPositions;
    for (int i = 0; i < 25; ++i)
    {
        many.add (element (i % 20, 100.0 + i, "LPS"));
        if (i < 20)
            ownPositions[i] = 100.0 + i;
    }

    struct Case
    {
        const char* what;
        Fixture::Reply reply;
        bool ok;
        std::map<int, double> slots; // slot -> fc after; when ok the others hold no record
        Severity severity;
        const char* event;
        bool emptied = false; // failed, yet no slot keeps what it held
    };

    // The reply's order is a detail of the wire: elements go to the slot their x names.
    const Case cases[] = {
        { "three",          sosOf ({ element (0, 500.0, "NOTCH"), element (1, 600.0, "HP"), element (2, 700.0, "LP") }),
                            true, { { 0, 500.0 }, { 1, 600.0 }, { 2, 700.0 } }, Severity::none, "" },
        { "away from their position", sosOf ({ element (5, 500.0, "NOTCH"), element (6, 600.0, "HP"), element (7, 700.0, "LP") }),
                            true, { { 5, 500.0 }, { 6, 600.0 }, { 7, 700.0 } }, Severity::none, "" },
        { "reverse order",  sosOf ({ element (2, 700.0, "LP"), element (1, 600.0, "HP"), element (0, 500.0, "NOTCH") }),
                            true, { { 0, 500.0 }, { 1, 600.0 }, { 2, 700.0 } }, Severity::none, "" },
        { "more than 20",   sosOf (many), true, ownPositions, Severity::none, "" },
        { "x out of range", sosOf ({ element (25, 500.0, "NOTCH"), element (-1, 600.0, "HP"), element (3, 700.0, "LP") }),
                            true, { { 3, 700.0 } }, Severity::none, "" },
        { "x as text",      sosOf ({ element ("4", 800.0, "NOTCH") }), true, { { 4, 800.0 } }, Severity::none, "" },
        // Only a whole number names a slot: -0.5 is not slot 0.
        { "x not whole",    sosOf ({ element (-0.5, 500.0, "NOTCH"), element (4.5, 600.0, "HP"), element ("2.5", 650.0, "HP"),
                                     element (3.0, 700.0, "LP") }),
                            true, { { 3, 700.0 } }, Severity::none, "" },
        // The device says it holds no filters: a report, every slot off, and still said once.
        { "empty sos",      sosOf ({}), true, {}, Severity::error, "Error: There are no room filters set..." },
        { "no sos",         doc (object ({ { "name", "roomUser" } })), false, {}, Severity::error, "Error: There are no room filters set..." },
        { "sos no array",   doc (object ({ { "sos", "none" } })), false, {}, Severity::error, "Error: There are no room filters set..." },
        { "not JSON",       garbage ("sos=[]"), false, {}, Severity::warning, "Warning: Reading room filters failed..." },
        { "empty body",     garbage (""), false, {}, Severity::warning, "Warning: Reading room filters failed..." },
        { "status 500",     status (500), false, {}, Severity::warning, "Warning: Reading room filters failed..." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();

        // Every slot primed by a reply with a recognisable frequency.
        juce::Array<juce::var> twenty;
        for (int i = 0; i < 20; ++i)
            twenty.add (element (i, 10000.0 + i, "NOTCH"));
        f.arrange ("audio/filters/roomUser", sosOf (twenty));
        ASSERT_TRUE (f.ls->readRoomFilters());

        f.arrange ("audio/filters/roomUser", c.reply);
        EXPECT_EQ (f.ls->readRoomFilters(), c.ok);

        const auto filters = f.ls->getAcousticSettings().filters;
        for (int i = 0; i < 20; ++i)
        {
            SCOPED_TRACE (i);
            const auto& slot = filters[(size_t) i];
            const auto expected = c.slots.find (i);
            const Filter fresh;

            EXPECT_FALSE (slot.changed);
            EXPECT_EQ (slot.x, i);

            if (! c.ok && ! c.emptied)
            {
                EXPECT_EQ (slot.fc, 10000.0 + i) << "a failed read changes nothing";
                continue;
            }

            // A slot the reply does not list holds no record: a new one, shown as none.
            EXPECT_EQ (f.ls->getSlotFilter (i).has_value(), expected != c.slots.end());

            if (expected == c.slots.end())
            {
                EXPECT_EQ (slot.fc, fresh.fc);
                EXPECT_EQ (slot.g, fresh.g);
                continue;
            }

            EXPECT_EQ (slot.fc, expected->second);
            EXPECT_EQ (slot.g, -2.5);
            EXPECT_EQ (slot.q, 0.7);
            EXPECT_EQ (slot.owner, "USER");
            // A read record has the coefficients of a new one.
            EXPECT_EQ (slot.b0, fresh.b0);
            EXPECT_EQ (slot.a1, fresh.a1);
        }

        EXPECT_EQ (f.ls->getStatus().errorSeverity, c.severity);
        if (juce::String (c.event).isNotEmpty())
        {
            EXPECT_EQ (f.newestEvent(), c.event);
        }
    }
}

// The device's record of each slot, wherever its reply put it: none where nothing it sent or the
// user set names the slot, the newest reply's where replies differ, and an edit still to be
// written over any reply.
TEST (LoudspeakerAudio, EachFilterSlotHasTheDevicesNewestRecord)
{
    Fixture f (deviceAddress (14));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    const auto element = [] (int x, double fc)
    {
        return testsupport::filterElement (x, "DEVICE", "NOTCH", fc, -1.0, 2.0);
    };

    auto read = [&] (juce::Array<juce::var> elements)
    {
        f.arrange ("audio/filters/roomUser", doc (object ({ { "sos", elements } })));
        ASSERT_TRUE (f.ls->readRoomFilters());
    };

    juce::Array<juce::var> inOrder;
    std::map<int, double> inOrderShown;
    for (int i = 0; i < 20; ++i)
    {
        inOrder.add (element (i, 1000.0 + i));
        inOrderShown[i] = 1000.0 + i;
    }

    struct Case
    {
        const char* what;
        std::function<void()> steps;
        std::map<int, double> shown; // slot -> frequency of its record; the others have none
    };

    const Case cases[] = {
        { "nothing read",                [] {}, {} },
        { "one record away from its slot", [&] { read ({ element (5, 100.0) }); }, { { 5, 100.0 } } },
        // The device holds what its newest reply lists, and nothing else.
        { "a shorter reply after a full one",
          [&] { read (inOrder); read ({ element (5, 555.0), element (6, 666.0) }); },
          { { 5, 555.0 }, { 6, 666.0 } } },
        { "reverse order",
          [&] { juce::Array<juce::var> reversed;
                for (int i = 19; i >= 0; --i)
                    reversed.add (element (i, 1000.0 + i));
                read (reversed); },
          inOrderShown },
        { "a slot named twice, once in its place",
          [&] { read ({ element (3, 300.0), element (2, 200.0), element (4, 400.0), element (3, 333.0) }); },
          { { 2, 200.0 }, { 3, 333.0 }, { 4, 400.0 } } },
        { "a slot named twice, both elsewhere",
          [&] { read ({ element (7, 700.0), element (7, 777.0) }); }, { { 7, 777.0 } } },
        { "an edit still to be written, then a reply",
          [&] { read ({ element (5, 100.0) });
                Filter edit;
                edit.x = 5;
                edit.fc = 250.0;
                ASSERT_TRUE (f.ls->setRoomFilter (edit));
                read ({ element (5, 100.0) }); },
          { { 5, 250.0 } } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        c.steps();

        for (int slot = -1; slot <= 20; ++slot)
        {
            SCOPED_TRACE (slot);
            const auto record = f.ls->getSlotFilter (slot);
            const auto expected = c.shown.find (slot);
            ASSERT_EQ (record.has_value(), expected != c.shown.end());
            if (record.has_value())
            {
                EXPECT_EQ (record->x, slot);
                EXPECT_EQ (record->fc, expected->second);
            }
        }
    }
}

TEST (LoudspeakerAudio, RoomFilterWrite)
{
    Fixture f (deviceAddress (8));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    Filter notch;
    notch.x = 4;
    notch.owner = "USER";
    notch.type = "NOTCH";
    notch.fc = 1000.0;
    notch.g = 6.0;
    notch.q = 1.0;
    notch.calculateCoefficients();

    // Its first job done, the loudspeaker sends the marked slot, and only that, with the next.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ f.ls.get() }));
    f.sim.clearLog();
    ASSERT_TRUE (f.ls->setRoomFilter (notch));
    EXPECT_TRUE (f.ls->getFilter (4).changed);

    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ f.ls.get() }));
    ASSERT_EQ (f.putCount ("audio/filters/roomUser"), 1);
    EXPECT_FALSE (f.ls->getFilter (4).changed);
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ f.ls.get() }));
    EXPECT_EQ (f.putCount ("audio/filters/roomUser"), 1) << "nothing left to send";

    const auto put = f.lastPut ("audio/filters/roomUser");
    EXPECT_EQ (put["path"].toString(), "/api/v1/audio/filters/roomUser") << "under the API version the device reported";
    const auto body = parse (put["body"]);
    const auto& names = body.getDynamicObject()->getProperties();
    ASSERT_EQ (names.size(), 3);
    EXPECT_EQ (names.getName (0).toString() + names.getName (1).toString() + names.getName (2).toString(), "srnamesos");
    EXPECT_EQ ((int) body["sr"], 96000);
    EXPECT_EQ (body["name"].toString(), "roomUser");
    ASSERT_EQ (body["sos"].size(), 1);

    const auto e = body["sos"][0];
    juce::StringArray order;
    for (auto& p : e.getDynamicObject()->getProperties())
        order.add (p.name.toString());
    EXPECT_EQ (order.joinIntoString (","), "x,owner,type,fc,g,q,c");
    EXPECT_EQ ((int) e["x"], 4);
    EXPECT_EQ (e["owner"].toString(), "USER");
    EXPECT_EQ (e["type"].toString(), "NOTCH");
    EXPECT_EQ ((double) e["fc"], 1000.0);
    EXPECT_EQ ((double) e["g"], 6.0);
    EXPECT_EQ ((double) e["q"], 1.0);
    ASSERT_EQ (e["c"].size(), 5);
    EXPECT_DOUBLE_EQ ((double) e["c"][0], notch.b0);
    EXPECT_DOUBLE_EQ ((double) e["c"][1], notch.b1);
    EXPECT_DOUBLE_EQ ((double) e["c"][2], notch.b2);
    EXPECT_DOUBLE_EQ ((double) e["c"][3], -notch.a1);
    EXPECT_DOUBLE_EQ ((double) e["c"][4], -notch.a2);
    EXPECT_NE (notch.a1, 0.0);

    // The device holds it now.
    const auto held = f.sim.state (f.ip, "audio/filters/roomUser")["sos"][4];
    EXPECT_EQ ((double) held["fc"], 1000.0);
    EXPECT_EQ (held["owner"].toString(), "USER");

    // A successful write becomes the device's record of slot x and clears its mark.
    Filter other = notch;
    other.fc = 2000.0;
    other.g = -3.0;
    other.q = 2.0;
    other.owner = "CAL";
    other.type = "LPS";
    other.b0 = 0.5;
    ASSERT_TRUE (f.ls->writeRoomFilter (other));
    const auto slot4 = f.ls->getFilter (4);
    EXPECT_EQ (slot4.fc, 2000.0);
    EXPECT_EQ (slot4.g, -3.0);
    EXPECT_EQ (slot4.q, 2.0);
    EXPECT_EQ (slot4.owner, "CAL");
    EXPECT_EQ (slot4.type, "LPS");
    EXPECT_EQ (slot4.b0, 0.5);
    EXPECT_FALSE (slot4.changed);

    // A refused write leaves the slot marked.
    notch.fc = 3000.0;
    f.ls->setRoomFilter (notch);
    f.sim.setFault (f.ip, "status", { { "path", "audio/filters/roomUser" }, { "status", 500 }, { "count", 1 } });
    const auto refusedBefore = f.putCount ("audio/filters/roomUser");
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ f.ls.get() }));
    ASSERT_EQ (f.putCount ("audio/filters/roomUser"), refusedBefore + 1);
    EXPECT_EQ ((int) f.lastPut ("audio/filters/roomUser")["status"], 500);
    EXPECT_TRUE (f.ls->getFilter (4).changed);
    EXPECT_EQ (f.ls->getFilter (4).fc, 3000.0);

    // A record that names no slot is neither stored nor sent.
    const auto putsBefore = f.putCount ("audio/filters/roomUser");
    for (int x : { -1, 20, 1000 })
    {
        Filter stray;
        stray.x = x;
        EXPECT_FALSE (f.ls->setRoomFilter (stray));
        EXPECT_FALSE (f.ls->writeRoomFilter (stray));
    }
    EXPECT_EQ (f.putCount ("audio/filters/roomUser"), putsBefore);

    // The next job sends the refused slot again, and only that.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ f.ls.get() }));
    ASSERT_EQ (f.putCount ("audio/filters/roomUser"), putsBefore + 1);
    const auto resent = parse (f.lastPut ("audio/filters/roomUser")["body"])["sos"];
    ASSERT_EQ (resent.size(), 1);
    EXPECT_EQ ((int) resent[0]["x"], 4);
    EXPECT_EQ ((double) resent[0]["fc"], 3000.0);
    EXPECT_FALSE (f.ls->getFilter (4).changed);
}

//==================================================================================================
// A value the user sets while the write-back job sends the previous one must survive the write
// and go out with the next job; values set between two jobs go out as the newest.
TEST (LoudspeakerAudio, NoLostUpdates)
{
    Fixture f (deviceAddress (9));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    auto& ls = *f.ls;
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls })); // its first job

    struct Case
    {
        const char* path;
        std::function<void (int)> set;        // the user's setter with a value derived from n
        std::function<bool (int)> holds;      // the record holds the value of n
        std::function<bool (int)> deviceHolds;
    };

    std::vector<Case> cases;

    cases.push_back ({ "audio/volume",
        [&] (int n) { ls.setVolume (n % 2 == 0, (float) -n); },
        [&] (int n) { const auto a = ls.getAcousticSettings(); return a.level == (float) -n && a.mute == (n % 2 == 0); },
        [&] (int n) { return (double) f.sim.state (f.ip, "audio/volume")["level"] == -n; } });

    cases.push_back ({ "audio/delay",
        [&] (int n) { ls.setDelay ((float) n); },
        [&] (int n) { return ls.getAcousticSettings().delay == (float) n; },
        [&] (int n) { return (double) f.sim.state (f.ip, "audio/delay")["node"] == n * 48.0; } });

    cases.push_back ({ "audio/sensitivity",
        [&] (int n) { ls.setSensitivity ((float) n); },
        [&] (int n) { return ls.getAcousticSettings().sensitivity == (float) n; },
        [&] (int n) { return (double) f.sim.state (f.ip, "audio/sensitivity")["node"] == n; } });

    const juce::StringArray modes { "ANALOG", "DIGITAL", "MIX", "AUTO" };
    cases.push_back ({ "audio/inputs",
        [&] (int n) { ls.setInputs (modes[n % 4], n % 2 == 1); },
        [&] (int n) { const auto a = ls.getAcousticSettings(); return a.inputMode == modes[n % 4] && a.inputFlags[0] == (n % 2 == 1); },
        [&] (int n) { return f.sim.state (f.ip, "audio/inputs")["main"]["mode"].toString() == modes[n % 4]; } });

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        f.sim.clearFaults();
        const auto putsBefore = f.putCount (c.path);

        // The user sets 1; the job sends it, and while the device holds back its answer the
        // user sets 2.
        c.set (1);
        f.sim.setFault (f.ip, "delay", { { "path", c.path }, { "method", "PUT" }, { "ms", 800 }, { "count", 1 } });
        ls.timerCallback (Loudspeaker::writeBackTimer);
        EXPECT_TRUE (f.waitForPuts (c.path, putsBefore + 1));
        c.set (2);
        ASSERT_TRUE (testsupport::drainPool());

        EXPECT_TRUE (c.deviceHolds (1));
        EXPECT_TRUE (c.holds (2)) << "the newer value was overwritten";

        // Still marked: the next job sends 2, and then nothing is left to send.
        ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls }));
        EXPECT_EQ (f.putCount (c.path), putsBefore + 2);
        EXPECT_TRUE (c.deviceHolds (2));
        EXPECT_TRUE (c.holds (2));
        ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls }));
        EXPECT_EQ (f.putCount (c.path), putsBefore + 2);

        // Two values set between jobs: the newer goes out, once.
        c.set (3);
        c.set (4);
        ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls }));
        EXPECT_EQ (f.putCount (c.path), putsBefore + 3);
        EXPECT_TRUE (c.deviceHolds (4));
        EXPECT_TRUE (c.holds (4));
    }
}

TEST (LoudspeakerAudio, NoLostFilterEdits)
{
    Fixture f (deviceAddress (10));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    auto& ls = *f.ls;
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls })); // its first job

    const auto slotsWritten = [&] (int from)
    {
        juce::Array<int> slots;
        const auto bodies = testsupport::putBodies (f.sim, f.ip, "audio/filters/roomUser");
        for (int i = from; i < bodies.size(); ++i)
            slots.add ((int) bodies[i]["sos"][0]["x"]);
        return slots;
    };

    Filter edit;
    edit.x = 7;
    edit.fc = 500.0;
    ASSERT_TRUE (ls.setRoomFilter (edit));
    edit.x = 9;
    ASSERT_TRUE (ls.setRoomFilter (edit));

    // Slot 7 is edited again while the job writes both slots.
    f.sim.setFault (f.ip, "delay", { { "path", "audio/filters/roomUser" }, { "method", "PUT" }, { "ms", 300 } });
    ls.timerCallback (Loudspeaker::writeBackTimer);
    EXPECT_TRUE (f.waitForPuts ("audio/filters/roomUser", 1));
    edit.x = 7;
    edit.fc = 800.0;
    ls.setRoomFilter (edit);
    ASSERT_TRUE (testsupport::drainPool());

    EXPECT_EQ (slotsWritten (0), juce::Array<int> ({ 7, 9 }));
    EXPECT_EQ ((double) f.sim.state (f.ip, "audio/filters/roomUser")["sos"][9]["fc"], 500.0);
    EXPECT_EQ (ls.getFilter (7).fc, 800.0);
    EXPECT_TRUE (ls.getFilter (7).changed);
    EXPECT_FALSE (ls.getFilter (9).changed);

    // The next job sends the newer edit of slot 7 only, and then nothing is left to send.
    f.sim.clearFaults();
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls }));
    EXPECT_EQ (slotsWritten (2), juce::Array<int> ({ 7 }));
    EXPECT_EQ ((double) f.sim.state (f.ip, "audio/filters/roomUser")["sos"][7]["fc"], 800.0);
    EXPECT_FALSE (ls.getFilter (7).changed);
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls }));
    EXPECT_EQ (slotsWritten (3), juce::Array<int>());
}

TEST (LoudspeakerAudio, ReadersKeepValuesWaitingToBeWritten)
{
    Fixture f (deviceAddress (11));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    auto& ls = *f.ls;

    f.arrange ("audio/volume", doc (object ({ { "level", -30.0 }, { "mute", true } })));
    f.arrange ("audio/delay", doc (object ({ { "node", 96.0 } })));
    f.arrange ("audio/sensitivity", doc (object ({ { "node", 7.0 } })));

    ls.setVolume (false, -5.0f);
    ls.setDelay (4.0f);
    ls.setSensitivity (-1.0f);
    ls.setInputs ("MIX", true);

    Filter edit;
    edit.x = 0;
    edit.fc = 321.0;
    ls.setRoomFilter (edit);

    EXPECT_TRUE (ls.readVolume());
    EXPECT_TRUE (ls.readDelay());
    EXPECT_TRUE (ls.readSensitivity());
    EXPECT_TRUE (ls.readInputs());
    EXPECT_TRUE (ls.readRoomFilters());

    const auto a = ls.getAcousticSettings();
    EXPECT_EQ (a.level, -5.0f);
    EXPECT_FALSE (a.mute);
    EXPECT_EQ (a.delay, 4.0f);
    EXPECT_EQ (a.sensitivity, -1.0f);
    EXPECT_EQ (a.inputMode, "MIX");
    EXPECT_EQ (a.filters[0].fc, 321.0);
    EXPECT_TRUE (a.filters[0].changed);
    EXPECT_EQ (a.filters[1].fc, 1000.0); // read from the device
}
