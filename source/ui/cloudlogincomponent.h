#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CloudLogin;

// Logs the user in to the maker's cloud service with an e-mail address and a password, or,
// while a user is logged in, logs out (the same button says "logout" then). A successful login
// or logout closes the window that holds it; a failed login leaves it open with its texts
// as they were (the reason is in the application log). The login's request runs off the
// message thread; the button waits for it.
class CloudLoginComponent : public juce::Component,
                            public juce::Button::Listener
{
public:
    explicit CloudLoginComponent (CloudLogin& login);
    ~CloudLoginComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

private:
    void showState();

    CloudLogin& login;

    std::unique_ptr<juce::Label> emailLabel;
    std::unique_ptr<juce::TextEditor> emailEditor;
    std::unique_ptr<juce::Label> passwordLabel;
    std::unique_ptr<juce::TextEditor> passwordEditor;
    std::unique_ptr<juce::TextButton> loginButton;
    std::unique_ptr<juce::TextButton> cancelButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CloudLoginComponent)
};
