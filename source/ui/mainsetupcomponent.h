#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/devicetreeitem.h"
#include "ui/devicetreeview.h"

#include <memory>

class DeviceManager;

// The main layout: the registry's state, the tree of zones and devices, the detail tabs for
// the selected devices and the logo.
class MainSetupComponent : public juce::Component,
                           public juce::ChangeListener
{
public:
    MainSetupComponent();
    ~MainSetupComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Builds the tree afresh from the registry's zones (no selection, every zone open).
    void rebuildTree();
    // Drops every node and row; the next registry change builds the tree again. Used before
    // the registry deletes its zones, so that no row outlives its zone.
    void dropTree();

    DeviceTreeItem* getRootItem() const  { return rootItem.get(); }

    // The status line for a registry state and device count.
    static juce::String statusText (int registryState, int deviceCount);

private:
    // The application's registry when this layout was made; it outlives the layout.
    DeviceManager* const registry;
    std::unique_ptr<DeviceTreeItem> rootItem;
    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<DeviceTreeView> treeView;
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainSetupComponent)
};
