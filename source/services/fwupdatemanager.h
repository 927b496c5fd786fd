#pragma once

#include "core/cloudsettings.h"
#include "core/firmwareversion.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class Loudspeaker;

// Finds out which firmware the maker's cloud service offers for each kind of loudspeaker in
// the registry, keeps each offered bundle in the cache folder, fetches its release note, and
// offers the update to every online loudspeaker that runs an older version. It installs
// nothing itself: the user starts the update, and the loudspeaker uploads the cached bundle.
//
// One pass per start of the timer. The pass reads the registry and marks loudspeakers on the
// message thread; its cloud traffic runs on a thread of its own, so a slow cloud never stalls
// the window.
class FwUpdateManager : public juce::ChangeBroadcaster,
                        private juce::Timer
{
public:
    using CloudSettings = ::CloudSettings;
    using DeviceList = std::vector<std::shared_ptr<Loudspeaker>>;
    using DeviceSource = std::function<DeviceList()>;

    static constexpr int checkDelayAfterStartMs = 10000; // services started
    static constexpr int checkDelayOnRequestMs = 1000;   // "Check for updates"

    explicit FwUpdateManager (CloudSettings settings = CloudSettings::fromEnvironment());
    // Abandons a running pass and waits for its thread, which ends within about a second.
    ~FwUpdateManager() override;

    // The loudspeakers to check; by default those of the registry (deviceManager).
    void setDeviceSource (DeviceSource source);

    // The countdown to a pass; starting it again restarts the countdown. A tick that finds a
    // pass still running leaves the countdown on, so each start still gives exactly one pass.
    using juce::Timer::startTimer;
    using juce::Timer::isTimerRunning;
    // Stops the countdown and abandons a running pass: its requests end within about a second
    // (a partial bundle is deleted) and what it found is dropped. Message thread.
    void stopTimer();

    // Starts a pass now unless one is running. Message thread.
    void runCheck();
    bool isChecking() const noexcept { return current != nullptr; }

    // The three cloud requests, blocking the calling thread; empty text or false after logging
    // on failure. They read only the settings, so a pass runs them on its own thread; a set
    // flag ends them early.
    juce::String queryVersions (int upgradeId, const std::atomic<bool>* cancelled = nullptr) const;
    bool downloadBundle (const juce::String& version, const std::atomic<bool>* cancelled = nullptr) const;
    juce::String downloadReleaseNote (const juce::String& version, const std::atomic<bool>* cancelled = nullptr) const;

    // The versions listed by a versions answer ({"fwId": [...]}, element texts as they are);
    // none for an empty answer, "Nofirmware", bytes that are not UTF-8 or not such an object.
    static juce::StringArray readVersionList (const void* data, size_t size);

    // Offers the newest known version to one loudspeaker when it is online, runs an older
    // version, and the bundle is in the cache.
    void checkLoudspeaker (const std::shared_ptr<Loudspeaker>& loudspeaker);

    // Installs the update offered to the loudspeaker at once, without its write-back job:
    // uploads the cached bundle and, when the device took it, asks the device to restart.
    // Blocks the calling thread for both requests. The file is not used: the bundle is the one
    // the offer names. True when the device accepted the bundle and the restart.
    bool updateLoudspeaker (const std::shared_ptr<Loudspeaker>& loudspeaker, const juce::File& file);

    using Version = FirmwareVersion;

    // "[prefix-]major.minor.patch[-suffix]"; missing numbers read as 0.
    static Version parseVersion (const juce::String& text) { return FirmwareVersion::parse (text); }
    // 1 when b is newer than a, -1 when it is older, 0 when both name the same numbers; the
    // numbers compare in order (major, then minor, then patch).
    static int compareVersions (const juce::String& a, const juce::String& b) { return FirmwareVersion::compare (a, b); }
    // True for a version text that may name a cache file: letters, digits, ".", "-", "_"
    // only, no "..", not starting with a dot.
    static bool isPlainVersion (const juce::String& text);
    // The cache file of a version: "<version>.bun" in firmwareFolder.
    static juce::File bundleFile (const juce::String& version);

    // What the passes found so far.
    juce::String getLatestVersion (const juce::String& upgradeId) const;
    juce::String getReleaseNote (const juce::String& version) const;
    const CloudSettings& getCloudSettings() const noexcept { return cloud; }

private:
    struct Reply
    {
        bool ok = false;
        juce::MemoryBlock body;
    };

    // One pass's cloud work: filled on the message thread, worked on by its thread, read back
    // on the message thread after the thread ended.
    struct Pass
    {
        juce::StringPairArray latest { true };  // upgrade id -> newest version (in: known, out: found)
        juce::StringPairArray notes;            // version -> release note (out)
        std::atomic<bool> cancelled { false };  // set on the message thread only
        std::atomic<bool> finished { false };
        std::thread thread;
    };

    void timerCallback() override;
    void startPass();
    void work (Pass& pass) const;
    void finishPass (const std::shared_ptr<Pass>& pass);
    void reapAbandoned();

    // A GET to the cloud; a failure is logged with the address (never its query).
    Reply get (HttpClient::Request request, const std::atomic<bool>* cancelled) const;

    const CloudSettings cloud;
    DeviceSource deviceSource;
    juce::StringPairArray latestVersions { true };  // upgrade id (case ignored) -> newest version
    juce::StringPairArray releaseNotes { true };    // version -> its release note

    std::shared_ptr<Pass> current;                  // the running pass, if any
    std::vector<std::shared_ptr<Pass>> abandoned;   // stopped passes whose threads may still run

    mutable std::mutex reportedLock;
    mutable std::set<juce::String> reportedFolders; // cache paths blocked by a folder, logged once

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FwUpdateManager)
};
