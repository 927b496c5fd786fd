#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Zone and profile names: at most ten characters, blank, hyphen, full stop, digits and Latin
// letters. One filter for the whole process; editors use it without owning it.
juce::TextEditor::InputFilter& nameInputFilter();

// Name and id of a new zone; "Create" adds it to the registry.
class CreateZoneComponent : public juce::Component,
                            public juce::Button::Listener,
                            public juce::Slider::Listener
{
public:
    CreateZoneComponent();
    ~CreateZoneComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;

private:
    std::unique_ptr<juce::Label> nameLabel;
    std::unique_ptr<juce::Label> idLabel;
    std::unique_ptr<juce::TextEditor> nameEditor;
    std::unique_ptr<juce::TextButton> createButton;
    std::unique_ptr<juce::Slider> idSlider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CreateZoneComponent)
};
