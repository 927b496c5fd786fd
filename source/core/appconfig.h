#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

// The application's settings and their file "AppConfig.txt".
// Pool threads and receive threads read the settings while the message thread may change
// them, so the values are only handed out as copies taken under a lock.
class AppConfig : public juce::ChangeBroadcaster
{
public:
    struct Values
    {
        juce::String networkInterfaceIp;
        juce::String cloudLoginId;
        juce::String cloudUser;
        juce::String connectionType { "close" };
        int mdnsQueryInterval = 60;
        int volumeResendInterval = 100; // seconds; never loaded or saved
        juce::String username { "admin" };
        juce::String password { "quilt" };
        juce::String multicastaddress { "239.0.0.2" };
        int monitorport = 65001;
    };

    explicit AppConfig (const juce::File& configFile);
    ~AppConfig() override;

    // A consistent copy of every value.
    Values get() const;
    juce::String getNetworkInterfaceIp() const  { return get().networkInterfaceIp; }
    juce::String getConnectionType() const      { return get().connectionType; }
    int getMonitorPort() const                  { return get().monitorport; }

    // Changes values in memory; callers then call save(). Message thread only.
    void update (const std::function<void (Values&)>& change);

    juce::File getFile() const { return file; }

    // Reads the file into the values; true when it was read and parsed. Sends no change message.
    bool load();

    // Writes every saved key, then sends a change message (also when the write failed, so the
    // services restart with the values in memory). False when the file could not be written.
    bool save();

    // The file's exact text for the given values.
    static juce::String toFileText (const Values& values);

private:
    const juce::File file;
    mutable juce::CriticalSection lock;
    Values values;

    JUCE_DECLARE_NON_COPYABLE (AppConfig)
};
