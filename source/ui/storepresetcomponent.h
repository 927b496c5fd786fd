#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Zone;

// Stores the current settings of a zone's devices as one of its numbered, named profiles.
// Profile 0 is not offered, and "Store" does nothing until a slot is chosen. The dialog stays
// open after a store and names the devices that did not store it. It holds the zone by id: once
// the registry has deleted the zone, the dialog does nothing.
class StorePresetComponent : public juce::Component,
                             public juce::ComboBox::Listener,
                             public juce::Button::Listener
{
public:
    explicit StorePresetComponent (int zoneId);
    ~StorePresetComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

private:
    const int zoneId;

    std::unique_ptr<juce::ComboBox> slotCombo;
    std::unique_ptr<juce::TextEditor> nameEditor;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::unique_ptr<juce::TextButton> storeButton;
    std::unique_ptr<juce::Label> messageLabel;

    // The chosen slot, 1 to 5, or 0 when none is chosen.
    int chosenSlot() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StorePresetComponent)
};
