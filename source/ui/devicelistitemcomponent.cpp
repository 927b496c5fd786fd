/*
 * Draws one device as a 600×24 row: four buttons and a type label at fixed x positions, filled in
 * by update. update runs on construction, on setDevice and whenever the state broadcaster of
 * listenedTo fires. listenedTo is fixed at construction, while device can be replaced. After a
 * re-target, changes of the first device therefore redraw the current one. Dragging on the row
 * starts a drag of the current device.
 */
#include "ui/devicelistitemcomponent.h"

#include "ui/componentids.h"
#include "ui/minidevicecomponent.h"
#include "ui/palette.h"
#include "ui/partids.h"

namespace
{
    constexpr int rowWidth = 600, rowHeight = 24;
    constexpr float labelFontHeight = 15.0f;
}

DeviceListItemComponent::DeviceListItemComponent (std::shared_ptr<Loudspeaker> d)
    : device (std::move (d)), listenedTo (device)
{
    // Both update and mouseDrag dereference device, so it must not be null here.
    jassert (device != nullptr);

    // Each button is given this row as its listener, but buttonClicked ignores every click.
    auto makeButton = [this] (const juce::String& text, juce::Rectangle<int> bounds)
    {
        auto b = std::make_unique<juce::TextButton> ("new button");
        b->setButtonText (text);
        b->addListener (this);
        addAndMakeVisible (b.get());
        b->setBounds (bounds);
        return b;
    };

    nameButton  = makeButton ("name", { 0, 0, 100, rowHeight });
    ipButton    = makeButton ("ip", { 100, 0, 150, rowHeight });
    zoneButton  = makeButton ("zone", { 250, 0, 150, rowHeight });
    inputButton = makeButton ("input", { 400, 0, 100, rowHeight });
    typeLabel = std::make_unique<juce::Label> ("new label", "model");
    typeLabel->setFont (juce::Font (labelFontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
    typeLabel->setJustificationType (juce::Justification::centredLeft);
    typeLabel->setEditable (false, false, false);
    addAndMakeVisible (typeLabel.get());
    typeLabel->setBounds (500, 0, 100, rowHeight);

    setSize (rowWidth, rowHeight);
    update();
    // The row subscribes only after the first update, so no callback arrives before the children
    // are filled in.
    listenedTo->stateChanges().addChangeListener (this);
}

DeviceListItemComponent::~DeviceListItemComponent()
{
    // The row unsubscribes from listenedTo, the same object it subscribed to, whatever setDevice
    // has done since.
    listenedTo->stateChanges().removeChangeListener (this);
}

void DeviceListItemComponent::setDevice (std::shared_ptr<Loudspeaker> newDevice)
{
    // A null device is ignored: the row keeps its device but still refreshes.
    if (newDevice != nullptr)
        device = std::move (newDevice);
    update();
}

void DeviceListItemComponent::update()
{
    const auto settings = device->getSettings();
    const auto status = device->getStatus();

    namespace ids = componentIds::item;
    // Part ids are keyed by the MAC and set again on each update, so a re-targeted row carries the
    // new device's MAC.
    setPartIds (*this, ids::id (settings.mac),
                { { nameButton.get(), ids::name }, { ipButton.get(), ids::ip }, { zoneButton.get(), ids::zone },
                  { inputButton.get(), ids::input }, { typeLabel.get(), ids::type } });
    nameButton->setButtonText (settings.name);
    nameButton->setColour (juce::TextButton::buttonColourId, deviceStatusColour (status, false));
    ipButton->setButtonText (settings.ip);
    zoneButton->setButtonText (settings.zoneName);
    inputButton->setButtonText (device->getInputModeText());
    typeLabel->setText (settings.type, juce::dontSendNotification);
}

void DeviceListItemComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void DeviceListItemComponent::resized()
{
}

void DeviceListItemComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    update();
}

void DeviceListItemComponent::buttonClicked (juce::Button*)
{
}

void DeviceListItemComponent::mouseDown (const juce::MouseEvent&)
{
}

void DeviceListItemComponent::mouseDrag (const juce::MouseEvent&)
{
    // Every drag event calls startDeviceDrag with the current device, not the one listened to.
    startDeviceDrag (*this, *device);
}
