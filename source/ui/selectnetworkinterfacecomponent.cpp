/*
 * Edits the application's network settings in a form laid out at fixed positions. The constructor
 * lists in the combo box the local addresses that isOffered accepts. It then fills every control
 * from a copy of the stored configuration, without sending notifications. Nothing reacts to edits
 * as they happen: Continue reads all the controls, writes them into the configuration in one
 * update, saves it and closes the window.
 */
#include "ui/selectnetworkinterfacecomponent.h"
#include "ui/labels.h"

#include "core/appconfig.h"
#include "core/globals.h"
#include "ui/componentids.h"
#include "ui/palette.h"
#include "ui/windowwrapper.h"

namespace
{
    using labels::makeLabel;
    using labels::makeTextField;
}

// This is a function-local static, filled on the first call and kept for the life of the process;
// false asks JUCE for IPv4 addresses only.
const juce::Array<juce::IPAddress>& SelectNetworkInterfaceComponent::localAddresses()
{
    // Interfaces that appear later are offered after a restart.
    static const juce::Array<juce::IPAddress> addresses = juce::IPAddress::getAllAddresses (false);
    return addresses;
}

bool SelectNetworkInterfaceComponent::isOffered (const juce::IPAddress& address)
{
    // The first number of the dotted address, from the leading digits of its first three
    // characters.
    const auto first = address.toString().substring (0, 3).getIntValue();
    return first != 127 && first < 224;
}

SelectNetworkInterfaceComponent::SelectNetworkInterfaceComponent()
{
    continueButton = std::make_unique<juce::TextButton> ("new button");
    continueButton->setButtonText ("Continue");
    continueButton->setComponentID (componentIds::continueButton);
    continueButton->addListener (this);
    addAndMakeVisible (continueButton.get());
    // Every control gets fixed bounds here, which is why resized() is empty.
    continueButton->setBounds (8, 342, 150, 24);

    interfaceCombo = std::make_unique<juce::ComboBox> ("new combo box");
    interfaceCombo->setComponentID (componentIds::interfaceBox);
    interfaceCombo->setEditableText (false);
    interfaceCombo->setJustificationType (juce::Justification::centredLeft);
    interfaceCombo->setTextWhenNothingSelected ({});
    interfaceCombo->setTextWhenNoChoicesAvailable ("(no choices)");
    interfaceCombo->addListener (this);
    addAndMakeVisible (interfaceCombo.get());
    interfaceCombo->setBounds (170, 8, 150, 24);

    interfaceLabel = makeLabel ("Network interface:", { 8, 8, 150, 24 });
    addAndMakeVisible (interfaceLabel.get());
    userLabel = makeLabel ("System user:", { 8, 36, 150, 24 });
    addAndMakeVisible (userLabel.get());
    passwordLabel = makeLabel ("System password:", { 8, 64, 150, 24 });
    addAndMakeVisible (passwordLabel.get());
    multicastLabel = makeLabel ("Multicast address:", { 8, 92, 150, 24 });
    addAndMakeVisible (multicastLabel.get());

    userEditor = makeTextField ({ 170, 36, 150, 24 });
    addAndMakeVisible (userEditor.get());
    passwordEditor = makeTextField ({ 170, 64, 150, 24 });
    // Each typed character shows as this one character instead.
    passwordEditor->setPasswordCharacter ((juce::juce_wchar) 0x25cf);
    addAndMakeVisible (passwordEditor.get());
    multicastEditor = makeTextField ({ 170, 92, 150, 24 });
    addAndMakeVisible (multicastEditor.get());

    portLabel = makeLabel ("Monitoring port:", { 8, 120, 150, 24 });
    addAndMakeVisible (portLabel.get());

    portSlider = std::make_unique<juce::Slider> ("new slider");
    // The port can only be 65000 to 65535, in whole steps. A stored port outside that range shows
    // clamped to the nearer end (5000 shows as 65000), and Continue then saves the clamped value.
    portSlider->setRange (65000.0, 65535.0, 1.0);
    portSlider->setSliderStyle (juce::Slider::IncDecButtons);
    portSlider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
    portSlider->addListener (this);
    addAndMakeVisible (portSlider.get());
    portSlider->setBounds (170, 128, 150, 24);

    setSize (600, 400);

    const auto& addresses = localAddresses();
    for (int i = 0; i < addresses.size(); ++i)
        if (isOffered (addresses.getReference (i)))
            interfaceCombo->addItem (addresses.getReference (i).toString(), i + 1);

    const auto config = appConfig->get();

    // Items are matched by address text. When the stored address is not among them, nothing is
    // selected and the box shows no text.
    for (int n = 0; n < interfaceCombo->getNumItems(); ++n)
        if (interfaceCombo->getItemText (n) == config.networkInterfaceIp)
            interfaceCombo->setSelectedItemIndex (n, juce::dontSendNotification);

    userEditor->setText (config.username, juce::dontSendNotification);
    passwordEditor->setText (config.password, juce::dontSendNotification);
    multicastEditor->setText (config.multicastaddress, juce::dontSendNotification);
    portSlider->setValue (config.monitorport, juce::dontSendNotification);
}

SelectNetworkInterfaceComponent::~SelectNetworkInterfaceComponent() = default;

void SelectNetworkInterfaceComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void SelectNetworkInterfaceComponent::resized()
{
}

void SelectNetworkInterfaceComponent::buttonClicked (juce::Button* button)
{
    if (button != continueButton.get())
        return;

    // Stored as entered: the services report what they cannot use.
    const auto interfaceIp = interfaceCombo->getText();
    const auto user = userEditor->getText();
    const auto password = passwordEditor->getText();
    const auto multicast = multicastEditor->getText();
    // The slider holds a double, but its step of 1 keeps it whole, so the cast drops nothing.
    const auto port = (int) portSlider->getValue();

    appConfig->update ([&] (AppConfig::Values& v)
    {
        v.networkInterfaceIp = interfaceIp;
        v.username = user;
        v.password = password;
        v.multicastaddress = multicast;
        v.monitorport = port;
    });

    // Writes the file; its change message restarts the services.
    appConfig->save();

    closeWindowHolding (*this);
}

// Selections and slider moves need no response here; Continue reads the controls directly.
void SelectNetworkInterfaceComponent::comboBoxChanged (juce::ComboBox*)
{
}

void SelectNetworkInterfaceComponent::sliderValueChanged (juce::Slider*)
{
}
