#include "ui/devicetreeitem.h"

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/zone.h"
#include "ui/devicetreecomponent.h"
#include "ui/devicetreeview.h"
#include "ui/storepresetcomponent.h"
#include "ui/windowwrapper.h"
#include "ui/zonetreecomponent.h"

#include <algorithm>

bool isRegistryZone (const Zone* zone)
{
    if (zone == nullptr || deviceManager == nullptr)
        return false;

    const auto zones = deviceManager->getZones();
    return std::find (zones.begin(), zones.end(), zone) != zones.end();
}

//==================================================================================================
DeviceTreeItem::DeviceTreeItem() = default;

DeviceTreeItem::DeviceTreeItem (Zone* z) : zone (z)
{
    if (zone != nullptr)
        for (auto& d : zone->getLoudspeakers())
            addSubItem (new DeviceTreeItem (d));

    type = "zone";
}

DeviceTreeItem::DeviceTreeItem (std::shared_ptr<Loudspeaker> d) : type ("device"), device (std::move (d))
{
}

DeviceTreeItem::~DeviceTreeItem() = default;

bool DeviceTreeItem::mightContainSubItems()
{
    return device == nullptr;
}

juce::String DeviceTreeItem::getUniqueName() const
{
    if (device != nullptr)
        return device->getSettings().name;

    if (zone != nullptr)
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

    return zone != nullptr ? 40 : 20;
}

std::unique_ptr<juce::Component> DeviceTreeItem::createItemComponent()
{
    if (device != nullptr)
        return std::make_unique<DeviceTreeComponent> (device, this);

    if (zone != nullptr)
        return std::make_unique<ZoneTreeComponent> (zone, this);

    return nullptr;
}

void DeviceTreeItem::itemClicked (const juce::MouseEvent& event)
{
    // Only reached where the zone's row does not cover the node.
    if (event.mods.isRightButtonDown() && type == "zone" && zone != nullptr)
        showZoneMenu();
}

void DeviceTreeItem::showZoneMenu()
{
    juce::PopupMenu menu;
    // The zone's operation window joins this menu together with its component.
    menu.addItem (2, "Delete");
    menu.addItem (3, "Store preset");

    auto* zoneForMenu = zone;
    menu.showMenuAsync (juce::PopupMenu::Options(), [zoneForMenu] (int result)
    {
        // The tree may have been rebuilt meanwhile: act on the zone only while it exists.
        if (! isRegistryZone (zoneForMenu))
            return;

        if (result == 2)
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", "Delete not supported");
        else if (result == 3)
            showComponentInDialog (new StorePresetComponent (zoneForMenu), 600, "Store preset", 350);
    });
}

void DeviceTreeItem::itemSelectionChanged (bool isNowSelected)
{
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

bool DeviceTreeItem::isInterestedInDragSource (const juce::DragAndDropTarget::SourceDetails& details)
{
    return details.description.toString() == "Drag Demo";
}

void DeviceTreeItem::itemDropped (const juce::DragAndDropTarget::SourceDetails&, int)
{
}
