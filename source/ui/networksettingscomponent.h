#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/devicetab.h"

#include <map>
#include <memory>
#include <set>

// The "Network" tab: the network settings and credentials of the first selected device, as the
// device has them now; "Apply and boot" writes mode, host name, addresses and credentials
// to every selected device (numbering static addresses up from the one typed), optionally moves
// them into the chosen zone, and reboots each. Under the button it says why nothing was sent,
// or which device did not take which request.
class NetworkSettingsComponent : public DeviceTab,
                                 public juce::Button::Listener,
                                 public juce::ComboBox::Listener,
                                 public juce::TextEditor::Listener
{
public:
    enum ModeId { autoMode = 1, staticMode = 2 };

    explicit NetworkSettingsComponent (DeviceTreeView::Selection& selection);
    ~NetworkSettingsComponent() override;

    // Follows the shown device: every field the user has not changed since the device was shown
    // takes the device's value whenever its settings change (a refresh, its return, another
    // manager's change). A field the user changed keeps the user's text until the shown device
    // has taken "Apply and boot", or until another device is shown.
    void update() override;

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* comboBox) override;
    void textEditorTextChanged (juce::TextEditor& editor) override;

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

    // The device the fields follow, and the fields the user changed since it was shown (the
    // zone combo and the port it writes count as one change).
    std::weak_ptr<Loudspeaker> followedDevice;
    std::set<const juce::Component*> editedFields;
    // The text the tab last put into each field: JUCE tells of typing only later, by a message,
    // so a field whose text differs from it has been typed into even before that message.
    std::map<const juce::TextEditor*, juce::String> followedTexts;
    // The same for the mode box and the id the tab last selected in it (0: none since the device
    // was shown), as JUCE tells of a pick by a message too.
    int followedModeId = 0;

    bool isEdited (const juce::Component& field) const { return editedFields.count (&field) > 0; }
    // The field shows value unless the user changed it.
    void follow (juce::TextEditor& field, const juce::String& value);
    void updateZoneChoices();
    void enableAddressEditors (bool enabled);
    void applyAndBoot();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NetworkSettingsComponent)
};
