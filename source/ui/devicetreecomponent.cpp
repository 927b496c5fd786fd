/*
 * Draws one device as a 1000×24 tree row: an alert mark, a type image, the Dante name, the host
 * address, an input button, two meters, the summary text and a profile button. For its whole
 * lifetime the row listens to the device's state broadcaster, which triggers update, and to its
 * meter broadcaster, which only sets the meter levels. A left click on the row or its labels
 * toggles the owning tree item's selection. A right click opens a menu whose Connect entry asks
 * for credentials. The input button steps the device to the next input mode, and the profile
 * button toggles the profile.
 */
#include "ui/devicetreecomponent.h"
#include "ui/labels.h"

#include "BinaryData.h"
#include "ui/askcredentialscomponent.h"
#include "ui/commandids.h"
#include "ui/componentids.h"
#include "ui/devicetreeitem.h"
#include "ui/palette.h"
#include "ui/partids.h"
#include "ui/windowwrapper.h"

#include <shared_mutex>

namespace
{
    using labels::makeLabel;
}

DeviceTreeComponent::DeviceTreeComponent (std::shared_ptr<Loudspeaker> d, DeviceTreeItem* i)
    : device (std::move (d)), item (i)
{
    // The label starts hidden and is shown only when update finds an alert or an offered update.
    alertLabel = std::make_unique<juce::Label> ("new label", "!");
    alertLabel->setFont (juce::Font (32.0f, juce::Font::bold));
    alertLabel->setJustificationType (juce::Justification::centred);
    alertLabel->setEditable (false, false, false);
    alertLabel->setColour (juce::Label::textColourId, palette::alarm);
    addChildComponent (alertLabel.get());
    alertLabel->setBounds (0, 0, 24, 24);

    imageButton = std::make_unique<juce::ImageButton> ("new button");
    imageButton->addListener (this);
    addAndMakeVisible (imageButton.get());
    imageButton->setBounds (24, 0, 24, 24);

    danteNameLabel = makeLabel ("dante name");
    addAndMakeVisible (danteNameLabel.get());
    danteNameLabel->setBounds (48, 0, 250, 24);

    hostIpLabel = makeLabel ("host ip");
    addAndMakeVisible (hostIpLabel.get());
    hostIpLabel->setBounds (300, 0, 150, 24);

    // The input button gets its bounds in resized, centred on the row's height.
    inputButton = std::make_unique<juce::TextButton> ("new button");
    inputButton->setButtonText ("Analog");
    inputButton->addListener (this);
    addAndMakeVisible (inputButton.get());

    inputMeter = std::make_unique<MeterComponent>();
    addAndMakeVisible (inputMeter.get());
    inputMeter->setBounds (528, 1, 60, 10);

    outputMeter = std::make_unique<MeterComponent>();
    addAndMakeVisible (outputMeter.get());
    outputMeter->setBounds (528, 13, 60, 10);

    statusLabel = makeLabel (toText (StatusSummary::offline));
    addAndMakeVisible (statusLabel.get());
    statusLabel->setBounds (600, 0, 128, 24);

    // The profile button is added hidden. update only changes its text, colour and enabled state.
    profileButton = std::make_unique<juce::TextButton> ("new button");
    profileButton->setButtonText ("On");
    profileButton->addListener (this);
    addChildComponent (profileButton.get());

    const auto settings = device->getSettings();
    namespace ids = componentIds::row;
    setPartIds (*this, ids::id (settings.mac),
                { { alertLabel.get(), ids::alert }, { imageButton.get(), ids::image },
                  { danteNameLabel.get(), ids::danteName }, { hostIpLabel.get(), ids::hostIp },
                  { inputButton.get(), ids::input }, { inputMeter.get(), ids::inputMeter },
                  { outputMeter.get(), ids::outputMeter }, { statusLabel.get(), ids::status } });
    // Only the type "loudspeaker" gets the loudspeaker image; every other type shows the
    // controller image.
    typeImage = settings.type == "loudspeaker"
                    ? juce::ImageCache::getFromMemory (BinaryData::loudspeaker_png, BinaryData::loudspeaker_pngSize)
                    : juce::ImageCache::getFromMemory (BinaryData::controller_png, BinaryData::controller_pngSize);
    imageButton->setImages (false, true, true,
                            typeImage, 1.0f, palette::noImageOverlay,
                            typeImage, 1.0f, palette::noImageOverlay,
                            typeImage, 1.0f, palette::noImageOverlay);

    setSize (1000, 24);

    // A "controller" row hides the input button.
    if (settings.type == "controller")
    {
        inputButton->setVisible (false);
        profileButton->setVisible (false);
    }

    // Clicks on these children count as clicks on the row (the buttons and meters keep theirs).
    for (juce::Component* c : { (juce::Component*) imageButton.get(), (juce::Component*) alertLabel.get(),
                                (juce::Component*) hostIpLabel.get(), (juce::Component*) statusLabel.get(),
                                (juce::Component*) danteNameLabel.get() })
        c->addMouseListener (this, false);

    alertLabel->setVisible (false);
    // The first update runs before subscribing, so no state callback arrives while the row is
    // still being built.
    update();
    device->stateChanges().addChangeListener (this);
    device->meterChanges().addChangeListener (this);
    // The profile button is hidden again after update for every device type, and update never
    // shows it.
    profileButton->setVisible (false);
}

DeviceTreeComponent::~DeviceTreeComponent()
{
    device->stateChanges().removeChangeListener (this);
    device->meterChanges().removeChangeListener (this);
}

void DeviceTreeComponent::update()
{
    const auto settings = device->getSettings();
    const auto status = device->getStatus();
    const auto summary = device->getStatusSummary();

    // Both controls are re-enabled first, so a summary without an alert undoes a disabling left by
    // an earlier one.
    profileButton->setEnabled (true);
    inputButton->setEnabled (true);

    if (settings.profileActive)
    {
        profileButton->setButtonText ("Active");
        profileButton->setColour (juce::TextButton::buttonColourId, palette::good);
    }
    else
    {
        profileButton->setButtonText ("Inactive");
        profileButton->setColour (juce::TextButton::buttonColourId, palette::idle);
    }

    hostIpLabel->setText (settings.ip, juce::dontSendNotification);
    statusLabel->setText (toText (summary), juce::dontSendNotification);

    const auto inputText = device->getInputModeText();
    inputButton->setButtonText (inputText);
    inputButton->setColour (juce::TextButton::buttonColourId,
                            inputText == "No input" ? palette::idle : palette::good);

    // Maps a summary to the mark's colour and to whether the input and profile controls stay
    // enabled. For example, sleep shows the idle colour and disables both controls.
    struct Alert { StatusSummary shown; juce::Colour colour; bool controlsEnabled; };
    static const Alert alerts[] = {
        { StatusSummary::offline,       palette::offlineAlert, false },
        { StatusSummary::sleep,         palette::idle, false },
        { StatusSummary::standby,       palette::idle, false },
        { StatusSummary::unauthorized,  palette::unauthorized, false },
        { StatusSummary::error,         palette::alarm, true },
        { StatusSummary::updating,      palette::updating, true },
        { StatusSummary::confirmUpdate, palette::confirmUpdate, true },
        { StatusSummary::warning,       palette::warning, true },
    };

    const Alert* alert = nullptr;
    // The table's summaries are distinct, so at most one entry matches.
    for (auto& a : alerts)
        if (summary == a.shown)
            alert = &a;

    if (alert != nullptr)
    {
        alertLabel->setColour (juce::Label::textColourId, alert->colour);
        alertLabel->setVisible (true);
        profileButton->setEnabled (alert->controlsEnabled);
        inputButton->setEnabled (alert->controlsEnabled);
    }
    else if (status.availableUpdate.isNotEmpty())
    {
        alertLabel->setColour (juce::Label::textColourId, palette::good);
        alertLabel->setVisible (true);
    }
    else
    {
        alertLabel->setVisible (false);
    }

    danteNameLabel->setText (device->getDanteIdentity().fname, juce::dontSendNotification);
}

void DeviceTreeComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);

    if (item != nullptr && item->isSelected())
        g.fillAll (palette::selectedRow);
}

void DeviceTreeComponent::resized()
{
    // With the 24-pixel row, middle is 2, so the 20-pixel buttons span 2 to 22.
    const auto middle = getHeight() / 2 - 10;
    inputButton->setBounds (460, middle, 60, 20);
    profileButton->setBounds (736, middle, 60, 20);
}

void DeviceTreeComponent::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
    {
        showPopupMenu();
        return;
    }

    // Without Ctrl the other items are deselected first. With Ctrl the row is toggled within the
    // existing selection.
    if (item != nullptr)
        item->setSelected (! item->isSelected(), ! event.mods.isCtrlDown());
}

void DeviceTreeComponent::mouseDoubleClick (const juce::MouseEvent&)
{
}

void DeviceTreeComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &device->stateChanges())
    {
        update();
    }
    else if (source == &device->meterChanges())
    {
        // The input meter shows inLevel and the output meter shows meanLevel.
        const auto meters = device->getMeterValues();
        inputMeter->setLevel (meters.inLevel);
        outputMeter->setLevel (meters.meanLevel);
    }
}

juce::String DeviceTreeComponent::nextInputMode (const juce::String& inputText)
{
    // Maps the shown mode text to the command for the next mode. Unrecognised text yields an empty
    // string, and the click then sends nothing.
    if (inputText == "No input") return "MIX";
    if (inputText == "Mix")      return "DIGITAL";
    if (inputText == "AoIP")     return "ANALOG";
    if (inputText == "Analog")   return "NO_INPUT";
    return {};
}

void DeviceTreeComponent::buttonClicked (juce::Button* button)
{
    if (button == inputButton.get())
    {
        const auto mode = nextInputMode (device->getInputModeText());
        if (mode.isNotEmpty())
            device->setInputs (mode, true);
    }
    else if (button == profileButton.get())
    {
        // The new state is taken from the button text: "Active" sends false, any other text sends
        // true.
        device->setProfileState (profileButton->getButtonText() != "Active");
    }
}

void DeviceTreeComponent::showPopupMenu()
{
    juce::PopupMenu menu;
    // Connect is enabled only while the connection status is unauthorized.
    menu.addItem (CommandId::connectDevice, "Connect", device->getStatus().connectionStatus == ConnectionStatus::unauthorized);

    // The registry may rebuild the tree while the menu is open, deleting this row: the
    // command keeps the device it was opened for and is dropped with the row.
    juce::Component::SafePointer<DeviceTreeComponent> row (this);
    auto menuDevice = device;

    // The menu is shown asynchronously. The callback holds its own copy of the device, so the
    // device outlives the menu even if the row does not.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [row, menuDevice] (int result)
                        {
                            // A deleted row leaves the SafePointer null, so the command is
                            // dropped.
                            if (result == CommandId::connectDevice && row != nullptr)
                                askCredentials (menuDevice);
                        });
}

void DeviceTreeComponent::askCredentials (std::shared_ptr<Loudspeaker> d)
{
    if (d == nullptr)
        return;

    // The credentials dialog is opened for this single device.
    showComponentInDialog (new AskCredentialsComponent ({ d }), 600, "Credentials", 600);
}
