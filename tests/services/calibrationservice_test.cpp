// The calibration workflow, headless, against simulated loudspeakers and the fake cloud: the
// WAV conversion, the description file and package, a whole run over a two-loudspeaker zone,
// cancelling, results that report an error or are incomplete, and hostile barcodes and
// result archives.

#include <gtest/gtest.h>

#include "core/loudspeaker.h"
#include "services/calibrationservice.h"
#include "support/fakecloud.h"
#include "support/loudspeakertestsupport.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <atomic>
#include <thread>

namespace
{
    using testsupport::deviceAddress;
    using testsupport::object;

    std::shared_ptr<Loudspeaker> onlineLoudspeaker (const juce::String& ip, const juce::String& mac,
                                                    const juce::String& name, int zone)
    {
        // Ownership moves from the returned pointer into a shared_ptr, because the service
        // settings hold loudspeakers and the microphone as shared pointers.
        std::shared_ptr<Loudspeaker> ls (testsupport::quietLoudspeaker (ip, mac).release());
        // The loudspeaker is bound to the simulated device at ip and marked online before any
        // reads, so the reads below query that device.
        ls->initialize (ip);
        ls->setConnectionStatus (ConnectionStatus::online);
        // Its identity, host name and zone, as the device reports them.
        EXPECT_TRUE (ls->readDeviceId() && ls->readNetworkSettings() && ls->readZone());
        EXPECT_EQ (ls->getSettings().name, name);
        EXPECT_EQ (ls->getSettings().zoneId, zone);
        return ls;
    }

    // A zone of two loudspeakers and a microphone device, and a fake cloud; hosts base+0 to +3.
    struct Zone
    {
        // Hosts base, base+1 and base+2 become simulated devices in zone 3, named Left, Right and
        // Mic, and base+3 becomes the fake cloud. firstSerial lets a test give the first
        // loudspeaker an unusual barcode, as the hostile-archive test does with "../../CV0001".
        explicit Zone (int base, const juce::String& firstSerial = "CV0001")
            : sim ({ "ip=" + deviceAddress (base) + ",serial=" + firstSerial + ",zone=3,name=Left",
                     "ip=" + deviceAddress (base + 1) + ",serial=CV0002,zone=3,name=Right",
                     "ip=" + deviceAddress (base + 2) + ",serial=MIC01,zone=3,name=Mic" }),
              cloud (deviceAddress (base + 3))
        {
            // If the simulator failed to start, speakers stays empty and the microphone null; each
            // test checks ready() and stops there.
            if (! sim.ready())
                return;

            speakers.push_back (onlineLoudspeaker (deviceAddress (base), "02:00:00:00:00:01", "Left", 3));
            speakers.push_back (onlineLoudspeaker (deviceAddress (base + 1), "02:00:00:00:00:02", "Right", 3));
            microphone = onlineLoudspeaker (deviceAddress (base + 2), "02:00:00:00:00:03", "Mic", 3);

            // The microphone device is loaded with 2000 samples running from -1000 to 999, which
            // it returns as its recording for each measurement.
            juce::Array<juce::var> samples;
            for (int i = 0; i < 2000; ++i)
                samples.add (i - 1000);
            sim.control ("POST", "/measurement", object ({ { "ip", deviceAddress (base + 2) }, { "samples", samples } }));

            // The folder is named after base, so zones with different bases never share a
            // calibration folder.
            folder = testsupport::testHome().getChildFile ("work-" + juce::String (base)).getChildFile ("Calibration");
        }

        bool ready() const { return sim.ready() && cloud.ready(); }

        CalibrationService::Settings settings() const
        {
            CalibrationService::Settings s;
            s.cloud.cloud = cloud.settings();
            s.cloud.macAddress = "00:11:22:33:44:55";
            // The autocal text file sits beside the Calibration folder, not inside it.
            s.cloud.autocalText = folder.getSiblingFile ("TmpAutocal.txt");
            s.calibrationFolder = folder;
            s.packageFolder = folder.getChildFile ("measurement");
            s.uploadArchive = folder.getChildFile ("ToUpload.zip");
            s.downloadArchive = folder.getChildFile ("ToDownload.zip");
            s.loudspeakers = speakers;
            s.microphone = microphone;
            // These reference values can be checked in the results: the applied delay is
            // referenceDelay minus the cloud's time of flight, for example 20 - 12.5 = 7.5 ms, and
            // the sensitivity is referenceLevel plus the cloud's level, for example 6 + 3.5 = 9.5.
            s.referenceDelay = 20.0f;
            s.referenceLevel = 6.0f;
            // The record command goes to a listener of the test instead of the zone group.
            s.interfaceIp = deviceAddress (250);
            s.recordGroup = deviceAddress (251);
            // The port is offset by testsupport::testBlock(), so separate test blocks each use
            // their own port.
            s.recordPort = 41000 + testsupport::testBlock();
            // Zero waits keep the run short; otherwise the run pauses between its steps.
            s.settleMs = s.packagingMs = s.finalizingMs = 0;
            return s;
        }

        juce::String ip (int i) const { return speakers[(size_t) i]->getIp(); }

        // The posted body decides what the fake cloud returns as calibration results for later
        // runs: named files, omitted files or raw archive entries.
        void results (const juce::var& body) const { cloud.control ("POST", "/calibration/results", body); }

        // Counts the requests the fake cloud has received so far, so a test can check that a run
        // never reached the cloud.
        int cloudRequests() const { return cloud.control ("GET", "/calibration/requests").size(); }

        testsupport::Simulator sim;
        testsupport::FakeCloud cloud;
        std::vector<std::shared_ptr<Loudspeaker>> speakers;
        std::shared_ptr<Loudspeaker> microphone;
        juce::File folder;
    };

    // One raw byte (0x80 to 0xff) in a text for the fake cloud, which stores it as that byte.
    juce::String rawByte (int byte)
    {
        // Byte 0x80 maps to U+DC80 and 0xff to U+DCFF, which are lone low surrogates, so the value
        // cannot be mistaken for a real character.
        return juce::String::charToString ((juce::juce_wchar) (0xdc00 + byte));
    }

    // A 44-byte header comes first, then frames of two 16-bit channels, four bytes each; for
    // example, frame 5000 on channel 1 starts at byte 44 + 20000 + 2 = 20046.
    juce::int16 sampleAt (const juce::MemoryBlock& wav, int frame, int channel)
    {
        const auto offset = (size_t) (44 + frame * 4 + channel * 2);
        return (juce::int16) juce::ByteOrder::littleEndianShort (static_cast<const char*> (wav.getData()) + offset);
    }

    // Reads a little-endian 32-bit header field; in a standard WAV header, offset 4 holds the RIFF
    // size, 24 the sample rate, 28 the byte rate and 40 the data size.
    juce::uint32 wordAt (const juce::MemoryBlock& wav, size_t offset)
    {
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (wav.getData()) + offset);
    }
}

//==================================================================================================
TEST (CalibrationService, WavConversion)
{
    auto folder = testsupport::testHome().getChildFile ("wav");
    folder.createDirectory();
    // The converter writes its output beside the input, under the same name with a .wav extension.
    const auto raw = folder.getChildFile ("CV9.raw");

    // 2000 samples 1, 2, 3, ...: the conversion skips the first 974 of them.
    juce::MemoryOutputStream samples;
    // writeShort stores each value little-endian, which is the layout the converter reads.
    for (int i = 1; i <= 2000; ++i)
        samples.writeShort ((short) i);
    raw.replaceWithData (samples.getData(), samples.getDataSize());

    ASSERT_TRUE (CalibrationService::convertRawToWav (raw));
    juce::MemoryBlock wav;
    ASSERT_TRUE (folder.getChildFile ("CV9.wav").loadFileAsData (wav));

    // That is 254400 frames: 240000 frames are 5 s at 48 kHz and 14400 are 0.3 s, so the file is
    // 44 + 254400 * 4 = 1017644 bytes.
    const juce::uint32 frames = 240000 + 14400;
    ASSERT_EQ (wav.getSize(), 44 + frames * 4);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (wav.getData()), 4), "RIFF");
    EXPECT_EQ (wordAt (wav, 4), 36 + frames * 4);
    EXPECT_EQ (wordAt (wav, 24), 48000u);
    // A byte rate of 192000 is 48000 frames times 4 bytes, which confirms stereo 16-bit.
    EXPECT_EQ (wordAt (wav, 28), 192000u);
    EXPECT_EQ (wordAt (wav, 40), frames * 4);

    struct Key { int frame; juce::int16 left, right; };
    // The table pins the layout: frames 0 to 4999 are silent; frames 5000 to 5023 carry 28671 on
    // both channels; frame 5025 carries -16000 on the left only; the recording starts at frame
    // 20400 with the 975th sample and ends at frame 21425 with sample 2000, since 2000 - 975 =
    // 1025; silence runs from there to the end.
    const Key keys[] = {
        { 0, 0, 0 }, { 4999, 0, 0 }, { 5000, 28671, 28671 }, { 5023, 28671, 28671 }, { 5024, 0, 0 },
        { 5025, -16000, 0 }, { 5026, 0, 0 }, { 5026 + 14399, 0, 0 },
        { 5026 + 14400, 0, 0 },                // x = 5026: a sample read but not carried yet
        { 6000 + 14399, 0, 0 },
        { 6000 + 14400, 975, 0 },              // x = 6000: the 975th sample
        { 6000 + 14400 + 1025, 2000, 0 },      // the last sample
        { 6000 + 14400 + 1026, 0, 0 },         // past the end of the recording
        { (int) frames - 1, 0, 0 },
    };

    for (auto& k : keys)
    {
        EXPECT_EQ (sampleAt (wav, k.frame, 0), k.left) << "frame " << k.frame;
        EXPECT_EQ (sampleAt (wav, k.frame, 1), k.right) << "frame " << k.frame;
    }

    // A missing input file makes the conversion fail rather than write an empty WAV.
    EXPECT_FALSE (CalibrationService::convertRawToWav (folder.getChildFile ("missing.raw")));
}

TEST (CalibrationService, NamesFromOutside)
{
    // These pairs show that path separators, spaces, backslashes, colons and non-ASCII letters are
    // dropped, while ASCII letters, digits, underscore and hyphen are kept. The result may be
    // empty.
    const std::pair<const char*, const char*> barcodes[] = {
        { "CV0001", "CV0001" }, { "../../etc/passwd", "etcpasswd" }, { "a b\\c:d_e-f", "abcd_e-f" },
        { "////", "" }, { "", "" }, { "\xc3\x84" "12", "12" },
    };
    for (auto& b : barcodes)
        EXPECT_EQ (CalibrationService::fileNameForBarcode (juce::String::fromUTF8 (b.first)), b.second) << b.first;

    // An empty result means the entry is refused: parent references, absolute or home-relative
    // paths, backslashes, drive colons, "./", empty names and invalid UTF-8. A leading space is
    // not treated as a root or home, so " /~/x" passes, and a doubled slash collapses to one.
    const std::pair<const char*, const char*> entries[] = {
        { "CV0001.txt", "CV0001.txt" }, { "sub/CV.tt", "sub/CV.tt" }, { "../x", "" }, { "a/../../x", "" },
        { "/etc/passwd", "" }, { "~/x", "" }, { "..\\x", "" }, { "C:x", "" }, { "./a", "" }, { "", "" },
        { " /~/x", " /~/x" }, { "a//b", "a/b" }, { "E\xc0\xaf" "E", "" }, { "a\xc0\xaf..\xc0\xafx", "" },
    };
    for (auto& e : entries)
        EXPECT_EQ (CalibrationService::safeEntryPath (juce::String::fromUTF8 (e.first)), e.second) << e.first;

    // An archive may hold thousands of names of up to 64 KiB: each is read in one pass. Measured
    // against splitting and joining the same name once (the least any reading does), so the
    // machine's speed and load cancel out; dropping empty parts one by one took forty times as
    // long and more.
    const auto name = juce::String::repeatedString ("a//", 21845);
    // Trailing empty parts are dropped as well as inner ones: "a//a//a//" becomes "a/a/a".
    EXPECT_EQ (CalibrationService::safeEntryPath (juce::String::repeatedString ("a//", 3)), "a/a/a");
    // 32767 copies of "d/" make 65534 characters, and only the trailing slash goes.
    EXPECT_EQ (CalibrationService::safeEntryPath (juce::String::repeatedString ("d/", 32767)),
               juce::String::repeatedString ("d/", 32767).dropLastCharacters (1));
    // Taking the fastest of five runs for each timing damps one-off stalls.
    auto reading = 1.0e9, splitting = 1.0e9;
    for (int i = 0; i < 5; ++i)
    {
        auto start = juce::Time::getMillisecondCounterHiRes();
        CalibrationService::safeEntryPath (name);
        reading = juce::jmin (reading, juce::Time::getMillisecondCounterHiRes() - start);

        start = juce::Time::getMillisecondCounterHiRes();
        juce::StringArray parts;
        parts.addTokens (name, "/", {});
        parts.joinIntoString ("/");
        splitting = juce::jmin (splitting, juce::Time::getMillisecondCounterHiRes() - start);
    }
    // Reading may take up to eight times as long as splitting and joining, plus 5 ms of slack for
    // very short timings.
    EXPECT_LT (reading, 8.0 * splitting + 5.0);
}

TEST (CalibrationService, WholeCalibrationOfTwoLoudspeakers)
{
    // With base 2, the loudspeakers are at hosts 2 and 3, the microphone at 4 and the cloud at 5.
    Zone zone (2);
    ASSERT_TRUE (zone.ready()) << zone.sim.startError() << zone.cloud.startError();
    const auto settings = zone.settings();

    // The listener binds to the record group address and port from the settings, so each record
    // command the run sends arrives here.
    juce::DatagramSocket listener (false);
    listener.setEnablePortReuse (true);
    ASSERT_TRUE (listener.bindToPort (settings.recordPort, settings.recordGroup));

    // Something from an earlier run that the wipe removes.
    zone.folder.getChildFile ("old.txt").create();

    juce::StringArray shown;
    CalibrationService::Progress progress;
    progress.setStatus = [&] (const juce::String& t) { shown.add (t); };

    CalibrationService service (settings);
    // The logger is created before run, so it captures every log line the run writes.
    testsupport::CapturingLogger log;
    service.run (progress);
    ASSERT_EQ (service.getErrorMessage(), "");
    EXPECT_FALSE (service.cancelled());
    EXPECT_FALSE (zone.folder.getChildFile ("old.txt").exists());

    // Each loudspeaker's status names its MAC address, and the two appear in the order of
    // settings.loudspeakers.
    EXPECT_EQ (shown.joinIntoString ("|"),
               "Preparing...|Measuring: " + zone.speakers[0]->getMac() + "|Measuring: " + zone.speakers[1]->getMac()
                   + "|Packaging...|Initializing cloud...|Uploading...|Calibrating...|Downloading...|Finalizing...");

    // One record command per loudspeaker, with its zone.
    for (int i = 0; i < 2; ++i)
    {
        // One byte is held back and the buffer starts zeroed; only the n bytes read are decoded.
        char buffer[256] = {};
        // The commands were sent during run, so they should already be queued; 2000 ms only bounds
        // the wait if one is missing.
        ASSERT_EQ (listener.waitUntilReady (true, 2000), 1);
        const auto n = listener.read (buffer, sizeof (buffer) - 1, false);
        const auto command = juce::JSON::parse (juce::String::fromUTF8 (buffer, n));
        EXPECT_EQ ((int) command["rec"]["zone"], 3);
    }

    // The description file: each line twice, in order.
    const auto line = [] (const char* barcode, const char* name)
    {
        // Each line is tab-separated and ends in CRLF; only the barcode and the name differ
        // between loudspeakers.
        return juce::String (barcode) + ".wav\tQ3520\t0001\t0001\t942580\t" + barcode + ".gtd\t0\t" + name + " Q3620\r\n";
    };
    const auto measurements = settings.packageFolder.getChildFile ("DSP_Cloud");
    EXPECT_EQ (measurements.getChildFile ("stereo.txt").loadFileAsString(),
               line ("CV0001", "Left") + line ("CV0001", "Left") + line ("CV0002", "Right") + line ("CV0002", "Right"));

    // The package: the files directly in DSP_Cloud, stored under that folder's name.
    juce::ZipFile package (settings.uploadArchive);
    juce::StringArray names;
    for (int i = 0; i < package.getNumEntries(); ++i)
        names.add (package.getEntry (i)->filename);
    // Sorting makes the check independent of the order in which entries were added to the archive.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "DSP_Cloud/CV0001.raw", "DSP_Cloud/CV0001.wav", "DSP_Cloud/CV0002.raw",
                                           "DSP_Cloud/CV0002.wav", "DSP_Cloud/stereo.txt" }));

    // Both loudspeakers armed, the microphone armed and downloaded once per loudspeaker.
    EXPECT_EQ ((int) zone.sim.control ("GET", "/measurement?ip=" + deviceAddress (4))["prepares"], 2);
    EXPECT_EQ ((int) zone.sim.control ("GET", "/measurement?ip=" + deviceAddress (4))["downloads"], 2);

    // At the devices: 20 filters reset, then six notches from the cloud (notch n: 250 n Hz,
    // -1.5 n dB, Q 2 + n); after the write-back job, delay and sensitivity.
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto ip = zone.ip (i);
        // 26 PUTs are the 20 resets plus the 6 notches.
        EXPECT_EQ (testsupport::requestCount (zone.sim, ip, "audio/filters/roomUser", "PUT"), 26);
        EXPECT_EQ ((int) zone.sim.control ("GET", "/measurement?ip=" + ip)["prepares"], 1);
        const auto sos = zone.sim.state (ip, "audio/filters/roomUser")["sos"];
        for (int n = 1; n <= 6; ++n)
        {
            EXPECT_DOUBLE_EQ ((double) sos[n - 1]["fc"], 250.0 * n);
            EXPECT_DOUBLE_EQ ((double) sos[n - 1]["g"], -1.5 * n);
            EXPECT_DOUBLE_EQ ((double) sos[n - 1]["q"], 2.0 + n);
        }
        // The seventh entry holds fc 10, not a notch from the cloud.
        EXPECT_DOUBLE_EQ ((double) sos[6]["fc"], 10.0);

        auto& speaker = *zone.speakers[(size_t) i];
        // The frequency response from the results holds five points.
        EXPECT_EQ (speaker.getFrequencyResponse().points.size(), 5);
        // Delay and sensitivity reach the device only when the pending writes run, so they are
        // read back after this call.
        speaker.runPendingWrites();
        // The device counts the delay in samples at 48 kHz.
        EXPECT_NEAR ((double) zone.sim.state (ip, "audio/delay")["node"], (20.0 - 12.5) * 48.0, 1e-3);
        // 6 + 3.5 = 9.5, as in the results test.
        EXPECT_NEAR ((double) zone.sim.state (ip, "audio/sensitivity")["node"], 6.0 + 3.5, 1e-4);
    }

    EXPECT_EQ (log.countContaining (" started calibration"), 1);
    EXPECT_EQ (log.count ("Measuring " + zone.speakers[1]->getMac()), 1);

    // Each record command's socket steps in order, the wait for a writable socket among them
    // (the test's unicast listener has no group to join).
    const auto written = "sckt.write: " + juce::String (juce::JSON::toString (object ({ { "rec", object ({ { "zone", 3 } }) } }), false).getNumBytesAsUTF8());
    const juce::StringArray steps { "sckt.setEnablePortReuse: true", "sckt.bindToPort: true", "sckt.waitUntilReady: true", written };
    juce::StringArray socketLines;
    for (auto& logLine : log.get())
        if (logLine.startsWith ("sckt."))
            socketLines.add (logLine);
    // The same four steps appear once for each loudspeaker, and no other socket lines come in
    // between.
    EXPECT_EQ (socketLines.joinIntoString ("\n"), steps.joinIntoString ("\n") + "\n" + steps.joinIntoString ("\n"));
}

TEST (CalibrationService, ResultsThatFailOrAreIncomplete)
{
    // Base 6 keeps this zone's hosts and folder apart from the other tests.
    Zone zone (6);
    ASSERT_TRUE (zone.ready()) << zone.sim.startError() << zone.cloud.startError();

    struct Case
    {
        const char* what;
        juce::var results;
        juce::String error;
        bool applied[2];        // delay and sensitivity set for this loudspeaker
    };

    // 1000 euro signs are 3000 bytes; cut to 2000 bytes and back to a whole character, they leave
    // 666 signs, or 1998 bytes.
    const auto euro = juce::String::fromUTF8 ("\xe2\x82\xac"); // three bytes

    // When error.txt is present, its text becomes the error message and nothing is applied; when
    // its text is not valid UTF-8, the message is just "error.txt". When a result file is missing,
    // the error is "Incomplete autocal results", and the applied flags show which loudspeakers
    // still received delay and sensitivity.
    const Case cases[] = {
        { "error.txt",          object ({ { "files", object ({ { "error.txt", "Room too noisy\nTry again" } }) } }),
                                "Room too noisy\nTry again", { false, false } },
        // Its text is taken only as UTF-8, its first 2000 bytes cut back to a whole character.
        { "error.txt cut short", object ({ { "files", object ({ { "error.txt", "Room too noisy" + rawByte (0xf0) } }) } }),
                                "error.txt", { false, false } },
        { "error.txt overlong", object ({ { "files", object ({ { "error.txt", "a" + rawByte (0xc0) + rawByte (0xaf) + "b" } }) } }),
                                "error.txt", { false, false } },
        { "error.txt long",     object ({ { "files", object ({ { "error.txt", juce::String::repeatedString (euro, 1000) } }) } }),
                                juce::String::repeatedString (euro, 666), { false, false } },
        { "last .tt missing",   object ({ { "omit", juce::Array<juce::var> { "CV0002.tt" } } }),
                                "Incomplete autocal results", { true, true } },
        { "second .txt missing", object ({ { "omit", juce::Array<juce::var> { "CV0002.txt" } } }),
                                "Incomplete autocal results", { true, false } },
        { "first .tt missing",  object ({ { "omit", juce::Array<juce::var> { "CV0001.tt" } } }),
                                "Incomplete autocal results", { true, false } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The fake cloud is switched to this case's results before a fresh service runs.
        zone.results (c.results);
        for (auto& s : zone.speakers)
        {
            // Each case starts both loudspeakers from delay 1 and sensitivity 2, so an unchanged
            // value shows the results were not applied.
            s->setDelay (1.0f);
            s->setSensitivity (2.0f);
            s->runPendingWrites();
        }

        CalibrationService service (zone.settings());
        service.run();
        EXPECT_EQ (service.getErrorMessage(), c.error);

        for (int i = 0; i < 2; ++i)
        {
            const auto a = zone.speakers[(size_t) i]->getAcousticSettings();
            // 7.5 and 9.5 are the applied values from the reference settings; 1 and 2 are the
            // values set before the run.
            EXPECT_EQ (a.delay, c.applied[i] ? 7.5f : 1.0f) << i;
            EXPECT_EQ (a.sensitivity, c.applied[i] ? 9.5f : 2.0f) << i;
        }
    }
}

TEST (CalibrationService, CancelBetweenLoudspeakers)
{
    // Base 10 gives this zone its own hosts and folder.
    Zone zone (10);
    ASSERT_TRUE (zone.ready()) << zone.sim.startError() << zone.cloud.startError();
    const auto settings = zone.settings();

    bool measuring = false;
    CalibrationService::Progress progress;
    // The flag latches on the first "Measuring: " status, so every shouldExit check from then on
    // asks the run to stop.
    progress.setStatus = [&] (const juce::String& t) { measuring = measuring || t.startsWith ("Measuring: "); };
    progress.shouldExit = [&] { return measuring; };

    CalibrationService service (settings);
    service.run (progress);

    EXPECT_TRUE (service.cancelled());
    const auto measurements = settings.packageFolder.getChildFile ("DSP_Cloud");
    // The first loudspeaker's measurement is still converted to WAV, but nothing is measured for
    // the second, and no description file or package is made.
    EXPECT_TRUE (measurements.getChildFile ("CV0001.wav").existsAsFile());
    EXPECT_FALSE (measurements.getChildFile ("CV0002.raw").exists());
    EXPECT_FALSE (measurements.getChildFile ("stereo.txt").exists());
    EXPECT_FALSE (settings.uploadArchive.exists());
    // Zero requests show that a cancel before packaging never reaches the cloud.
    EXPECT_EQ (zone.cloudRequests(), 0);
}

// A stop while the cloud takes its time over the calibration (up to 200 s) ends the wait at
// once: the run reports a cancel, not a failure, and sends nothing more.
TEST (CalibrationService, CancelDuringACloudCall)
{
    Zone zone (20);
    ASSERT_TRUE (zone.ready()) << zone.sim.startError() << zone.cloud.startError();
    // The fake cloud holds its answer to autocalrun.php for 60000 ms, long enough that only a
    // cancel can end the call within the test.
    zone.cloud.control ("POST", "/calibration/script", object ({ { "route", "autocalrun.php" }, { "action", "delay" }, { "ms", 60000 } }));

    auto waiting = [&zone]
    {
        const auto requests = zone.cloud.control ("GET", "/calibration/requests");
        // The call counts as under way once autocalrun.php is the latest request the fake cloud
        // has received.
        return requests.size() > 0 && requests[requests.size() - 1]["path"].toString() == "autocalrun.php";
    };

    std::atomic<bool> stop { false };
    std::atomic<juce::uint32> stoppedAt { 0 };
    std::thread user ([&]
    {
        // The thread polls for at most 600 times 50 ms, 30 s in all, then pauses 300 ms before
        // setting stop.
        for (int i = 0; i < 600 && ! waiting(); ++i)
            juce::Thread::sleep (50);
        juce::Thread::sleep (300); // well inside the call
        // The stop time is stored before stop is set, so the main thread reads a time no later
        // than the stop itself.
        stoppedAt = juce::Time::getMillisecondCounter();
        stop = true;
    });

    CalibrationService::Progress progress;
    progress.shouldExit = [&] { return stop.load(); };

    testsupport::CapturingLogger log;
    CalibrationService service (zone.settings());
    service.run (progress);
    const auto ended = juce::Time::getMillisecondCounter();
    user.join();

    ASSERT_TRUE (stop.load());
    // The run must end within 2 s of the stop, far below the 60 s the cloud would take.
    EXPECT_LT (ended - stoppedAt.load(), 2000u);
    EXPECT_TRUE (service.cancelled());
    EXPECT_EQ (service.getErrorMessage(), "");
    // The log must show neither a failed step nor a returned reply.
    EXPECT_EQ (log.countContaining ("failed"), 0) << log.text();
    EXPECT_EQ (log.countContaining ("returned"), 0) << log.text();

    const auto requests = zone.cloud.control ("GET", "/calibration/requests");
    // autocalrun.php is still the last request, so nothing was sent after the cancel.
    EXPECT_EQ (requests[requests.size() - 1]["path"].toString(), "autocalrun.php");
}

TEST (CalibrationService, HostileArchivesAndBarcodes)
{
    // The first loudspeaker's barcode reduces to CV0001, as in the barcode pairs above, so its
    // files keep that name.
    Zone zone (14, "../../CV0001");
    ASSERT_TRUE (zone.ready()) << zone.sim.startError() << zone.cloud.startError();
    auto settings = zone.settings();
    // The cap of 65536 bytes is below the 100000 bytes of big.bin.
    settings.maxUnpackedBytes = 64 * 1024;

    // The barcode names its files only after being reduced.
    auto entry = [] (const juce::String& name, const juce::String& text, bool symlink = false)
    {
        return object ({ { "name", name }, { "text", text }, { "symlink", symlink } });
    };
    // A time of flight of 0.001 s is 1 ms, so the first loudspeaker's delay becomes 20 - 1 = 19
    // ms.
    const auto result = "[Notch_1_Frequency_Hz] 400\n[Notch_1_Q] 1\n[Notch_1_Gain_dB] -2\n[Time_of_Flight_s] 0.001\n[Level_dB] 0\n";

    // Six entries are expected to be refused: a parent escape, an absolute path, a name climbing
    // out through a subfolder, a symlink, an entry over the cap and a name that is not UTF-8. Only
    // the two CV0001 files should be extracted.
    zone.results (object ({ { "entries", juce::Array<juce::var> {
        entry ("../escaped.txt", "x"),
        entry ("/tmp/absolute-calib.txt", "x"),
        entry ("sub/../../up.txt", "x"),
        entry ("CV0002.txt", "/etc/passwd", true),
        entry ("big.bin", juce::String::repeatedString ("z", 100000)),
        entry ("cut" + rawByte (0xf0), "x"),
        entry ("CV0001.txt", result),
        entry ("CV0001.tt", "100 1 2 3\n"),
    } } }));

    testsupport::CapturingLogger log;
    CalibrationService service (settings);
    service.run();

    const auto measurements = settings.packageFolder.getChildFile ("DSP_Cloud");
    EXPECT_TRUE (measurements.getChildFile ("CV0001.wav").existsAsFile());
    // Both loudspeakers were measured, so two .raw files exist.
    EXPECT_EQ (measurements.findChildFiles (juce::File::findFiles, false, "*.raw").size(), 2);

    const auto results = service.getResultFolder();
    EXPECT_FALSE (results.getSiblingFile ("escaped.txt").exists());
    EXPECT_FALSE (settings.calibrationFolder.getSiblingFile ("up.txt").exists());
    EXPECT_FALSE (juce::File ("/tmp/absolute-calib.txt").exists());
    // The symlink entry is refused, so no CV0002.txt is written, which leaves the second
    // loudspeaker without results.
    EXPECT_FALSE (results.getChildFile ("CV0002.txt").exists());
    EXPECT_FALSE (results.getChildFile ("big.bin").exists());
    EXPECT_TRUE (results.getChildFile ("CV0001.txt").existsAsFile());
    // The count equals the six refused entries.
    EXPECT_EQ (log.countContaining ("Result archive entry"), 6) << log.text();
    // A name that is not UTF-8 is logged one character per byte.
    EXPECT_EQ (log.count ("Result archive entry cut" + juce::String::charToString (0xf0) + " refused"), 1) << log.text();

    // The first loudspeaker's results were applied; the second had none.
    EXPECT_EQ (service.getErrorMessage(), "Incomplete autocal results");
    EXPECT_FLOAT_EQ (zone.speakers[0]->getAcousticSettings().delay, 19.0f);

    // A barcode with nothing usable stops the measurement.
    zone.sim.setState (zone.ip (0), "device/id", object ({ { "barcode", "../.." } }));
    // Re-reading the device ID gives the loudspeaker the new barcode, which reduces to an empty
    // file name.
    zone.speakers[0]->readDeviceId();
    CalibrationService unnamed (settings);
    unnamed.run();
    // An empty file name fails the measurement, so the run ends with this error.
    EXPECT_EQ (unnamed.getErrorMessage(), "Measuring failed!!");
}

TEST (CalibrationService, WipesOnlyAFolderOfItsOwn)
{
    CalibrationService::Settings settings;
    // The home directory is not a folder the service made for itself, so the run must refuse to
    // wipe it.
    settings.calibrationFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto marker = settings.calibrationFolder.getChildFile ("keep.txt");
    marker.replaceWithText ("keep");

    CalibrationService service (settings);
    service.run();
    EXPECT_TRUE (service.getErrorMessage().contains ("not a folder of its own"));
    // The marker file still exists, so the run deleted nothing before it refused.
    EXPECT_TRUE (marker.existsAsFile());
}
