/*
 * Runs a whole loudspeaker calibration in a fixed order. For each loudspeaker it writes default
 * room filters, sends a record command over UDP, downloads the microphone's raw recording and
 * turns it into a WAV file with a fixed marker prelude. The WAV files and a tab-separated
 * description are zipped into the upload archive, and CalibrationApi carries that archive through
 * the cloud. The returned archive is unpacked under strict path and size rules before each
 * loudspeaker's delay and sensitivity are set from its results. run is the only entry point: it
 * resets errorMessage and wasCancelled, the steps set them, and exitRequested is checked between
 * steps so that a stop ends as a cancel, not an error.
 */
#include "services/calibrationservice.h"

#include "core/appconfig.h"
#include "core/exceptionreport.h"
#include "core/globals.h"
#include "core/jsonutil.h"
#include "core/logtext.h"
#include "core/loudspeaker.h"
#include "services/packettext.h"
#include "services/udpsocket.h"

#include <cstring>

namespace
{
    constexpr int sampleRate = 48000;
    constexpr int channels = 2;
    // Two 16-bit channels, so 4 bytes per frame.
    constexpr int bytesPerFrame = channels * 2;
    // Frame indices of the prelude convertRawToWav builds: silence before markerStart, the marker
    // level on both channels up to markerEnd - 1, one silent frame at markerEnd, a left-only click
    // at clickFrame, and recorded samples from gapFrame on.
    constexpr int markerStart = 5000, markerEnd = 5024, clickFrame = 5025, gapFrame = 5026;
    // Raw samples read before this frame are consumed but written as zero.
    constexpr int recordingStart = 6000;
    constexpr juce::int16 markerLevel = 28671, clickLevel = -16000;
    // Caps on untrusted input: archive entries examined, bytes of error text read, and refusal
    // lines logged one by one.
    constexpr int maxResultEntries = 4096;
    constexpr int maxErrorTextBytes = 2000;
    constexpr int maxRefusalLines = 20;
    constexpr int recordReadyTimeoutMs = 10000;

    juce::String stamped (const juce::String& text)
    {
        return juce::Time::getCurrentTime().toString (true, true, true, true) + text;
    }

    bool isMulticastGroup (const juce::String& ip)
    {
        const auto first = ip.upToFirstOccurrenceOf (".", false, false).getIntValue();
        return first >= 224 && first <= 239;
    }

    // A folder the run may wipe: a real subfolder, never one of the user's own folders or
    // a folder that holds them.
    bool isDedicatedFolder (const juce::File& folder)
    {
        // An empty path is refused, and so is a filesystem root, which is its own parent.
        if (folder.getFullPathName().isEmpty() || folder.getParentDirectory() == folder)
            return false;

        for (auto kind : { juce::File::userHomeDirectory, juce::File::userDocumentsDirectory,
                           juce::File::userDesktopDirectory, juce::File::userApplicationDataDirectory,
                           juce::File::commonApplicationDataDirectory, juce::File::tempDirectory,
                           juce::File::currentApplicationFile })
        {
            const auto special = juce::File::getSpecialLocation (kind);
            // A folder that contains any of these locations is refused too, so a parent of the
            // home folder cannot be wiped.
            if (folder == special || special.isAChildOf (folder))
                return false;
        }

        return true;
    }

    // The cloud's error text: its first bytes, cut back to a whole character, as strict UTF-8;
    // empty when the file holds anything else.
    juce::String errorText (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::MemoryBlock bytes;
        if (in.openedOk())
            in.readIntoMemoryBlock (bytes, maxErrorTextBytes);

        // (A longer file was cut after maxErrorTextBytes, perhaps inside a character.)
        auto size = bytes.getSize();
        const auto* data = static_cast<const char*> (bytes.getData());
        // Only a file that filled the whole limit can have been cut. Up to three trailing bytes
        // are dropped until the data is valid, since a UTF-8 character spans at most four bytes.
        if (size == (size_t) maxErrorTextBytes)
            for (size_t drop = 1; drop <= 3 && ! JsonUtil::isValidUtf8 (data, size); ++drop)
                size = bytes.getSize() - drop;

        return JsonUtil::textFromUtf8 (data, size);
    }

    // Text of a device going into a line of the description file: no field or line breaks.
    juce::String fieldText (const juce::String& text)
    {
        // Tabs become spaces after cleaning because tabs separate the fields of a description
        // line.
        return LogText::clean (text, 100).replaceCharacters ("\t", " ");
    }
}

CalibrationService::CalibrationService (Settings s) : settings (std::move (s)) {}

CalibrationService::Settings CalibrationService::defaults()
{
    Settings s;
    const auto appFolder = makerFolder.getChildFile ("Corvali");
    s.calibrationFolder = appFolder.getChildFile ("Calibration");
    s.packageFolder = s.calibrationFolder.getChildFile ("measurement");
    s.uploadArchive = s.calibrationFolder.getChildFile ("ToUpload.zip");
    s.downloadArchive = s.calibrationFolder.getChildFile ("ToDownload.zip");
    // The autocal text sits beside the calibration folder, not inside it, so run's wipe of that
    // folder does not remove it.
    s.cloud.autocalText = appFolder.getChildFile ("TmpAutocal.txt");
    s.interfaceIp = appConfig->getNetworkInterfaceIp();
    return s;
}

namespace
{
    // JUCE's text functions assume well-formed UTF-8; outside names may not be. JUCE's own
    // check lets overlong forms through (C0 AF is a '/'), which its functions then miscount.
    bool isValidText (const juce::String& text)
    {
        // The bytes themselves are checked with JsonUtil's validator rather than JUCE's own check.
        return JsonUtil::isValidUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}

juce::String CalibrationService::fileNameForBarcode (const juce::String& barcode)
{
    if (! isValidText (barcode))
        return {};

    // Invalid text gives an empty name, which callers treat as no barcode. Otherwise only ASCII
    // letters, digits, '_' and '-' remain, cut to 64 characters, so "AB 12/x" becomes "AB12x".
    return barcode.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-").substring (0, 64);
}

juce::String CalibrationService::safeEntryPath (const juce::String& entryName)
{
    // Absolute names, names starting with '~', backslashes, drive colons and NUL characters all
    // refuse the entry before it is split.
    if (! isValidText (entryName) || entryName.isEmpty() || entryName.startsWithChar ('/') || entryName.startsWithChar ('~') || entryName.containsChar ('\\')
        || entryName.containsChar (':') || entryName.containsChar (0))
        return {};

    juce::StringArray tokens;
    tokens.addTokens (entryName, "/", {});

    // Only empty parts go ("a//b"): a part of white space is a name, and dropping it could
    // bring a later "~" to the front, where it would name the home folder. One pass, since the
    // name comes from outside and may hold thousands of parts.
    juce::StringArray parts;
    for (auto& part : tokens)
    {
        // A "." or ".." anywhere refuses the whole name, so "a/../b" gives an empty path instead
        // of "b".
        if (part == "." || part == "..")
            return {};
        if (part.isNotEmpty())
            parts.add (part);
    }

    const auto path = parts.joinIntoString ("/");
    // A trailing slash is dropped here: "res/" gives "res", and unpackResults still recognises it
    // as a folder from the raw name.
    return path.startsWithChar ('~') ? juce::String() : path;
}

juce::String CalibrationService::barcodeOf (Loudspeaker& speaker) const
{
    return fileNameForBarcode (speaker.getDeviceInfo().barcode);
}

void CalibrationService::pause (int ms) const
{
    // In slices, so a cancel is not kept waiting by a pause.
    for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, ms);
         juce::Time::getMillisecondCounter() < end && ! exitRequested();)
        juce::Thread::sleep (juce::jmin (50, (int) (end - juce::Time::getMillisecondCounter())));
}

//==================================================================================================
void CalibrationService::run (const Progress& p)
{
    // The state of any earlier run is cleared first, since the steps only ever set these fields.
    progress = p;
    errorMessage.clear();
    wasCancelled = false;

    // An exception ends the run with its text as the error.
    ExceptionReport::guard ("calibrationservice", __LINE__, [&]
    {
        juce::Logger::writeToLog (stamped (" started calibration"));
        progressValue (-1.0);
        status ("Preparing...");

        // Checked before deleteRecursively below, which would otherwise remove whatever the
        // setting points at.
        if (! isDedicatedFolder (settings.calibrationFolder))
        {
            errorMessage = "The calibration folder " + settings.calibrationFolder.getFullPathName() + " is not a folder of its own";
            return;
        }

        // The wipe ensures that no file left from an earlier run is packed into this upload.
        settings.calibrationFolder.deleteRecursively();
        settings.calibrationFolder.createDirectory();
        settings.packageFolder.createDirectory();
        getMeasurementFolder().createDirectory();
        pause (settings.settleMs);

        const auto count = settings.loudspeakers.size();
        for (size_t i = 0; i < count; ++i)
        {
            if (exitRequested())
            {
                wasCancelled = true;
                return;
            }

            auto& speaker = *settings.loudspeakers[i];
            status ("Measuring: " + speaker.getMac());
            // Progress runs over the loudspeakers started so far: with three, it shows 0, 1/3 and
            // 2/3.
            progressValue ((double) i / (double) count);

            // Measuring happens only after preparation succeeded, and each failure sets its own
            // message.
            if (! prepareLoudspeaker (speaker))
                errorMessage = "Initializing loudspeaker measurement failed!!";
            else if (! measureLoudspeaker (speaker))
                errorMessage = "Measuring failed!!";

            // A stop ends the device requests early: that is a cancel, not a failure.
            if (errorMessage.isNotEmpty() && exitRequested())
            {
                errorMessage.clear();
                wasCancelled = true;
                return;
            }

            // The first failure ends the loop, and its message becomes the run's error.
            if (errorMessage.isNotEmpty())
                break;
        }

        if (errorMessage.isNotEmpty())
            return;

        progressValue (-1.0);
        status ("Packaging...");
        pause (settings.packagingMs);
        // The results of both calls are not checked; a missing archive shows up later as
        // uploadUserData failing to read it.
        writeDescription();
        packMeasurements();

        // A copy, so that the per-run count and archive paths never change settings.cloud.
        auto cloudSettings = settings.cloud;
        cloudSettings.loudspeakerCount = (int) count;
        cloudSettings.uploadArchive = settings.uploadArchive;
        cloudSettings.downloadArchive = settings.downloadArchive;
        // The API is given exitRequested as its stop hook, so a cancel also ends a waiting HTTP
        // call.
        CalibrationApi api (cloudSettings, [this] { return exitRequested(); });

        if (api.runCloudCalibration ([this] (const juce::String& text) { status (text); }))
        {
            status ("Finalizing...");
            // unpackResults' result is not checked; missing result files are caught by
            // applyResults, which sets the error.
            unpackResults();
            applyResults();
            pause (settings.finalizingMs);
        }
        else if (exitRequested())
        {
            wasCancelled = true;
        }
        else
        {
            errorMessage = "Cloud calibration failed!";
        }
    },
    [this] (const char* what) { errorMessage = what != nullptr ? what : "exception occurred..."; });
}

//==================================================================================================
bool CalibrationService::prepareLoudspeaker (Loudspeaker& speaker)
{
    // Writes twenty default Filter values, with x set from 0 to 19, and stops at the first write
    // that fails.
    for (int x = 0; x < 20; ++x)
    {
        Filter reset;
        reset.x = x;
        if (! speaker.writeRoomFilter (reset))
            return false;
    }

    return true;
}

bool CalibrationService::sendRecordCommand (int zone)
{
    UdpSocket socket;
    auto log = [] (const juce::String& step, bool ok) { juce::Logger::writeToLog (step + (ok ? "true" : "false")); };

    // Each socket step is logged as true or false and the next one runs regardless; only the byte
    // count of the write decides the result.
    log ("sckt.setEnablePortReuse: ", socket.setReuseAddress (true));
    log ("sckt.bindToPort: ", socket.bindToPort (settings.recordPort, settings.interfaceIp));

    const bool multicast = isMulticastGroup (settings.recordGroup);
    if (multicast)
        log ("sckt.joinMulticast: ", socket.joinMulticast (settings.recordGroup));

    // A cancel ends the wait early; the command still goes out, as the run checks for a
    // cancel only between loudspeakers.
    log ("sckt.waitUntilReady: ", socket.waitUntilWritable (recordReadyTimeoutMs, [this] { return exitRequested(); })
                                      == UdpSocket::WaitResult::ready);

    if (multicast)
        log ("sckt.setMulticastLoopbackEnabled: ", socket.setMulticastLoopbackEnabled (false));

    // Builds the object {"rec": {"zone": zone}}; with allOnOneLine false, the JSON text may be
    // spread over several lines.
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("zone", zone);
    auto* command = new juce::DynamicObject();
    command->setProperty ("rec", juce::var (inner));
    const auto text = juce::JSON::toString (juce::var (command), false, 10);

    const auto written = socket.write (settings.recordGroup, settings.recordPort,
                                       text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    juce::Logger::writeToLog ("sckt.write: " + juce::String (written));

    if (multicast)
        socket.leaveMulticast (settings.recordGroup);
    socket.close();
    // Success means the whole datagram was written, not just part of it.
    return written == (int) text.getNumBytesAsUTF8();
}

bool CalibrationService::measureLoudspeaker (Loudspeaker& speaker)
{
    const auto mac = speaker.getMac();
    juce::Logger::writeToLog ("Measuring " + mac);

    // The barcode becomes the file name of every output for this loudspeaker, so an empty one
    // stops the measurement.
    const auto barcode = barcodeOf (speaker);
    if (barcode.isEmpty())
    {
        juce::Logger::writeToLog ("Loudspeaker " + mac + " has no barcode usable as a file name");
        return false;
    }

    if (settings.microphone == nullptr)
    {
        juce::Logger::writeToLog ("No microphone device to record with");
        return false;
    }

    // Both devices are prepared before the command goes out. sendRecordCommand's result is not
    // checked; only the microphone download decides whether the step passes.
    speaker.prepareRecording();
    settings.microphone->prepareRecording();
    sendRecordCommand (speaker.getSettings().zoneId);

    const auto raw = getMeasurementFolder().getChildFile (barcode + ".raw");
    if (! settings.microphone->downloadMeasurement (raw))
        return false;

    return convertRawToWav (raw);
}

bool CalibrationService::convertRawToWav (const juce::File& rawFile)
{
    juce::FileInputStream raw (rawFile);
    if (! raw.openedOk())
        return false;

    // The WAV file is written next to the raw file, under the same name.
    const auto wavFile = rawFile.withFileExtension ("wav");
    wavFile.deleteFile();
    juce::FileOutputStream out (wavFile, 32768);
    if (! out.openedOk())
        return false;

    // The sizes describe every frame written, the inserted silence included.
    const juce::uint32 frames = (juce::uint32) (recordFrames + insertedSilentFrames);
    const juce::uint32 dataBytes = frames * bytesPerFrame;

    out.write ("RIFF", 4);
    // The 36 counts "WAVE" (4), the fmt chunk with its header (24) and the data chunk header (8).
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    // Format 1 with 16 bits per sample, that is, plain PCM.
    out.writeShort (1);
    out.writeShort (channels);
    out.writeInt (sampleRate);
    // The byte rate is 48000 × 4 = 192000.
    out.writeInt (sampleRate * bytesPerFrame);
    out.writeShort (bytesPerFrame);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    auto frame = [&out] (juce::int16 left, juce::int16 right)
    {
        out.writeShort (left);
        out.writeShort (right);
    };

    auto nextSample = [&raw]() -> juce::int16
    {
        juce::int16 sample = 0;
        // A failed or short read gives 0, so a raw file that ends early is padded with silence.
        return raw.read (&sample, 2) == 2 ? (juce::int16) juce::ByteOrder::swapIfBigEndian ((juce::uint16) sample) : (juce::int16) 0;
    };

    for (int x = 0; x < recordFrames; ++x)
    {
        if (x < markerStart)
            frame (0, 0);
        else if (x < markerEnd)
            frame (markerLevel, markerLevel);
        else if (x == markerEnd)
            frame (0, 0);
        else if (x == clickFrame)
            frame (clickLevel, 0);
        else
        {
            // The inserted silence is written once, before the sample at gapFrame, which is why
            // the header counts recordFrames + insertedSilentFrames.
            if (x == gapFrame)
                for (int i = 0; i < insertedSilentFrames; ++i)
                    frame (0, 0);

            const auto sample = nextSample();
            // Raw samples fill only the left channel. The 974 samples read for frames 5026 to 5999
            // are dropped as zero.
            frame (x >= recordingStart ? sample : (juce::int16) 0, 0);
        }
    }

    out.flush();
    return out.getStatus().wasOk();
}

bool CalibrationService::writeDescription()
{
    const auto file = getMeasurementFolder().getChildFile ("stereo.txt");
    file.deleteFile();

    juce::String text;
    for (auto& speaker : settings.loudspeakers)
    {
        const auto barcode = barcodeOf (*speaker);
        // Each loudspeaker gives one line of eight tab-separated fields; only the name comes from
        // outside, cleaned by fieldText.
        const auto line = juce::StringArray { barcode + ".wav", "Q3520", "0001", "0001",
                                              CalibrationApi::microphoneSerial, barcode + ".gtd", "0",
                                              fieldText (speaker->getSettings().name) + " Q3620" }
                              .joinIntoString ("\t") + "\r\n";
        // Each line is written twice.
        text << line << line;
    }

    // A null line-ending argument keeps the "\r\n" endings exactly as built.
    return file.replaceWithText (text, false, false, nullptr);
}

bool CalibrationService::packMeasurements()
{
    if (! settings.packageFolder.isDirectory())
        return false;

    // Deleted first, so a failed build cannot leave an older archive to be uploaded.
    settings.uploadArchive.deleteFile();

    juce::ZipFile::Builder builder;
    // Only files directly in the measurement folder are packed; subfolders are not searched and
    // symbolic links are skipped.
    for (auto& f : getMeasurementFolder().findChildFiles (juce::File::findFiles, false))
        if (! f.isSymbolicLink())
            builder.addFile (f, 0, f.getRelativePathFrom (settings.packageFolder));

    juce::FileOutputStream out (settings.uploadArchive, 16384);
    if (! out.openedOk() || ! builder.writeToStream (out, nullptr))
    {
        juce::Logger::writeToLog ("Writing " + settings.uploadArchive.getFullPathName() + " failed!");
        return false;
    }

    out.flush();
    return out.getStatus().wasOk();
}

bool CalibrationService::unpackResults()
{
    const auto target = getResultFolder();
    target.createDirectory();

    juce::ZipFile zip (settings.downloadArchive);
    juce::int64 total = 0;
    int refused = 0;
    bool all = true;

    // Entries beyond maxResultEntries are ignored and not counted as refused.
    for (int i = 0; i < juce::jmin (zip.getNumEntries(), maxResultEntries); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto path = safeEntryPath (entry->filename);
        // The archive's name bytes as JUCE took them, which need not be UTF-8.
        const auto& name = entry->filename;
        const auto* raw = name.toRawUTF8();
        // The name is shown only after packetText and LogText::clean have escaped it.
        const auto shown = LogText::clean (packetText (reinterpret_cast<const uint8_t*> (raw), std::strlen (raw)));

        // Only plain files inside the result folder, and no more than a result can be.
        if (path.isEmpty() || entry->isSymbolicLink || entry->uncompressedSize < 0
            || entry->uncompressedSize > settings.maxUnpackedBytes - total)
        {
            if (++refused <= maxRefusalLines)
                juce::Logger::writeToLog ("Result archive entry " + shown + " refused");
            all = false;
            continue;
        }

        const auto file = target.getChildFile (path);
        // Folder entries are recognised by the raw name's trailing '/', because safeEntryPath has
        // already removed it.
        if (entry->filename.endsWithChar ('/'))
        {
            file.createDirectory();
            continue;
        }

        // A prefix test: isAChildOf walks the parents one by one, per entry.
        if (file.exists() || ! file.getFullPathName().startsWith (target.getFullPathName() + juce::File::getSeparatorString()))
            continue;

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        if (in == nullptr || ! file.getParentDirectory().createDirectory())
        {
            all = false;
            continue;
        }

        juce::FileOutputStream out (file);
        // The copy is limited to the declared size; -1 marks a file that could not be opened.
        const auto copied = out.openedOk() ? out.writeFromInputStream (*in, entry->uncompressedSize) : -1;
        out.flush();
        // total grows by the declared size even when fewer bytes were copied.
        total += entry->uncompressedSize;

        if (copied != entry->uncompressedSize || ! out.getStatus().wasOk())
            all = false;
    }

    // One summary line replaces the refusal lines past the limit.
    if (refused > maxRefusalLines)
        juce::Logger::writeToLog (juce::String (refused - maxRefusalLines) + " more result archive entries refused");

    return all;
}

bool CalibrationService::applyResults()
{
    const auto errorFile = getResultFolder().getChildFile ("error.txt");
    if (errorFile.existsAsFile())
    {
        errorMessage = errorText (errorFile);
        // An empty or unreadable error file still fails the run, with the file name as the
        // message.
        if (errorMessage.isEmpty())
            errorMessage = "error.txt";
        return false;
    }

    // Only loudspeakers whose results were read in this run get a new delay and sensitivity:
    // the others still hold values from earlier runs.
    std::vector<Loudspeaker*> read;

    for (auto& speaker : settings.loudspeakers)
    {
        if (exitRequested())
        {
            wasCancelled = true;
            break;
        }

        const auto barcode = barcodeOf (*speaker);
        const auto folder = getResultFolder();

        // An empty barcode counts as a missing result too, since no file name can be formed.
        if (barcode.isEmpty() || ! speaker->readCalibrationResult (folder.getChildFile (barcode + ".txt")))
        {
            errorMessage = "Incomplete autocal results";
            break;
        }

        // The loudspeaker is recorded before its frequency response is read, so one whose .tt file
        // fails still gets new values below.
        read.push_back (speaker.get());

        if (! speaker->readFrequencyResponseFile (folder.getChildFile (barcode + ".tt")))
        {
            errorMessage = "Incomplete autocal results";
            break;
        }
    }

    // Applied after the loop, even when it ended on an error or a cancel, but only to the
    // loudspeakers read so far.
    for (auto* speaker : read)
    {
        const auto response = speaker->getFrequencyResponse();
        // The delay is the reference minus the measured time of flight: a reference of 10 with a
        // time of flight of 3 gives 7.
        speaker->setDelay (settings.referenceDelay - response.timeOfFlight);
        speaker->setSensitivity (settings.referenceLevel - response.levelDb);
    }

    // A cancel during this loop leaves errorMessage empty but still returns false.
    return errorMessage.isEmpty() && ! wasCancelled;
}
