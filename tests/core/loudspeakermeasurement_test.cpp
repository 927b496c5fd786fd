// Measurement support of the loudspeaker against the simulated loudspeaker: arming a
// recording, downloading it into a file, and the two result-file readers.

#include <gtest/gtest.h>

#include "core/loudspeaker.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
    using testsupport::deviceAddress;
    using testsupport::object;

    // Fixture bound to one simulated device, with its address given both as the device and as the
    // simulator's device fields; each test case picks its own host number, so cases never share a
    // simulated device or its request log.
    struct Fixture : testsupport::LoudspeakerFixture
    {
        explicit Fixture (int host) : LoudspeakerFixture (deviceAddress (host), "02:00:7f:00:48:02", deviceAddress (host)) {}
    };

    // Puts every scratch file in a "measurement" folder under the test home, creating the folder
    // on each call so the first use in a run needs no setup; a file of the same name is reused,
    // which lets each case overwrite the last.
    juce::File scratch (const juce::String& name)
    {
        auto folder = testsupport::testHome().getChildFile ("measurement");
        folder.createDirectory();
        return folder.getChildFile (name);
    }

    juce::File writeFile (const juce::String& name, const juce::String& text)
    {
        auto f = scratch (name);
        // With both Unicode flags off and no line-ending argument, the text is written as given,
        // so the "\r" and "\r\n" endings the cases test reach the reader unchanged.
        f.replaceWithText (text, false, false, nullptr);
        return f;
    }

    juce::File writeBytes (const juce::String& name, const std::string& bytes)
    {
        // Writes the string's bytes exactly, embedded zero bytes included, which the UTF-8 and
        // size-cap cases need and text writing would not give.
        auto f = scratch (name);
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    }

    // Seconds a call takes.
    template <typename Call>
    double secondsFor (Call&& call)
    {
        // The high-resolution counter is in milliseconds, so the difference is divided by 1000 to
        // give seconds; only the call itself is timed, not building the file before it.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        call();
        return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    // Far above what one pass over a file at the size cap takes, even under a sanitizer;
    // a pass that is quadratic in a line's length takes hours there.
    constexpr double linearReadSeconds = 20.0;

    // The device's room filter slot as it holds it.
    juce::var deviceSlot (const testsupport::Simulator& sim, const juce::String& ip, int slot)
    {
        // Reads the simulator's stored copy of the room filter, so the test sees what reached the
        // device rather than what the loudspeaker believes it sent.
        return sim.state (ip, "audio/filters/roomUser")["sos"][slot];
    }
}

//==================================================================================================
TEST (LoudspeakerMeasurement, PrepareRecording)
{
    Fixture f (2);
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    // The PUT body is parsed and printed again on one line so the comparison checks the JSON
    // content and ignores the loudspeaker's whitespace.
    EXPECT_TRUE (f.ls->prepareRecording());
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (f.lastPut ("audio/prepare")["body"].toString()), true), "{\"rec\": true}");
    // The simulator's own control endpoint confirms that the device was armed, not just that a
    // request went out.
    EXPECT_TRUE (f.sim.control ("GET", "/measurement?ip=" + f.ip)["armed"]);

    // A 500 on the prepare endpoint must turn into a false return and one error event.
    f.arrange ("audio/prepare", Fixture::status (500));
    EXPECT_FALSE (f.ls->prepareRecording());
    EXPECT_EQ (f.newestEvent(), "Error: Prepare record failed!");
}

TEST (LoudspeakerMeasurement, DownloadIsStreamedAndChecked)
{
    Fixture f (3);
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    // One file is reused for every download, so each failure case below also shows whether stale
    // content survives.
    const auto file = scratch ("meas.raw");

    // A recording of exact samples arrives byte for byte.
    f.sim.control ("POST", "/measurement", object ({ { "ip", f.ip }, { "samples", juce::Array<juce::var> { 1, -2, 32767, -32768 } } }));
    // The simulator serves the four samples as the recording; the file must then hold exactly the
    // expected bytes, compared as a whole block.
    ASSERT_TRUE (f.ls->downloadMeasurement (file));
    const unsigned char expected[] = { 0x01, 0x00, 0xfe, 0xff, 0xff, 0x7f, 0x00, 0x80 };
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    EXPECT_EQ (bytes, juce::MemoryBlock (expected, sizeof (expected)));
    // The recording GET must carry Basic authentication, like the device's other endpoints.
    EXPECT_TRUE (testsupport::lastRequest (f.sim, f.ip, "audio/meas", "GET")["headers"]["Authorization"].toString().startsWith ("Basic "));

    // Longer than the old single buffer: nothing is cut.
    f.sim.control ("POST", "/measurement", object ({ { "ip", f.ip }, { "bytes", 12000000 } }));
    ASSERT_TRUE (f.ls->downloadMeasurement (file));
    EXPECT_EQ (file.getSize(), 12000000);

    // action names a simulator fault kind and fields holds that fault's parameters; "refuse" takes
    // none.
    struct Case { const char* what; const char* action; juce::NamedValueSet fields; };
    const Case failures[] = {
        { "error status",  "status",  { { "path", "audio/meas" }, { "status", 503 } } },
        { "cut reply",     "cut",     { { "path", "audio/meas" } } },
        { "no device",     "refuse",  {} },
    };

    for (auto& c : failures)
    {
        SCOPED_TRACE (c.what);
        // Faults are cleared first so each case runs with only its own fault in place.
        f.sim.clearFaults();
        f.sim.setFault (f.ip, c.action, c.fields);
        // Prefilling with "old" makes a failed download visible: the file must exist afterwards
        // but be empty, not keep the previous content.
        file.replaceWithText ("old");

        EXPECT_FALSE (f.ls->downloadMeasurement (file));
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (file.getSize(), 0);
        EXPECT_EQ (f.newestEvent(), "Error: Measuring failed!");
    }
}

TEST (LoudspeakerMeasurement, FrequencyResponseFile)
{
    auto ls = testsupport::quietLoudspeaker (deviceAddress (4), "02:00:7f:00:48:04");

    using P = Loudspeaker::FrequencyPoint;
    struct Case { const char* what; const char* text; std::vector<P> points; };
    const Case cases[] = {
        { "header and low band", "Freq Meas Filt Corr\n20 -3.5 0 -3.5\n15 1 1 1\n", { { 20.0f, -3.5f, 0.0f, -3.5f } } },
        { "two numbers",         "1000 -6",                                           { { 1000.0f, -6.0f, 0.0f, 0.0f } } },
        { "two blanks",          "20  -3.5",                                          { { 20.0f, 0.0f, -3.5f, 0.0f } } },
        { "leading blank",       " 20 1 2 3",                                         {} },
        { "tabs, CR, extras",    "100\t1\t2\t3\t99\r200 4 5 6\r\n\r\n15.5 7 8 9",     { { 100, 1, 2, 3 }, { 200, 4, 5, 6 }, { 15.5f, 7, 8, 9 } } },
        { "quoted token",        "\"30 1\" 2 3 4\n30 \"1 2\" 3",                      { { 30, 0, 3, 0 } } },
        { "huge numbers",        "1e300 1e300 -1e300 5",                              { { INFINITY, INFINITY, -INFINITY, 5 } } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = writeFile ("response.tt", c.text);
        // A file that yields no points still reads successfully; only the point list differs.
        ASSERT_TRUE (ls->readFrequencyResponseFile (file));

        const auto r = ls->getFrequencyResponse();
        EXPECT_EQ (r.responseFile, file.getFullPathName());
        // The point array's size is an int, so the expected vector's size is cast to compare.
        ASSERT_EQ (r.points.size(), (int) c.points.size());
        for (int i = 0; i < r.points.size(); ++i)
        {
            EXPECT_EQ (r.points[i].freq, c.points[(size_t) i].freq);
            EXPECT_EQ (r.points[i].measuredDb, c.points[(size_t) i].measuredDb);
            EXPECT_EQ (r.points[i].filterDb, c.points[(size_t) i].filterDb);
            EXPECT_EQ (r.points[i].correctedDb, c.points[(size_t) i].correctedDb);
        }
    }

    // A missing file says so by name and leaves the points alone.
    ASSERT_TRUE (ls->readFrequencyResponseFile (writeFile ("kept.tt", "50 1 2 3")));
    // The capturing logger collects log lines from here on, so the count below sees only the
    // failed reads.
    testsupport::CapturingLogger log;
    EXPECT_FALSE (ls->readFrequencyResponseFile (scratch ("absent.tt")));
    // A default-constructed File is refused as well; the count below shows only the named absent
    // file was logged.
    EXPECT_FALSE (ls->readFrequencyResponseFile (juce::File()));
    EXPECT_EQ (log.count ("absent.tt does not exist"), 1);
    // Both failed reads leave the single point and the file name from kept.tt.
    EXPECT_EQ (ls->getFrequencyResponse().points.size(), 1);
    EXPECT_TRUE (ls->getFrequencyResponse().responseFile.endsWith ("kept.tt"));
}

// A result file is text only when its bytes are UTF-8 (up to a zero byte, a byte-order mark
// dropped); anything else is refused by name, whatever JUCE's own reading would guess.
TEST (LoudspeakerMeasurement, ResultFilesMustBeUtf8Text)
{
    auto ls = testsupport::quietLoudspeaker (deviceAddress (6), "02:00:7f:00:48:06");

    struct Case { const char* what; std::string bytes; bool read; int points; };
    const Case cases[] = {
        { "UTF-8 header",         "Fr\xc3\xa9q dB\n20 1 2 3",            true,  1 },
        { "byte-order mark",      "\xef\xbb\xbf" "20 1 2 3",              true,  1 },
        { "zero byte ends it",    std::string ("20 1 2 3\n\0\xff", 12),  true,  1 },
        { "Latin-1 header",       "Fr\xe9q dB\n20 1 2 3",                 false, 0 },
        { "cut character",        "20 1 2 3\n\xf0",                       false, 0 },
        { "overlong slash",       "20 1 2 3\n\xc0\xaf",                   false, 0 },
        { "surrogate",            "20 1 2 3\n\xed\xa0\x80",               false, 0 },
        { "UTF-16",               std::string ("\xff\xfe" "2\0" "0\0", 6), false, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from two known points, so a refused file shows up as those two points
        // left in place.
        ASSERT_TRUE (ls->readFrequencyResponseFile (writeFile ("before.tt", "50 1 2 3\n60 1 2 3")));

        testsupport::CapturingLogger log;
        // The file is always named response.tt so the refusal message can be counted by that name.
        EXPECT_EQ (ls->readFrequencyResponseFile (writeBytes ("response.tt", c.bytes)), c.read);
        EXPECT_EQ (log.count ("response.tt is not UTF-8 text"), c.read ? 0 : 1);
        // An accepted file replaces the points with its own; a refused one leaves the two from
        // before.
        EXPECT_EQ (ls->getFrequencyResponse().points.size(), c.read ? c.points : 2);
    }
}

// Each pass over a result file is linear in its size: lines of any shape up to the size cap
// are read in seconds, and the reading is the same as for short lines.
TEST (LoudspeakerMeasurement, LongLinesAreReadInLinearTime)
{
    auto ls = testsupport::quietLoudspeaker (deviceAddress (7), "02:00:7f:00:48:07");
    // Every length below is built from this cap, so the cases stay at or just under the limit
    // whatever its value.
    const auto cap = (size_t) Loudspeaker::maxResultFileBytes;

    struct Case { const char* what; std::string bytes; int points; };
    const Case cases[] = {
        { "64 KiB token",                std::string (65536, 'x'),                        0 },
        { "one token to the cap",        std::string (cap, 'x'),                          0 },
        { "a point, then a long token",  "20 1 2 3 " + std::string (cap - 9, 'x'),        1 },
        { "a long first token",          std::string (cap - 16, '7') + " 1 2 3\n20 1 2 3", 2 },
        { "blanks to the cap",           std::string (cap, ' '),                          0 },
        { "an open quote, then tabs",    "\"" + std::string (cap - 1, '\t'),              0 },
        { "line breaks to the cap",      std::string (cap, '\n'),                         0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = writeBytes ("long.tt", c.bytes);
        bool read = false;
        // The lambda stores the result by reference so the timing wraps only the read; the limit
        // is far above one linear pass.
        EXPECT_LT (secondsFor ([&] { read = ls->readFrequencyResponseFile (file); }), linearReadSeconds);
        EXPECT_TRUE (read);
        EXPECT_EQ (ls->getFrequencyResponse().points.size(), c.points);
    }

    // Past the cap the file is refused unread.
    testsupport::CapturingLogger log;
    // One byte past the cap is refused and logged by file name as too large.
    EXPECT_FALSE (ls->readFrequencyResponseFile (writeBytes ("huge.tt", std::string (cap + 1, 'x'))));
    EXPECT_EQ (log.count ("huge.tt is too large"), 1);
}

TEST (LoudspeakerMeasurement, CalibrationResultFile)
{
    Fixture f (5);
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    struct Case
    {
        const char* what;
        const char* text;
        // The expected values describe slot 0 only; the loop after the cases checks that slots 1
        // to 5 are unity notches.
        double fc1, g1, q1;     // notch 1 at the device (slot 0)
        float tofMs, levelDb;
    };

    const Case cases[] = {
        { "notch 1 only",  "[Notch_1_Frequency_Hz] 1000\n[Notch_1_Gain_dB] -6\n[Notch_1_Q] 4\n[Time_of_Flight_s] 0.0125\n[Level_dB] -3.5\n",
                           1000, -6, 4, 12.5f, -3.5f },
        { "lower case",    "[notch_1_frequency_hz] 500\r\n[NOTCH_1_GAIN_DB] -3\r\n[notch_1_q] 2\r\n[level_db] 1.5",
                           500, -3, 2, 0.0f, 1.5f },
        { "later wins",    "[Notch_1_Frequency_Hz] 100\n[Notch_1_Frequency_Hz] 200 extra\n[Notch_1_Q] 1\n[Notch_1_Gain_dB] -1",
                           200, -1, 1, 0.0f, 0.0f },
        { "two blanks",    "[Notch_1_Frequency_Hz]  800\n[Time_of_Flight_s]\t0.002",
                           0, 0, 0, 2.0f, 0.0f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Reset between cases so the PUT counts and the device's filter state start fresh.
        f.reset();
        ASSERT_TRUE (f.ls->readCalibrationResult (writeFile ("result.txt", c.text)));

        // All six notches go out, one request each; slots without keys are unity notches.
        EXPECT_EQ (f.putCount ("audio/filters/roomUser"), 6);
        const auto slot0 = deviceSlot (f.sim, f.ip, 0);
        EXPECT_EQ (slot0["type"].toString(), "NOTCH");
        EXPECT_DOUBLE_EQ ((double) slot0["fc"], c.fc1);
        EXPECT_DOUBLE_EQ ((double) slot0["g"], c.g1);
        EXPECT_DOUBLE_EQ ((double) slot0["q"], c.q1);

        for (int slot = 1; slot < 6; ++slot)
        {
            const auto s = deviceSlot (f.sim, f.ip, slot);
            EXPECT_EQ (s["type"].toString(), "NOTCH");
            EXPECT_EQ ((double) s["fc"], 0.0);
            // The first coefficient of each unused slot must be exactly 1.0, so the notch passes
            // audio unchanged.
            EXPECT_EQ (s["c"][0], juce::var (1.0)) << slot;
        }

        const auto r = f.ls->getFrequencyResponse();
        EXPECT_FLOAT_EQ (r.timeOfFlight, c.tofMs);
        EXPECT_FLOAT_EQ (r.levelDb, c.levelDb);
    }

    // Missing: logged by name, nothing sent.
    f.reset();
    testsupport::CapturingLogger log;
    EXPECT_FALSE (f.ls->readCalibrationResult (scratch ("none.txt")));
    EXPECT_EQ (log.count ("none.txt does not exist"), 1);
    // A missing file sends no filter request at all.
    EXPECT_EQ (f.putCount ("audio/filters/roomUser"), 0);

    // A key as long as the file may be, and a line of other keys, cost one pass.
    f.reset();
    // The key line fills almost the whole size cap without brackets; the level key after it must
    // still be found within the time limit.
    const auto longKey = std::string ((size_t) Loudspeaker::maxResultFileBytes - 40, 'k') + " 1\n[Level_dB] 4.5\n[Other] 1";
    bool read = false;
    EXPECT_LT (secondsFor ([&] { read = f.ls->readCalibrationResult (writeBytes ("long.txt", longKey)); }), linearReadSeconds);
    EXPECT_TRUE (read);
    EXPECT_FLOAT_EQ (f.ls->getFrequencyResponse().levelDb, 4.5f);

    // A notch the device refuses does not stop the others.
    f.reset();
    // A fault with count 1 refuses only the first filter PUT; the read still succeeds, all six
    // requests go out, and notch 2 lands in slot 1.
    f.sim.setFault (f.ip, "status", { { "path", "audio/filters/roomUser" }, { "status", 500 }, { "count", 1 } });
    EXPECT_TRUE (f.ls->readCalibrationResult (writeFile ("result.txt", "[Notch_2_Frequency_Hz] 300\n[Notch_2_Q] 1\n[Notch_2_Gain_dB] -2")));
    EXPECT_EQ (f.putCount ("audio/filters/roomUser"), 6);
    EXPECT_DOUBLE_EQ ((double) deviceSlot (f.sim, f.ip, 1)["fc"], 300.0);
}
