/*
 * Shows one zone's operate window: a frame titled with the zone's name, holding a profiles column
 * on the left, a volume column in the middle and the zone's device list on the right. Each child
 * gets the zone id, and the window looks the zone up by id whenever it needs it. refresh retitles
 * the frame and gives the list a new model built from the zone's loudspeakers, and every change
 * the zone broadcasts calls refresh again.
 */
#include "ui/operatezonecomponent.h"

#include "core/zone.h"
#include "ui/componentids.h"
#include "ui/devicelistcomponent.h"
#include "ui/findzone.h"
#include "ui/palette.h"
#include "ui/partids.h"
#include "ui/profilescomponent.h"
#include "ui/volumecomponent.h"

namespace
{
    constexpr int initialSize = 800;
    constexpr int columnTop = 24, columnHeight = 500;
    const juce::Rectangle<int> profilesBounds { 8, 24, 220, 500 };
    constexpr int volumeWidth = 200;
    constexpr int devicesWidth = 320, devicesRightInset = 328;
    constexpr int narrowDevicesWidth = 220, narrowDevicesRightInset = 228;
}

OperateZoneComponent::OperateZoneComponent (int id) : zoneId (id)
{
    frame = std::make_unique<juce::GroupComponent> ("new group", "Zone");
    frame->setTextLabelPosition (juce::Justification::centredLeft);
    addAndMakeVisible (frame.get());

    profiles = std::make_unique<ProfilesComponent> (zoneId);
    addAndMakeVisible (profiles.get());
    profiles->setBounds (profilesBounds);

    volume = std::make_unique<VolumeComponent> (zoneId);
    addAndMakeVisible (volume.get());

    devices = std::make_unique<DeviceListComponent> (zoneId);
    addAndMakeVisible (devices.get());

    setPartIds (*this, componentIds::operate::id (zoneId), { { frame.get(), componentIds::operate::frame } });
    setSize (initialSize, initialSize);
    refresh();

    // Listening starts only if the zone exists now; a zone that appears later is never listened
    // to.
    if (auto* zone = findZone (zoneId))
        zone->addChangeListener (this);
}

OperateZoneComponent::~OperateZoneComponent()
{
    // The zone is looked up again, as it may be gone by now.
    if (auto* zone = findZone (zoneId))
        zone->removeChangeListener (this);
}

void OperateZoneComponent::refresh()
{
    auto* zone = findZone (zoneId);
    if (zone == nullptr)
        return;

    frame->setText ("Zone: " + zone->getName());
    devices->setModel (std::make_unique<DeviceListBoxModel> (zone->getLoudspeakers(), "MiniDevice"));
}

void OperateZoneComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void OperateZoneComponent::resized()
{
    const int w = getWidth();
    frame->setBounds (getLocalBounds());
    // Centred: at w = 800 the volume column spans 300 to 500.
    volume->setBounds (w / 2 - volumeWidth / 2, columnTop, volumeWidth, columnHeight);

    // Both widths leave an 8-pixel right margin: the wide list spans w − 328 to w − 8, the narrow
    // one w − 228 to w − 8.
    if (w < fullWidth)
        devices->setBounds (w - narrowDevicesRightInset, columnTop, narrowDevicesWidth, columnHeight);
    else
        devices->setBounds (w - devicesRightInset, columnTop, devicesWidth, columnHeight);
}

void OperateZoneComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}
