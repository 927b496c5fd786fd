#pragma once

#include "core/discoveryrecord.h"
#include "core/loudspeaker.h"
#include "core/zone.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The registry of every loudspeaker, controller and zone. Discovery hands it what it finds;
// a timer on the message thread turns those entries into initialised loudspeakers and places
// every device in the zone of its zone id.
//
// Threads: everything runs on the message thread except addDiscoveredDevice (discovery
// thread) and the locked readers findDeviceByIp, findDeviceByMac, getDevices and forEachZone, which any
// thread may call. Lock order: pendingLock, devicesLock, a zone's lock, a loudspeaker's locks.
class DeviceManager : public juce::ChangeBroadcaster,
                      public juce::ChangeListener,
                      public juce::Timer,
                      public juce::Thread
{
public:
    enum State
    {
        notStarted = 0,
        scanning = 1,
        connecting = 2,
        loading = 3,
        found = 4
    };

    static constexpr int firstTickMs = 2000;
    static constexpr int tickMs = 3000;

    // Sends one discovery query. Set by whoever owns discovery; the default sends nothing.
    using QuerySender = std::function<void()>;

    DeviceManager();
    ~DeviceManager() override;

    void setQuerySender (QuerySender sender);

    // Starts over: state "scanning", one query, and the first tick 2 s later.
    void queryDevices();

    // Discovery thread: queues an entry for the next tick and returns at once. The discovered
    // name is kept as serviceName.
    void addDiscoveredDevice (const juce::String& ip, const juce::String& mac, int port, const juce::String& name);
    void addDiscoveredDevice (const DiscoveryRecord& record);

    // Adds the device if it is not held yet and places it in the zone of its zone id.
    void addDevice (const std::shared_ptr<Loudspeaker>& device);

    // Locked look-ups and snapshot, safe on any thread.
    std::shared_ptr<Loudspeaker> findDeviceByMac (const juce::String& mac) const; // case ignored
    std::shared_ptr<Loudspeaker> findDeviceByIp (const juce::String& ip) const;
    std::vector<std::shared_ptr<Loudspeaker>> getDevices() const;
    std::vector<DiscoveryRecord> getPendingDevices() const;

    // Zones stay owned by the registry (until clear() or its destruction). Message thread.
    std::vector<Zone*> getZones() const; // sorted by name, case-sensitively
    Zone* getZone (int id) const;

    // Any thread: calls visit for every zone while holding devicesLock, so no zone is deleted
    // meanwhile. visit may use the zone's own operations but must not call into the registry.
    void forEachZone (const std::function<void (Zone&)>& visit) const;

    // A new zone; refused (null, with the reason in refusal and the log) when a zone with
    // that id exists already.
    Zone* createZone (const juce::String& name, int id, juce::String* refusal = nullptr);
    int nextZoneId() const;

    void clearAllErrors();
    void clear();

    // The export "config.txt" in the maker folder.
    juce::String toJSON() const;
    // Writes the export and every device's own file; false (and logged) when any write failed.
    bool saveConfig();
    // Creates devices from the device files that are not held yet.
    void loadDevices();

    int getState() const noexcept { return state.load(); }
    std::atomic<int> state { notStarted };

    // The state machine's step; the timer calls it, tests may call it directly.
    void timerCallback() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    void run() override;
    void initPendingDevices();

    std::vector<std::unique_ptr<Zone>> zones;
    std::vector<std::shared_ptr<Loudspeaker>> devices;
    mutable std::mutex devicesLock; // guards zones and devices
    mutable std::mutex pendingLock; // guards pending
    std::vector<DiscoveryRecord> pending;

    QuerySender querySender;

    void stopListeningTo (const std::vector<std::shared_ptr<Loudspeaker>>& list);
    // Drops every loudspeaker and zone, no longer listening to them.
    void releaseAll();
    std::shared_ptr<Loudspeaker> findByMacLocked (const juce::String& mac) const;
    std::shared_ptr<Loudspeaker> findByIpLocked (const juce::String& ip) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceManager)
};
