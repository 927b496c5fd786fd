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
    // A zone node with one node per loudspeaker of the zone.
    explicit DeviceTreeItem (Zone* zone);
    // A device node.
    explicit DeviceTreeItem (std::shared_ptr<Loudspeaker> device);
    ~DeviceTreeItem() override;

    const juce::String& getType() const noexcept                 { return type; }
    const std::shared_ptr<Loudspeaker>& getDevice() const noexcept { return device; }
    Zone* getZone() const noexcept                                { return zone; }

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

private:
    juce::String type;
    std::shared_ptr<Loudspeaker> device;
    Zone* zone = nullptr; // owned by the registry

    void showZoneMenu();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceTreeItem)
};

// True while the registry still holds the zone: a menu or dialog that outlived a rebuild of
// the tree checks this before it touches a zone it was opened for.
bool isRegistryZone (const Zone* zone);
