#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"

#include <memory>

// A wide one-line row of one device: name in its state colour, address, zone, input and type.
class DeviceListItemComponent : public juce::Component,
                                public juce::ChangeListener,
                                public juce::Button::Listener
{
public:
    explicit DeviceListItemComponent (std::shared_ptr<Loudspeaker> device);
    ~DeviceListItemComponent() override;

    // Shows another device; keeps following the first one's changes.
    void setDevice (std::shared_ptr<Loudspeaker> device);
    void update();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

private:
    std::shared_ptr<Loudspeaker> device;
    std::shared_ptr<Loudspeaker> listenedTo;

    std::unique_ptr<juce::TextButton> nameButton, ipButton, zoneButton, inputButton;
    std::unique_ptr<juce::Label> typeLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceListItemComponent)
};
