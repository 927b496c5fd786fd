#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The call-out of the Info tab's Update button: the offered firmware version and its release
// note. What the user types into it goes with the call-out.
class ShowUpdateDetailsComponent : public juce::Component
{
public:
    ShowUpdateDetailsComponent (const juce::String& version, const juce::String& releaseNote);
    ~ShowUpdateDetailsComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override {}

private:
    std::unique_ptr<juce::Label> availableLabel;
    std::unique_ptr<juce::Label> notesLabel;
    std::unique_ptr<juce::TextEditor> versionEditor;
    std::unique_ptr<juce::TextEditor> releaseNoteEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShowUpdateDetailsComponent)
};
