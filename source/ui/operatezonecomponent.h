#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class DeviceListComponent;
class ProfilesComponent;
class VolumeComponent;

// The content of a zone's Operate window: the zone's profiles on the left, its volume in the
// middle and its loudspeakers as tiles on the right, in a frame captioned with the zone's
// name. Holds the zone by id and follows its change messages.
class OperateZoneComponent : public juce::Component,
                             public juce::ChangeListener
{
public:
    explicit OperateZoneComponent (int zoneId);
    ~OperateZoneComponent() override;

    // The caption and the device list from the zone as it is now.
    void refresh();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Below this width the device list moves to the right edge, narrower.
    static constexpr int fullWidth = 800;

private:
    const int zoneId;

    std::unique_ptr<juce::GroupComponent> frame;
    std::unique_ptr<ProfilesComponent> profiles;
    std::unique_ptr<VolumeComponent> volume;
    std::unique_ptr<DeviceListComponent> devices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OperateZoneComponent)
};
