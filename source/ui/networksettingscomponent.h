#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/devicetab.h"

#include <memory>

// The "Network" tab: the network settings and credentials of the first selected device as they
// were when it was selected; "Apply and boot" writes mode, host name, addresses and credentials
// to every selected device (numbering static addresses up from the one typed), optionally moves
// them into the chosen zone, and reboots each.
class NetworkSettingsComponent : public DeviceTab,
                                 public juce::Button::Listener,
                                 public juce::ComboBox::Listener
{
public:
    enum ModeId { autoMode = 1, staticMode = 2 };

    explicit NetworkSettingsComponent (DeviceTreeView::Selection& selection);
    ~NetworkSettingsComponent() override;

    // Fills the fields from the shown device once per selection change: later changes of the
    // device do not overwrite what the user is typing.
    void update() override;

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* comboBox) override;

    // Why the settings cannot be sent to deviceCount devices (empty when they can): a mode must
    // be chosen and, for a static mode, address, mask and gateway must be dotted IPv4 with
    // octets 0-255, and the numbered addresses must all stay below .255.
    static juce::String checkSettings (int modeId, const juce::String& ip, const juce::String& mask,
                                       const juce::String& gateway, int deviceCount);

private:
    std::vector<std::unique_ptr<juce::Label>> captions;
    std::unique_ptr<juce::ComboBox> modeCombo, zoneCombo;
    std::unique_ptr<juce::TextEditor> ipEditor, maskEditor, gatewayEditor, volIpEditor, volPortEditor,
                                      hostNameEditor, userEditor, passwordEditor;
    std::unique_ptr<juce::TextButton> applyButton;
    std::unique_ptr<juce::Label> messageLabel;
    bool fillOnNextUpdate = false;

    void selectionChanged() override { fillOnNextUpdate = true; }
    void enableAddressEditors (bool enabled);
    void applyAndBoot();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NetworkSettingsComponent)
};
