#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"

#include <memory>

// The tree of zones and their loudspeakers. Its selection set is the one the detail tabs act
// on: one entry per selected node in the order of selection. A zone node's entry is an empty
// pointer, so every user of the set skips empty entries, and an empty first entry means that
// no device is shown.
class DeviceTreeView : public juce::TreeView
{
public:
    using Selection = juce::SelectedItemSet<std::shared_ptr<Loudspeaker>>;

    DeviceTreeView();
    ~DeviceTreeView() override;

    Selection selectedDevices;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceTreeView)
};
