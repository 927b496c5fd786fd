// Measurement support of the loudspeaker against the simulated loudspeaker: arming a
// recording, downloading it into a file, and the two result-file readers.

#include <gtest/gtest.h>

#include "core/loudspeaker.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <cmath>
#include <vector>

namespace
{
    using testsupport::deviceAddress;
    using testsupport::object;

    struct Fixture : testsupport::LoudspeakerFixture
    {
        explicit Fixture (int host) : LoudspeakerFixture (deviceAddress (host), "02:00:7f:00:48:02", deviceAddress (host)) {}
    };

    juce::File scratch (const juce::String& name)
    {
        auto folder = testsupport::testHome().getChildFile ("measurement");
        folder.createDirectory();
        return folder.getChildFile (name);
    }

    juce::File writeFile (const juce::String& name, const juce::String& text)
    {
        auto f = scratch (name);
        f.replaceWithText (text, false, false, nullptr);
        return f;
    }

    // The device's room filter slot as it holds it.
    juce::var deviceSlot (const testsupport::Simulator& sim, const juce::String& ip, int slot)
    {
        return sim.state (ip, "audio/filters/roomUser")["sos"][slot];
    }
}

//==================================================================================================
TEST (LoudspeakerMeasurement, PrepareRecording)
{
    Fixture f (2);
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    EXPECT_TRUE (f.ls->prepareRecording());
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (f.lastPut ("audio/prepare")["body"].toString()), true), "{\"rec\": true}");
    EXPECT_TRUE (f.sim.control ("GET", "/measurement?ip=" + f.ip)["armed"]);

    f.arrange ("audio/prepare", Fixture::status (500));
    EXPECT_FALSE (f.ls->prepareRecording());
    EXPECT_EQ (f.newestEvent(), "Error: Prepare record failed!");
}

TEST (LoudspeakerMeasurement, DownloadIsStreamedAndChecked)
{
    Fixture f (3);
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    const auto file = scratch ("meas.raw");

    // A recording of exact samples arrives byte for byte.
    f.sim.control ("POST", "/measurement", object ({ { "ip", f.ip }, { "samples", juce::Array<juce::var> { 1, -2, 32767, -32768 } } }));
    ASSERT_TRUE (f.ls->downloadMeasurement (file));
    const unsigned char expected[] = { 0x01, 0x00, 0xfe, 0xff, 0xff, 0x7f, 0x00, 0x80 };
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    EXPECT_EQ (bytes, juce::MemoryBlock (expected, sizeof (expected)));
    EXPECT_TRUE (testsupport::lastRequest (f.sim, f.ip, "audio/meas", "GET")["headers"]["Authorization"].toString().startsWith ("Basic "));

    // Longer than the old single buffer: nothing is cut.
    f.sim.control ("POST", "/measurement", object ({ { "ip", f.ip }, { "bytes", 12000000 } }));
    ASSERT_TRUE (f.ls->downloadMeasurement (file));
    EXPECT_EQ (file.getSize(), 12000000);

    struct Case { const char* what; const char* action; juce::NamedValueSet fields; };
    const Case failures[] = {
        { "error status",  "status",  { { "path", "audio/meas" }, { "status", 503 } } },
        { "cut reply",     "cut",     { { "path", "audio/meas" } } },
        { "no device",     "refuse",  {} },
    };

    for (auto& c : failures)
    {
        SCOPED_TRACE (c.what);
        f.sim.clearFaults();
        f.sim.setFault (f.ip, c.action, c.fields);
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
        ASSERT_TRUE (ls->readFrequencyResponseFile (file));

        const auto r = ls->getFrequencyResponse();
        EXPECT_EQ (r.responseFile, file.getFullPathName());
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
    testsupport::CapturingLogger log;
    EXPECT_FALSE (ls->readFrequencyResponseFile (scratch ("absent.tt")));
    EXPECT_FALSE (ls->readFrequencyResponseFile (juce::File()));
    EXPECT_EQ (log.count ("absent.tt does not exist"), 1);
    EXPECT_EQ (ls->getFrequencyResponse().points.size(), 1);
    EXPECT_TRUE (ls->getFrequencyResponse().responseFile.endsWith ("kept.tt"));
}

TEST (LoudspeakerMeasurement, CalibrationResultFile)
{
    Fixture f (5);
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    struct Case
    {
        const char* what;
        const char* text;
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
    EXPECT_EQ (f.putCount ("audio/filters/roomUser"), 0);

    // A notch the device refuses does not stop the others.
    f.sim.setFault (f.ip, "status", { { "path", "audio/filters/roomUser" }, { "status", 500 }, { "count", 1 } });
    EXPECT_TRUE (f.ls->readCalibrationResult (writeFile ("result.txt", "[Notch_2_Frequency_Hz] 300\n[Notch_2_Q] 1\n[Notch_2_Gain_dB] -2")));
    EXPECT_EQ (f.putCount ("audio/filters/roomUser"), 6);
    EXPECT_DOUBLE_EQ ((double) deviceSlot (f.sim, f.ip, 1)["fc"], 300.0);
}
