#pragma once

#include "core/levels.h"
#include "core/loudspeaker.h"
#include "core/profile.h"

#include <memory>
#include <shared_mutex>
#include <vector>

class DeviceManager;

// The loudspeakers and the controller that share one zone id, the zone's volume and mute and
// its stored profiles. Created and owned by the registry; every operation but updateVolume
// runs on the message thread.
//
// What the zone shows follows its devices: its level, mute and preset are taken again from the
// devices' records (the user's choices not taken yet over the devices' reports) whenever one of
// them reports, and a zone whose devices hold no known level shows none.
//
// Lock order: the registry's devicesLock, then zoneLock, then a loudspeaker's locks. The
// getters take zoneLock shared and must not be called by a thread that already holds it.
class Zone : public juce::ChangeBroadcaster,
             private juce::ChangeListener
{
public:
    // The level that means "no zone volume known yet".
    static constexpr float unknownLevel = levels::none;

    // registry: the owner that is told about membership changes and that re-places an
    // assigned device; may be null (a zone on its own).
    Zone (const juce::String& name, int id, DeviceManager* registry = nullptr);
    ~Zone() override;

    const juce::String& getName() const noexcept { return name; }
    int getId() const noexcept                   { return id; }

    int getActiveProfileIndex() const;
    bool getMute() const;
    float getLevel() const;
    bool hasKnownLevel() const;
    float getMaxLevel() const;
    float getPreset1Level() const;
    float getPreset2Level() const;
    bool isRefreshed() const;

    // Every device of the zone in the order in which they joined.
    std::vector<std::shared_ptr<Loudspeaker>> getDevices() const;

    Profile* getProfile (int index) const;
    Profile* getActiveProfile() const;
    // The profiles stay owned by the zone.
    std::vector<Profile*> getProfiles() const;

    std::shared_ptr<Loudspeaker> getController() const;
    // The loudspeakers (no controller), sorted by host name, case-sensitively.
    std::vector<std::shared_ptr<Loudspeaker>> getLoudspeakers() const;

    // Makes the profile active on every loudspeaker of the zone and sends the zone volume
    // again (when one is known).
    void recallProfile (Profile& profile);

    // Stores every loudspeaker's current settings as profile index named name; sends the
    // requests and waits for them. The loudspeakers that did not store it, in the zone's order
    // (each has said so in its events); none when every one did. The zone lists the profile
    // under that name when at least one loudspeaker holds it.
    std::vector<std::shared_ptr<Loudspeaker>> storeProfile (int index, const juce::String& name);

    // Keeps the device in the zone exactly when its zone id is this zone's id. Called by the
    // registry with its devicesLock held.
    void addLoudspeaker (const std::shared_ptr<Loudspeaker>& device);

    // Moves the device into this zone: tells the device (and waits for it), then lets the
    // registry re-place it. True when the device took the zone.
    bool assignLoudspeaker (const std::shared_ptr<Loudspeaker>& device);

    // Stores the zone volume and marks it for sending on every device of the zone (each takes it
    // while it reports this zone). A level that is not one (the placeholder of a zone whose
    // devices hold none) reaches no device.
    void setVolume (bool mute, float level);
    // Mute alone: the zone keeps its level, and each device gets the mute with its own level:
    // at once when it is online and its level is known, otherwise once its volume has been
    // read (the log says so). A mute never changes a device's level, but a device that has not
    // yet been sent a level chosen for the zone gets the mute with that level.
    void setMute (bool mute);
    // Stores the zone volume without sending it (volume messages received from elsewhere).
    void updateVolume (bool mute, float level);
    // Stores the mute alone, keeping the level, without sending it.
    void updateMute (bool mute);

    // The registry's first pass: active profile and volume from the devices, with a change
    // message whatever they are.
    void refresh();
    // The active profile from the devices: the last loudspeaker reporting this zone whose profile
    // is known. None known: the zone keeps its own.
    void updateActiveProfile();
    // Level and mute from the first device reporting this zone whose level is known and a level
    // (-130 to 0 dB); none: no known level.
    void updateVolumeFromDevices();

private:
    friend class Profile;

    const juce::String name;
    const int id;
    int activeProfile = 0;
    bool mute = false;
    float level = unknownLevel;
    float maxLevel = 0.0f;
    float preset1Level = -20.0f;
    float preset2Level = -40.0f;
    bool refreshed = false;
    std::vector<std::shared_ptr<Loudspeaker>> devices;
    std::vector<std::unique_ptr<Profile>> profiles;

    DeviceManager* const registry;

    // Guards every field above except the constant ones.
    mutable std::shared_mutex zoneLock;

    Profile* findProfile (int index) const; // zoneLock held by the caller
    void notifyRegistry();

    // A member reported (its general state, or its zone): the zone follows it.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void follow (const std::shared_ptr<Loudspeaker>& device, bool following);
    // updateActiveProfile and updateVolumeFromDevices; true when anything changed.
    bool takeActiveProfile (bool markActive);
    bool takeVolume();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Zone)
};
