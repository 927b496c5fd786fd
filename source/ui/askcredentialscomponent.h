#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"

#include <memory>
#include <vector>

// User name and password for devices that refused the stored credentials. "Connect" gives
// them to every device and starts each device over.
class AskCredentialsComponent : public juce::Component,
                                public juce::Button::Listener
{
public:
    explicit AskCredentialsComponent (std::vector<std::shared_ptr<Loudspeaker>> devices);
    ~AskCredentialsComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

private:
    std::vector<std::shared_ptr<Loudspeaker>> devices;

    std::unique_ptr<juce::TextButton> connectButton;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::unique_ptr<juce::Label> userLabel;
    std::unique_ptr<juce::TextEditor> userEditor;
    std::unique_ptr<juce::Label> passwordLabel;
    std::unique_ptr<juce::TextEditor> passwordEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AskCredentialsComponent)
};
