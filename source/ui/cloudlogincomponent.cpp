/*
 * Builds a fixed-layout login dialog whose one button either starts an asynchronous login with the
 * typed address and password or logs out. showState copies the CloudLogin state into the widgets
 * at construction, right after a login starts and when a login fails. A successful login or a
 * logout closes the holding window, and Cancel closes it at once.
 */
#include "ui/cloudlogincomponent.h"

#include "core/cloudlogin.h"
#include "ui/componentids.h"
#include "ui/corvalilookandfeel.h"
#include "ui/labels.h"
#include "ui/palette.h"
#include "ui/windowwrapper.h"

namespace
{
    // With these values the dialog is 266 by 160 pixels, and the two buttons split the 250-pixel
    // column into two 123-pixel halves with a 4-pixel gap between them.
    constexpr int margin = 8, rowHeight = 24, columnWidth = 250;

    // A single-line editor in which Return inserts no line break; its component id lets tests and
    // the bounds report find it.
    std::unique_ptr<juce::TextEditor> makeEditor (const juce::String& id, juce::Rectangle<int> bounds)
    {
        auto editor = std::make_unique<juce::TextEditor> ("new text editor");
        editor->setMultiLine (false);
        editor->setReturnKeyStartsNewLine (false);
        editor->setComponentID (id);
        editor->setBounds (bounds);
        return editor;
    }

    std::unique_ptr<juce::TextButton> makeButton (const juce::String& text, const juce::String& id, ButtonRole role,
                                                  juce::Rectangle<int> bounds)
    {
        auto button = std::make_unique<juce::TextButton> ("new button");
        button->setButtonText (text);
        button->setComponentID (id);
        setButtonRole (*button, role);
        button->setBounds (bounds);
        return button;
    }
}

CloudLoginComponent::CloudLoginComponent (CloudLogin& loginToUse)
    : login (loginToUse)
{
    setName ("Login");

    emailLabel = labels::makeLabel ("username", { margin, margin, columnWidth, rowHeight });
    addAndMakeVisible (emailLabel.get());
    emailEditor = makeEditor (componentIds::cloudLogin::email, { margin, margin + rowHeight, columnWidth, rowHeight });
    addAndMakeVisible (emailEditor.get());

    // The extra 4 pixels set the password pair apart from the e-mail pair.
    passwordLabel = labels::makeLabel ("password", { margin, margin + 2 * rowHeight + 4, columnWidth, rowHeight });
    addAndMakeVisible (passwordLabel.get());
    passwordEditor = makeEditor (componentIds::cloudLogin::password,
                                 { margin, margin + 3 * rowHeight + 4, columnWidth, rowHeight });
    passwordEditor->setPasswordCharacter ((juce::juce_wchar) 0x25cf);
    addAndMakeVisible (passwordEditor.get());

    loginButton = makeButton ("login", componentIds::cloudLogin::login, ButtonRole::confirm,
                              { margin, margin + 5 * rowHeight, columnWidth / 2 - 2, rowHeight });
    loginButton->addListener (this);
    addAndMakeVisible (loginButton.get());

    cancelButton = makeButton ("Cancel", componentIds::cloudLogin::cancel, ButtonRole::cancel,
                               { margin + columnWidth / 2 + 2, margin + 5 * rowHeight, columnWidth / 2 - 2, rowHeight });
    cancelButton->addListener (this);
    addAndMakeVisible (cancelButton.get());

    showState();
    setSize (2 * margin + columnWidth, 2 * margin + 6 * rowHeight);
}

CloudLoginComponent::~CloudLoginComponent() = default;

void CloudLoginComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void CloudLoginComponent::resized()
{
}

void CloudLoginComponent::showState()
{
    // While a request is pending the button is disabled, and while logged in both editors are
    // disabled, so the texts cannot change.
    const bool loggedIn = login.isLoggedIn();
    loginButton->setButtonText (loggedIn ? "logout" : "login");
    loginButton->setEnabled (! login.isLoggingIn());
    emailEditor->setEnabled (! loggedIn);
    passwordEditor->setEnabled (! loggedIn);
}

void CloudLoginComponent::buttonClicked (juce::Button* button)
{
    if (button == cancelButton.get())
    {
        closeWindowHolding (*this);
        return;
    }

    // Clicks from any other button, or while a login is pending, are ignored.
    if (button != loginButton.get() || login.isLoggingIn())
        return;

    if (login.isLoggedIn())
    {
        login.logout();
        closeWindowHolding (*this);
        return;
    }

    // The dialog may be closed while the cloud answers: the answer then finds no component.
    juce::Component::SafePointer<CloudLoginComponent> self (this);
    // The callback checks the SafePointer before touching anything; a success closes the window,
    // and a failure only refreshes the widgets, keeping the typed texts.
    login.login (emailEditor->getText(), passwordEditor->getText(), [self] (bool loggedIn)
    {
        if (self == nullptr)
            return;

        if (loggedIn)
            closeWindowHolding (*self);
        else
            self->showState();
    });

    // Refreshes the widgets as soon as the request has started, before any answer arrives.
    showState();
}
