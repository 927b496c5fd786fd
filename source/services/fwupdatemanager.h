#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

class Loudspeaker;

// Finds out which firmware the maker's cloud service offers for each kind of loudspeaker in
// the registry, keeps each offered bundle in the cache folder, fetches its release note, and
// offers the update to every online loudspeaker that runs an older version. It installs
// nothing itself: the user starts the update, and the loudspeaker uploads the cached bundle.
//
// One pass per start of the timer, on the message thread; the pass talks to the cloud
// synchronously.
class FwUpdateManager : public juce::ChangeBroadcaster,
                        public juce::Timer
{
public:
    // Where the cloud service is and how long its requests may take.
    struct CloudSettings
    {
        juce::String baseUrl;                          // "https://host[:port]", no trailing "/"
        juce::File caFile;                             // an extra trusted CA; none: the system's
        int requestTimeoutMs = 2000;                   // versions and release notes
        int bundleTimeoutMs = 120000;                  // a whole bundle
        juce::int64 maxReplyBytes = 1024 * 1024;       // versions and release notes
        juce::int64 maxBundleBytes = 256 * 1024 * 1024;

        // The build's default host, replaced by CORVALI_CLOUD_URL when that is set; the CA
        // file named by CORVALI_CLOUD_CA, if any.
        static CloudSettings fromEnvironment();
    };

    using DeviceList = std::vector<std::shared_ptr<Loudspeaker>>;
    using DeviceSource = std::function<DeviceList()>;

    static constexpr int checkDelayAfterStartMs = 10000; // services started
    static constexpr int checkDelayOnRequestMs = 1000;   // "Check for updates"

    explicit FwUpdateManager (CloudSettings settings = CloudSettings::fromEnvironment());
    ~FwUpdateManager() override;

    // The loudspeakers to check; by default those of the registry (deviceManager).
    void setDeviceSource (DeviceSource source);

    // The pass. Stops the timer, so each start gives exactly one pass.
    void timerCallback() override;
    void runCheck();

    // The three cloud requests; empty text or false after logging on failure.
    juce::String queryVersions (int upgradeId) const;
    bool downloadBundle (const juce::String& version) const;
    juce::String downloadReleaseNote (const juce::String& version) const;

    // Offers the newest known version to one loudspeaker when it is online, runs an older
    // version, and the bundle is in the cache.
    void checkLoudspeaker (const std::shared_ptr<Loudspeaker>& loudspeaker);

    struct Version { int major = 0, minor = 0, patch = 0; };

    // "[prefix-]major.minor.patch[-suffix]"; missing numbers read as 0.
    static Version parseVersion (const juce::String& text);
    // 1 when b is newer than a, -1 when it is older, 0 when both name the same numbers; the
    // numbers compare in order (major, then minor, then patch).
    static int compareVersions (const juce::String& a, const juce::String& b);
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

        juce::String text() const { return juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) body.getSize()); }
    };

    // A GET to the cloud; a failure is logged with the address (never its query).
    Reply get (const juce::URL& url, int timeoutMs, juce::int64 maxBytes) const;
    void pass();

    const CloudSettings cloud;
    DeviceSource deviceSource;
    juce::StringPairArray latestVersions { true };  // upgrade id (case ignored) -> newest version
    juce::StringPairArray releaseNotes { true };    // version -> its release note

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FwUpdateManager)
};
