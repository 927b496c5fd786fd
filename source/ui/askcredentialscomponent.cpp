/*
 * Collects a user name and password and hands them to every device in the list, which then starts
 * again and joins the device manager; Cancel only closes. All widgets get fixed bounds here, so
 * resized has nothing to do.
 */
#include "ui/askcredentialscomponent.h"
#include "ui/labels.h"

#include "core/devicemanager.h"
#include "core/globals.h"
#include "ui/corvalilookandfeel.h"
#include "ui/palette.h"
#include "ui/windowwrapper.h"

namespace
{
    using labels::makeLabel;
    using labels::makeTextField;
}

// The list is taken by value and moved into the member, so it lives as long as the dialog.
AskCredentialsComponent::AskCredentialsComponent (std::vector<std::shared_ptr<Loudspeaker>> list)
    : devices (std::move (list))
{
    connectButton = std::make_unique<juce::TextButton> ("new button");
    connectButton->setButtonText ("Connect");
    setButtonRole (*connectButton, ButtonRole::confirm);
    connectButton->addListener (this);
    addAndMakeVisible (connectButton.get());
    connectButton->setBounds (8, 128, 150, 24);

    cancelButton = std::make_unique<juce::TextButton> ("new button");
    cancelButton->setButtonText ("Cancel");
    setButtonRole (*cancelButton, ButtonRole::cancel);
    cancelButton->addListener (this);
    addAndMakeVisible (cancelButton.get());
    cancelButton->setBounds (8, 160, 150, 24);

    userLabel = makeLabel ("User", { 8, 8, 150, 24 });
    addAndMakeVisible (userLabel.get());
    userEditor = makeTextField ({ 8, 32, 150, 24 });
    addAndMakeVisible (userEditor.get());

    passwordLabel = makeLabel ("Password", { 8, 60, 150, 24 });
    addAndMakeVisible (passwordLabel.get());
    passwordEditor = makeTextField ({ 8, 84, 150, 24 });
    // Each typed character shows as the given mask character instead of the password text.
    passwordEditor->setPasswordCharacter ((juce::juce_wchar) 0x25cf);
    addAndMakeVisible (passwordEditor.get());

    setSize (600, 400);
}

AskCredentialsComponent::~AskCredentialsComponent() = default;

void AskCredentialsComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void AskCredentialsComponent::resized()
{
}

void AskCredentialsComponent::buttonClicked (juce::Button* button)
{
    if (button == connectButton.get())
    {
        const auto user = userEditor->getText();
        const auto password = passwordEditor->getText();

        // Every non-null device gets the same user and password, then initialize with an empty
        // argument; null entries are skipped. A device is added to the global device manager only
        // when one exists.
        for (auto& device : devices)
        {
            if (device == nullptr)
                continue;

            device->setCredentials (user, password);
            device->initialize ({});

            if (deviceManager != nullptr)
                deviceManager->addDevice (device);
        }

        // The holding window closes once every device has been started, even if the list was
        // empty.
        closeWindowHolding (*this);
    }
    else if (button == cancelButton.get())
    {
        closeWindowHolding (*this);
    }
}
