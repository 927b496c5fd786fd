#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"
#include "ui/devicetreeview.h"

#include <functional>
#include <memory>
#include <vector>

// The base of every detail tab: follows the tree's selection, shows its first device and
// listens to that device's state and meter broadcasters while it is shown. A tab only says
// what to draw for a device (update), for its meters (updateMeters) and for a selection whose
// first entry is a zone node (showNoDevice).
class DeviceTab : public juce::Component,
                  public juce::ChangeListener
{
public:
    explicit DeviceTab (DeviceTreeView::Selection& selection);
    ~DeviceTab() override;

    // Shows the shown device's state again, without notifications (sends nothing).
    virtual void update() {}

    const std::shared_ptr<Loudspeaker>& getShownDevice() const { return shownDevice; }

    void changeListenerCallback (juce::ChangeBroadcaster* source) final;

protected:
    virtual void updateMeters() {}
    // A zone node first in the selection: there is no device to show.
    virtual void showNoDevice() {}
    // The selection changed (before the new first device is shown): for a tab that shows the
    // device as it was when selected rather than following it.
    virtual void selectionChanged() {}

    // Calls action for every selected device (the zone nodes' empty entries are skipped).
    void forEachSelectedDevice (const std::function<void (Loudspeaker&)>& action) const;
    // The selected devices in selection order, the empty entries left out (for jobs that
    // outlive the click).
    std::vector<std::shared_ptr<Loudspeaker>> getSelectedDevices() const;

private:
    DeviceTreeView::Selection& selection;
    std::shared_ptr<Loudspeaker> shownDevice;

    void showDevice (std::shared_ptr<Loudspeaker> device);
    void stopListening();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceTab)
};

// The detail tabs in the order they are shown: a new tab is its own file and one line in the
// table (detailtabs.cpp).
struct DetailTabEntry
{
    const char* name;
    std::function<std::unique_ptr<DeviceTab> (DeviceTreeView::Selection&)> create;
};

const std::vector<DetailTabEntry>& detailTabs();
