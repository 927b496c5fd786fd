/*
 * Builds and drives the nodes of the device tree. A zone node makes one child node per
 * loudspeaker, and every node picks its row height, row component and unique name by whether it
 * holds a device, a zone id, or neither (the root). Zone nodes keep only the zone's id and look
 * the zone up through findZone each time, so a zone the registry has dropped gives null. Selection
 * changes are copied into the owning DeviceTreeView's selectedDevices set. A zone menu's choice
 * goes through performZoneCommand with the id taken before the menu opened.
 */
#include "ui/devicetreeitem.h"

#include "core/zone.h"
#include "ui/commandids.h"
#include "ui/devicetreecomponent.h"
#include "ui/devicetreeview.h"
#include "ui/findzone.h"
#include "ui/operatezonecomponent.h"
#include "ui/storepresetcomponent.h"
#include "ui/windowwrapper.h"
#include "ui/zonetreecomponent.h"

//==================================================================================================
DeviceTreeItem::DeviceTreeItem() = default;

// Each loudspeaker becomes a device child node handed to addSubItem, which owns it from then on.
DeviceTreeItem::DeviceTreeItem (const Zone& zone) : type ("zone"), zoneId (zone.getId())
{
    for (auto& d : zone.getLoudspeakers())
        addSubItem (new DeviceTreeItem (d));
}

DeviceTreeItem::DeviceTreeItem (std::shared_ptr<Loudspeaker> d) : type ("device"), device (std::move (d))
{
}

DeviceTreeItem::~DeviceTreeItem() = default;

Zone* DeviceTreeItem::getZone() const
{
    return zoneId != noZone ? findZone (zoneId) : nullptr;
}

// Root and zone nodes report possible children even when a zone has no loudspeakers; only device
// nodes are leaves.
bool DeviceTreeItem::mightContainSubItems()
{
    return device == nullptr;
}

juce::String DeviceTreeItem::getUniqueName() const
{
    if (device != nullptr)
        return device->getSettings().name;

    if (auto* zone = getZone())
        return zone->getName();

    return "root";
}

void DeviceTreeItem::itemOpennessChanged (bool)
{
}

int DeviceTreeItem::getItemHeight() const
{
    if (device != nullptr)
        return 24;

    return zoneId != noZone ? 40 : 20;
}

// The root gets no row component: only device and zone nodes have rows of their own.
std::unique_ptr<juce::Component> DeviceTreeItem::createItemComponent()
{
    if (device != nullptr)
        return std::make_unique<DeviceTreeComponent> (device, this);

    if (zoneId != noZone)
        return std::make_unique<ZoneTreeComponent> (zoneId, this);

    return nullptr;
}

void DeviceTreeItem::itemClicked (const juce::MouseEvent& event)
{
    // Only reached where the zone's row does not cover the node.
    if (event.mods.isRightButtonDown() && type == "zone")
        showZoneMenu();
}

juce::PopupMenu DeviceTreeItem::zoneMenu()
{
    juce::PopupMenu menu;
    menu.addItem (CommandId::operateZone, "Operate");
    menu.addItem (CommandId::deleteZone, "Delete");
    menu.addItem (CommandId::storePreset, "Store preset");
    return menu;
}

void DeviceTreeItem::performZoneCommand (int id, int command)
{
    // The tree may have been rebuilt meanwhile: act on the zone only while it exists.
    auto* zone = findZone (id);
    if (zone == nullptr)
        return;

    if (command == CommandId::operateZone)
        showComponentInWindow (new OperateZoneComponent (id), zone->getName(), true);
    else if (command == CommandId::deleteZone)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", "Delete not supported");
    else if (command == CommandId::storePreset)
        showComponentInDialog (new StorePresetComponent (id), 600, "Store preset", 350);
}

void DeviceTreeItem::showZoneMenu()
{
    const auto id = zoneId;
    // Only the id is captured, never this. The node can be gone when the menu returns, and
    // performZoneCommand finds the zone again by id.
    zoneMenu().showMenuAsync (juce::PopupMenu::Options(), [id] (int result) { performZoneCommand (id, result); });
}

void DeviceTreeItem::itemSelectionChanged (bool isNowSelected)
{
    // A node whose owner is not a DeviceTreeView has no set to update.
    auto* view = dynamic_cast<DeviceTreeView*> (getOwnerView());
    if (view == nullptr)
        return;

    // A zone node puts (or takes away) the empty entry.
    if (isNowSelected)
        view->selectedDevices.addToSelection (device);
    else
        view->selectedDevices.deselect (device);
}

juce::var DeviceTreeItem::getDragSourceDescription()
{
    return "Drag Demo";
}

// Nodes offer and accept only this description, so only drags of these nodes are taken; a drop
// changes nothing.
bool DeviceTreeItem::isInterestedInDragSource (const juce::DragAndDropTarget::SourceDetails& details)
{
    return details.description.toString() == "Drag Demo";
}

void DeviceTreeItem::itemDropped (const juce::DragAndDropTarget::SourceDetails&, int)
{
}
