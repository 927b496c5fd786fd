#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The network settings: the local interface the services use, the default device
// credentials, the volume multicast address and the event port. "Continue" stores and saves
// them, which restarts the services.
class SelectNetworkInterfaceComponent : public juce::Component,
                                        public juce::Button::Listener,
                                        public juce::ComboBox::Listener,
                                        public juce::Slider::Listener
{
public:
    SelectNetworkInterfaceComponent();
    ~SelectNetworkInterfaceComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void sliderValueChanged (juce::Slider* slider) override;

    // The local IPv4 addresses offered, taken once per process.
    static const juce::Array<juce::IPAddress>& localAddresses();
    // Whether an address is offered: not loopback (127) and not multicast or above (224+).
    static bool isOffered (const juce::IPAddress& address);

private:
    std::unique_ptr<juce::TextButton> continueButton;
    std::unique_ptr<juce::ComboBox> interfaceCombo;
    std::unique_ptr<juce::Label> interfaceLabel;
    std::unique_ptr<juce::Label> userLabel;
    std::unique_ptr<juce::Label> passwordLabel;
    std::unique_ptr<juce::Label> multicastLabel;
    std::unique_ptr<juce::TextEditor> userEditor;
    std::unique_ptr<juce::TextEditor> passwordEditor;
    std::unique_ptr<juce::TextEditor> multicastEditor;
    std::unique_ptr<juce::Label> portLabel;
    std::unique_ptr<juce::Slider> portSlider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectNetworkInterfaceComponent)
};
