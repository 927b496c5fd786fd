#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Zone;

// Stores the current settings of a zone's devices as one of its numbered, named profiles.
// Profile 0 is not offered. The dialog stays open after a store.
class StorePresetComponent : public juce::Component,
                             public juce::ComboBox::Listener,
                             public juce::Button::Listener
{
public:
    explicit StorePresetComponent (Zone* zone);
    ~StorePresetComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    juce::ComboBox& getSlotCombo()     { return *slotCombo; }
    juce::TextEditor& getNameEditor()  { return *nameEditor; }
    juce::TextButton& getStoreButton() { return *storeButton; }

private:
    Zone* zone; // owned by the registry

    std::unique_ptr<juce::ComboBox> slotCombo;
    std::unique_ptr<juce::TextEditor> nameEditor;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::unique_ptr<juce::TextButton> storeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StorePresetComponent)
};
