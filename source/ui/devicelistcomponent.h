#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"

#include <memory>
#include <vector>

// The rows of a device list: "MiniDevice" makes compact tiles (the Operate window's),
// "ListItem" wide one-line rows. Tiles are reused for other rows and re-targeted.
class DeviceListBoxModel : public juce::ListBoxModel
{
public:
    DeviceListBoxModel (std::vector<std::shared_ptr<Loudspeaker>> devices, const juce::String& style);

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
    // The selected rows' MAC addresses, joined with ", ".
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override;

    const std::vector<std::shared_ptr<Loudspeaker>>& getDevices() const noexcept { return devices; }

private:
    const std::vector<std::shared_ptr<Loudspeaker>> devices;
    const juce::String style;
};

// The devices of a zone in its Operate window, and a drop target: a dropped MAC address moves
// that device into the zone. Holds the zone by id.
class DeviceListComponent : public juce::Component,
                            public juce::DragAndDropTarget
{
public:
    // noZone: a list without a zone (short rows, drops do nothing).
    explicit DeviceListComponent (int zoneId);
    ~DeviceListComponent() override;

    // Takes the model (owned from here on) and shows its rows.
    void setModel (std::unique_ptr<DeviceListBoxModel> newModel);
    DeviceListBoxModel* getModel() const noexcept { return model.get(); }
    bool isDragOver() const noexcept { return dragOver; }

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

    static constexpr int noZone = -1;
    static constexpr int maxWidth = 320;

private:
    const int zoneId;
    bool dragOver = false;

    std::unique_ptr<juce::GroupComponent> frame;
    std::unique_ptr<DeviceListBoxModel> model;
    std::unique_ptr<juce::ListBox> listBox; // declared after the model: deleted before it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceListComponent)
};
