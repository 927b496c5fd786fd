/*
 * Turns a fixed vector of devices into list rows and hosts them in a titled zone list that accepts
 * drops. The model makes one-line DeviceListItemComponent rows for the style "ListItem" and tiles
 * for any other style. Dragging rows describes them as their MACs joined with ", ". A drop looks
 * the trimmed description up in the device manager and assigns the found device to the zone found
 * by id, then refreshes the rows. The list owns its model. The box is handed the new model before
 * the old one is released, and it is destroyed before the model, so it never holds a freed model.
 */
#include "ui/devicelistcomponent.h"

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/zone.h"
#include "ui/componentids.h"
#include "ui/devicelistitemcomponent.h"
#include "ui/findzone.h"
#include "ui/minidevicecomponent.h"
#include "ui/palette.h"
#include "ui/partids.h"

namespace
{
    constexpr float dropOutlineThickness = 3.0f;
    // Zone lists get 80-pixel tile rows; a noZone list gets 24-pixel rows.
    constexpr int tileRowHeight = 80, shortRowHeight = 24;
    constexpr int initialWidth = 300, initialHeight = 400;
    constexpr int listTop = 16, listMargin = 16, listBottomMargin = 24;
}

//==================================================================================================
DeviceListBoxModel::DeviceListBoxModel (std::vector<std::shared_ptr<Loudspeaker>> d, const juce::String& s)
    : devices (std::move (d)), style (s)
{
}

int DeviceListBoxModel::getNumRows()
{
    return (int) devices.size();
}

void DeviceListBoxModel::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
}

juce::Component* DeviceListBoxModel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    // Out-of-range rows and null entries get no component: any component offered for reuse is
    // deleted and nullptr returned, which leaves the row empty.
    if (row < 0 || row >= (int) devices.size() || devices[(size_t) row] == nullptr)
    {
        delete existing;
        return nullptr;
    }

    const auto& device = devices[(size_t) row];

    // Only the exact style "ListItem" gives wide rows; every other string falls through to tiles.
    if (style == "ListItem")
    {
        // A reused component of the other kind fails the cast and is deleted, so a row never keeps
        // a component of the wrong type.
        auto* item = dynamic_cast<DeviceListItemComponent*> (existing);
        if (item == nullptr)
        {
            delete existing;
            return new DeviceListItemComponent (device);
        }

        item->setDevice (device);
        return item;
    }

    auto* tile = dynamic_cast<MiniDeviceComponent*> (existing);
    if (tile == nullptr)
    {
        delete existing;
        return new MiniDeviceComponent (device);
    }

    tile->setDevice (device);
    return tile;
}

juce::var DeviceListBoxModel::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    juce::StringArray macs;

    for (int i = 0; i < rows.size(); ++i)
    {
        const int row = rows[i];
        // Rows outside the vector or holding null are skipped: rows {0, 2, 9} of three devices
        // give "mac0, mac2".
        if (row >= 0 && row < (int) devices.size() && devices[(size_t) row] != nullptr)
            macs.add (devices[(size_t) row]->getMac());
    }

    return macs.joinIntoString (", ");
}

//==================================================================================================
DeviceListComponent::DeviceListComponent (int zone) : zoneId (zone)
{
    frame = std::make_unique<juce::GroupComponent> ("new group", "Devices");
    frame->setTextLabelPosition (juce::Justification::centred);
    addAndMakeVisible (frame.get());

    listBox = std::make_unique<juce::ListBox> ("new list box");
    // The height is fixed here, so it depends only on whether a zone id was given.
    listBox->setRowHeight (zoneId != noZone ? tileRowHeight : shortRowHeight);
    addAndMakeVisible (listBox.get());

    setPartIds (*this, componentIds::devices::id (zoneId), { { listBox.get(), componentIds::devices::list } });
    setSize (initialWidth, initialHeight);
    listBox->updateContent();
}

DeviceListComponent::~DeviceListComponent()
{
    // The box goes first because it still points at the model; the member order would destroy them
    // in the same order anyway.
    listBox.reset();
    model.reset();
}

void DeviceListComponent::setModel (std::unique_ptr<DeviceListBoxModel> newModel)
{
    // The box switches to the new model before the move assignment destroys the old one.
    listBox->setModel (newModel.get());
    model = std::move (newModel);
    listBox->updateContent();
}

void DeviceListComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void DeviceListComponent::paintOverChildren (juce::Graphics& g)
{
    if (dragOver)
    {
        g.setColour (palette::dropOutline);
        g.drawRect (getLocalBounds().toFloat(), dropOutlineThickness);
    }
}

void DeviceListComponent::resized()
{
    // A width above maxWidth (320) is clamped. The setSize call runs resized again with the
    // clamped width, so this pass stops here.
    if (getWidth() > maxWidth)
    {
        setSize (maxWidth, getHeight());
        return;
    }

    const int w = getWidth(), h = getHeight();
    frame->setBounds (0, 0, w, h);
    // Centres the box with 8 pixels on each side: at 300×400 it lands at x 8, y 16, with width 284
    // and height 376.
    listBox->setBounds (w / 2 - (w - listMargin) / 2, listTop, w - listMargin, h - listBottomMargin);
}

bool DeviceListComponent::isInterestedInDragSource (const SourceDetails&)
{
    // Every drag source is accepted, so the outline shows for any drag. The drop itself does the
    // filtering.
    return true;
}

void DeviceListComponent::itemDragEnter (const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void DeviceListComponent::itemDragMove (const SourceDetails&)
{
}

void DeviceListComponent::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void DeviceListComponent::itemDropped (const SourceDetails& details)
{
    // The flag is cleared here because a drop ends the drag without an itemDragExit.
    dragOver = false;

    auto* registry = deviceManager;
    auto* zone = findZone (zoneId);
    const auto mac = details.description.toString().trim();

    // The drop does nothing unless there is a device manager, a zone for zoneId, non-empty text
    // and a device with that MAC; the rows are refreshed and repainted either way.
    if (registry != nullptr && zone != nullptr && mac.isNotEmpty())
        if (auto device = registry->findDeviceByMac (mac))
            zone->assignLoudspeaker (device);

    listBox->updateContent();
    repaint();
}
