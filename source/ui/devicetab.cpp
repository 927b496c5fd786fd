/*
 * Listens to the selection for the tab's whole life. While a device is shown, it also listens to
 * that device's state and meter broadcasters. Each broadcast is routed to update, updateMeters or
 * the selection handling. showDevice drops the old subscriptions before taking the new device, so
 * at most one device is listened to at a time.
 */
#include "ui/devicetab.h"

DeviceTab::DeviceTab (DeviceTreeView::Selection& s) : selection (s)
{
    selection.addChangeListener (this);
}

DeviceTab::~DeviceTab()
{
    selection.removeChangeListener (this);
    stopListening();
}

void DeviceTab::stopListening()
{
    // With nothing shown there is nothing to remove, as after an empty selection or a null first
    // entry.
    if (shownDevice != nullptr)
    {
        shownDevice->stateChanges().removeChangeListener (this);
        shownDevice->meterChanges().removeChangeListener (this);
    }
}

void DeviceTab::showDevice (std::shared_ptr<Loudspeaker> device)
{
    stopListening();
    shownDevice = std::move (device);

    if (shownDevice == nullptr)
    {
        showNoDevice();
        return;
    }

    shownDevice->stateChanges().addChangeListener (this);
    shownDevice->meterChanges().addChangeListener (this);
    update();
}

void DeviceTab::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The device broadcasters are checked before the selection. Any other source is ignored.
    if (shownDevice != nullptr && source == &shownDevice->stateChanges())
    {
        update();
        return;
    }

    if (shownDevice != nullptr && source == &shownDevice->meterChanges())
    {
        updateMeters();
        return;
    }

    if (source != &selection)
        return;

    selectionChanged();

    // An empty selection releases the device and redraws nothing.
    if (selection.getNumSelected() == 0)
    {
        // The tab is hidden; the children keep what they show.
        stopListening();
        shownDevice.reset();
        return;
    }

    // A null first entry (a zone node) ends in showNoDevice with no subscriptions.
    showDevice (selection.getSelectedItem (0));
}

void DeviceTab::forEachSelectedDevice (const std::function<void (Loudspeaker&)>& action) const
{
    const auto count = selection.getNumSelected();
    for (int n = 0; n < count; ++n)
        if (auto device = selection.getSelectedItem (n))
            action (*device);
}

std::vector<std::shared_ptr<Loudspeaker>> DeviceTab::getSelectedDevices() const
{
    std::vector<std::shared_ptr<Loudspeaker>> devices;
    const auto count = selection.getNumSelected();
    for (int n = 0; n < count; ++n)
        if (auto device = selection.getSelectedItem (n))
            devices.push_back (std::move (device));
    return devices;
}
