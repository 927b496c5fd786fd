#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"
#include "ui/metercomponent.h"

#include <memory>

class DeviceTreeItem;

// The row of a device node: status, Dante name, address, input and meters. Clicks on the
// row select its node; a right click opens the row's menu.
class DeviceTreeComponent : public juce::Component,
                            public juce::ChangeListener,
                            public juce::Button::Listener
{
public:
    DeviceTreeComponent (std::shared_ptr<Loudspeaker> device, DeviceTreeItem* item);
    ~DeviceTreeComponent() override;

    // Reads the device again and refreshes every child.
    void update();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;

    void showPopupMenu();

    const std::shared_ptr<Loudspeaker>& getDevice() const { return device; }

    // The connect command of the menu, for the device the menu was opened for.
    static void askCredentials (std::shared_ptr<Loudspeaker> device);
    // The input that the input button's click sets, by the input text shown; empty when the
    // text is none of the four known ones.
    static juce::String nextInputMode (const juce::String& inputText);

private:
    std::shared_ptr<Loudspeaker> device;
    DeviceTreeItem* item;
    juce::Image typeImage;

    std::unique_ptr<juce::Label> alertLabel;
    std::unique_ptr<juce::ImageButton> imageButton;
    std::unique_ptr<juce::Label> danteNameLabel;
    std::unique_ptr<juce::Label> hostIpLabel;
    std::unique_ptr<juce::TextButton> inputButton;
    std::unique_ptr<MeterComponent> inputMeter;
    std::unique_ptr<MeterComponent> outputMeter;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::TextButton> profileButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceTreeComponent)
};
