#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

class Zone;

// One of a zone's stored settings profiles (presets). Owned by its zone; its fields are
// guarded by the zone's lock, so the getters take that lock shared and must not be called
// by a thread that already holds it.
class Profile : public juce::ChangeBroadcaster
{
public:
    Profile (Zone& owner, int index, const juce::String& name);
    ~Profile() override;

    juce::String getStatus() const;
    juce::String getName() const;
    int getIndex() const;
    Zone* getZone() const noexcept { return zone; }

    // True when the owning zone's active profile is this one.
    bool isActive() const;

private:
    friend class Zone;

    juce::String status { "??" }; // "Active" once the zone's refresh found it active
    juce::String name;
    int index = 0;                // the number the devices know it by
    Zone* zone = nullptr;         // not owned

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Profile)
};
