#pragma once

#include "services/calibrationapi.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

class Loudspeaker;

// Calibrates a zone's loudspeakers against the room: resets their room filters, has the
// microphone device record each one, converts the recordings to WAV, describes and packs them,
// runs the cloud conversation (CalibrationApi), unpacks the results and applies the notch
// filters, frequency responses, delays and sensitivities. The work is headless and blocks the
// calling thread; CalibrationProgressWindow (source/ui) runs it behind a progress window. The
// stop of the juce::Thread that runs it ends its pauses, device requests and cloud calls within
// about a second; Progress::shouldExit alone ends the pauses and the cloud calls.
// The application constructs neither: no window opens the calibration; tests drive it.
class CalibrationService
{
public:
    struct Settings
    {
        CalibrationApi::Settings cloud;                     // its archives and count are filled by run()
        juce::File calibrationFolder;                       // wiped and re-created at each run
        juce::File packageFolder;                           // its "DSP_Cloud" holds the measurements
        juce::File uploadArchive, downloadArchive;
        std::vector<std::shared_ptr<Loudspeaker>> loudspeakers;
        std::shared_ptr<Loudspeaker> microphone;
        float referenceDelay = 0.0f;                        // ms, for delay plus time of flight
        float referenceLevel = 0.0f;                        // dB, for sensitivity plus level

        // The record command goes to the zone volume group; its interface is the configured one.
        juce::String interfaceIp;
        juce::String recordGroup { "239.0.0.2" };
        int recordPort = 49152;

        // Pauses that give the devices time to settle (shortened by tests).
        int settleMs = 1000, packagingMs = 2000, finalizingMs = 2000;
        juce::int64 maxUnpackedBytes = 256 * 1024 * 1024;
    };

    // What the runner shows and whether it was asked to stop; every member may be empty.
    struct Progress
    {
        std::function<void (const juce::String&)> setStatus;
        std::function<void (double)> setProgress;            // -1: no known end
        std::function<bool()> shouldExit;                    // also ends a waiting cloud call
    };

    static constexpr int recordFrames = 240000;
    static constexpr int insertedSilentFrames = 14400;

    explicit CalibrationService (Settings settings);

    // The working folders under the application's own folder, the configured interface.
    static Settings defaults();

    // One whole run. Returns normally when cancelled (cancelled() then says so) or failed
    // (getErrorMessage() is not empty).
    void run (const Progress& progress = {});

    juce::String getErrorMessage() const { return errorMessage; }
    bool cancelled() const noexcept { return wasCancelled; }

    juce::File getMeasurementFolder() const { return settings.packageFolder.getChildFile ("DSP_Cloud"); }
    juce::File getResultFolder() const { return settings.calibrationFolder.getChildFile ("ToDownload"); }

    // The steps of run.
    bool prepareLoudspeaker (Loudspeaker& speaker);
    bool measureLoudspeaker (Loudspeaker& speaker);
    bool writeDescription();
    bool packMeasurements();
    bool unpackResults();
    bool applyResults();

    // The recording at rawFile as a stereo 48 kHz WAV beside it (same name, ".wav"): a marker,
    // silence, and the recording on the left channel. False when either file fails.
    static bool convertRawToWav (const juce::File& rawFile);

    // The device's barcode as a file name: letters, digits, '_' and '-' only; empty when
    // nothing is left (such a loudspeaker cannot be calibrated).
    static juce::String fileNameForBarcode (const juce::String& barcode);

    // The folder-relative path of an archive entry, or empty when the entry would leave the
    // folder (absolute, "..", a drive or a backslash path) and must not be unpacked.
    static juce::String safeEntryPath (const juce::String& entryName);

    // Sends {"rec": {"zone": zone}} to the record group; false when it did not go out.
    bool sendRecordCommand (int zone);

private:
    bool exitRequested() const { return progress.shouldExit && progress.shouldExit(); }
    void status (const juce::String& text) const { if (progress.setStatus) progress.setStatus (text); }
    void progressValue (double value) const { if (progress.setProgress) progress.setProgress (value); }
    void pause (int ms) const;
    juce::String barcodeOf (Loudspeaker& speaker) const;

    Settings settings;
    Progress progress;
    juce::String errorMessage;
    bool wasCancelled = false;
};
