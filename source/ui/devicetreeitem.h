#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"

#include <memory>

class Zone;

// A node of the device tree: the hidden root, a zone, or a loudspeaker of a zone. The rows
// that draw the nodes take every click on them; see DeviceTreeComponent and ZoneTreeComponent.
class DeviceTreeItem : public juce::TreeViewItem
{
public:
    // The root node.
    DeviceTreeItem();
    // A zone node with one node per loudspeaker of the zone. The node keeps the zone's id.
    explicit DeviceTreeItem (const Zone& zone);
    // A device node.
    explicit DeviceTreeItem (std::shared_ptr<Loudspeaker> device);
    ~DeviceTreeItem() override;

    const juce::String& getType() const noexcept                 { return type; }
    const std::shared_ptr<Loudspeaker>& getDevice() const noexcept { return device; }
    // The registry's zone of this node, looked up afresh (null for a device node, or once
    // the registry no longer holds the zone).
    Zone* getZone() const;
    int getZoneId() const noexcept                                { return zoneId; }

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    void itemOpennessChanged (bool isNowOpen) override;
    int getItemHeight() const override;
    std::unique_ptr<juce::Component> createItemComponent() override;
    void itemClicked (const juce::MouseEvent& event) override;
    void itemSelectionChanged (bool isNowSelected) override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInDragSource (const juce::DragAndDropTarget::SourceDetails& details) override;
    void itemDropped (const juce::DragAndDropTarget::SourceDetails& details, int insertIndex) override;

    // A zone node's menu, and what its choice does for the zone of that id (nothing once the
    // zone has gone).
    static juce::PopupMenu zoneMenu();
    static void performZoneCommand (int zoneId, int command);

private:
    juce::String type;
    std::shared_ptr<Loudspeaker> device;
    int zoneId = noZone;

    static constexpr int noZone = -1;

    void showZoneMenu();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceTreeItem)
};
