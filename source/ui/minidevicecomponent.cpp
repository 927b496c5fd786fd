/*
 * Shows one device as a small tile: its name framed in its status colour, profile and input
 * buttons, a picture by device type, and the in, tw and bs levels. The tile listens to the
 * device's state and meter broadcasters, redrawing its controls on state changes and its level
 * texts on meter changes. setDevice moves those subscriptions when the tile is pointed at another
 * device. Right clicks and double clicks open a menu, and drags start a drag-and-drop whose
 * description is the device's MAC. deviceStatusColour and startDeviceDrag are free functions
 * outside the class.
 */
#include "ui/minidevicecomponent.h"

#include "BinaryData.h"
#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/zone.h"
#include "ui/componentids.h"
#include "ui/palette.h"
#include "ui/partids.h"

namespace
{
    constexpr int tileInitialSize = 100, frameHeight = 80;
    constexpr float labelFontHeight = 15.0f;

    // Fixed placements in pixels inside the tile, which resized never moves; only the name frame
    // follows the width.
    const juce::Rectangle<int> profileBounds { 8, 16, 60, 24 };
    const juce::Rectangle<int> inputBounds   { 80, 16, 60, 24 };
    const juce::Rectangle<int> imageBounds   { 136, 4, 60, 80 };
    const juce::Rectangle<int> inPrefixBounds { 8, 40, 30, 24 };
    const juce::Rectangle<int> inLevelBounds  { 40, 40, 100, 24 };
    const juce::Rectangle<int> twPrefixBounds { 190, 16, 30, 24 };
    const juce::Rectangle<int> twLevelBounds  { 190, 16, 100, 24 };
    const juce::Rectangle<int> bsPrefixBounds { 190, 40, 30, 24 };
    const juce::Rectangle<int> bsLevelBounds  { 190, 40, 100, 24 };


    // Unlike labels::makeLabel, this one adds the label to the parent and sets its bounds, and
    // leaves the colours alone.
    std::unique_ptr<juce::Label> makeLabel (juce::Component& parent, const juce::String& text,
                                            juce::Justification justification, juce::Rectangle<int> bounds)
    {
        auto label = std::make_unique<juce::Label> ("new label", text);
        label->setFont (juce::Font (labelFontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
        label->setJustificationType (justification);
        label->setEditable (false, false, false);
        parent.addAndMakeVisible (label.get());
        label->setBounds (bounds);
        return label;
    }

    // Two decimals, e.g. -20.234 becomes "-20.23 dB".
    juce::String dB (float level) { return juce::String::formatted ("%.2f dB", (double) level); }
}

// Checks run in a fixed order, so offline outranks everything: an offline device with an error
// still gets the idle colour, and unauthorized counts only when withUnauthorized is set. Error and
// configurationError share the alarm colour, and anything not caught above is good.
juce::Colour deviceStatusColour (const Loudspeaker::Status& status, bool withUnauthorized)
{
    if (status.connectionStatus == ConnectionStatus::offline)
        return palette::idle;
    if (withUnauthorized && status.connectionStatus == ConnectionStatus::unauthorized)
        return palette::unauthorized;
    if (status.errorSeverity == Severity::error || status.errorSeverity == Severity::configurationError)
        return palette::alarm;
    if (status.errorSeverity == Severity::warning)
        return palette::warning;
    return palette::good;
}

void startDeviceDrag (juce::Component& source, const Loudspeaker& device)
{
    // With no drag container among the parents nothing happens. The drag description is the MAC
    // text, the empty image makes JUCE snapshot the source component, and the drag may leave this
    // window.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (&source))
        container->startDragging (device.getMac(), &source, juce::ScaledImage(), true);
}

//==================================================================================================
MiniDeviceComponent::MiniDeviceComponent (std::shared_ptr<Loudspeaker> d) : device (std::move (d))
{
    jassert (device != nullptr);

    nameFrame = std::make_unique<juce::GroupComponent> ("new group", "Name");
    nameFrame->setTextLabelPosition (juce::Justification::centredLeft);
    addAndMakeVisible (nameFrame.get());

    profileButton = std::make_unique<juce::TextButton> ("new button");
    profileButton->setButtonText ("On");
    profileButton->addListener (this);
    addAndMakeVisible (profileButton.get());
    profileButton->setBounds (profileBounds);

    inputButton = std::make_unique<juce::TextButton> ("new button");
    inputButton->setButtonText ("Analog");
    inputButton->addListener (this);
    addAndMakeVisible (inputButton.get());
    inputButton->setBounds (inputBounds);

    imageButton = std::make_unique<juce::ImageButton> ("new button");
    imageButton->addListener (this);
    addAndMakeVisible (imageButton.get());
    imageButton->setBounds (imageBounds);

    inPrefix = makeLabel (*this, "in:", juce::Justification::centredLeft, inPrefixBounds);
    inLevel  = makeLabel (*this, "-20.2 dB", juce::Justification::centredRight, inLevelBounds);
    twPrefix = makeLabel (*this, "tw:", juce::Justification::centredLeft, twPrefixBounds);
    twLevel  = makeLabel (*this, "-20.5 dB", juce::Justification::centredRight, twLevelBounds);
    bsPrefix = makeLabel (*this, "bs:", juce::Justification::centredLeft, bsPrefixBounds);
    bsLevel  = makeLabel (*this, "-10.5 dB", juce::Justification::centredRight, bsLevelBounds);

    // Right clicks and drags on the levels and the drawing reach the tile.
    for (juce::Component* c : { (juce::Component*) inLevel.get(), (juce::Component*) twLevel.get(),
                                (juce::Component*) bsLevel.get(), (juce::Component*) imageButton.get() })
        c->addMouseListener (this, false);

    // Listening starts only after the image, controls and levels have been filled from the device.
    chooseImage();
    profileButton->onClick = [this] { toggleProfileState(); };

    setSize (tileInitialSize, tileInitialSize);
    update();
    updateMeters();
    listen (true);
}

MiniDeviceComponent::~MiniDeviceComponent()
{
    listen (false);
}

void MiniDeviceComponent::listen (bool shouldListen)
{
    // With no device nothing is added or removed; otherwise the tile subscribes to, or leaves,
    // both the state and the meter broadcasters.
    if (device == nullptr)
        return;

    for (auto* b : { &device->stateChanges(), &device->meterChanges() })
    {
        if (shouldListen)
            b->addChangeListener (this);
        else
            b->removeChangeListener (this);
    }
}

bool MiniDeviceComponent::isLoudspeaker() const
{
    // True only for the exact type text "loudspeaker"; any other type, or no device, gets the
    // controller picture.
    return device != nullptr && device->getSettings().type == "loudspeaker";
}

void MiniDeviceComponent::chooseImage()
{
    image = isLoudspeaker() ? juce::ImageCache::getFromMemory (BinaryData::loudspeaker_png, BinaryData::loudspeaker_pngSize)
                            : juce::ImageCache::getFromMemory (BinaryData::controller_png, BinaryData::controller_pngSize);
    // Only the normal-state image is set, with no hover or pressed images, and the button keeps
    // the image's proportions without resizing itself.
    imageButton->setImages (false, false, true,
                            image, 1.0f, palette::noImageOverlay,
                            juce::Image(), 1.0f, palette::noImageOverlay,
                            juce::Image(), 1.0f, palette::noImageOverlay);
}

void MiniDeviceComponent::setDevice (std::shared_ptr<Loudspeaker> newDevice)
{
    // The same device or none only refreshes the controls. For a new device, the old subscriptions
    // are dropped before the pointer moves, so the old device no longer calls back. Its image,
    // controls and levels are then all redone, since the type can differ.
    if (newDevice == nullptr || newDevice == device)
    {
        update();
        return;
    }

    listen (false);
    device = std::move (newDevice);
    listen (true);
    chooseImage();
    update();
    updateMeters();
}

void MiniDeviceComponent::update()
{
    const auto status = device->getStatus();
    const auto settings = device->getSettings();
    const bool loudspeaker = settings.type == "loudspeaker";

    // A tile is re-targeted to other devices: its ids follow.
    namespace ids = componentIds::tile;
    setPartIds (*this, ids::id (settings.mac),
                { { nameFrame.get(), ids::name }, { profileButton.get(), ids::profile },
                  { inputButton.get(), ids::input }, { imageButton.get(), ids::image },
                  { inLevel.get(), ids::inLevel }, { twLevel.get(), ids::twLevel },
                  { bsLevel.get(), ids::bsLevel }, { bsPrefix.get(), ids::bsPrefix } });

    // Controllers show only the frame and the picture: the buttons and the in and tw labels hide,
    // and the bs pair follows updateBassVisibility.
    for (juce::Component* c : { (juce::Component*) inputButton.get(), (juce::Component*) profileButton.get(),
                                (juce::Component*) inPrefix.get(), (juce::Component*) twPrefix.get(),
                                (juce::Component*) inLevel.get(), (juce::Component*) twLevel.get() })
        c->setVisible (loudspeaker);

    updateBassVisibility();

    profileButton->setColour (juce::TextButton::buttonColourId, settings.profileActive ? palette::good : palette::idle);
    profileButton->setButtonText (settings.profileActive ? "Active" : "Inactive");

    nameFrame->setText (settings.name);

    const auto input = device->getInputModeText();
    inputButton->setButtonText (input);
    // The input text picks the colour: exactly "No input" is alarm, and every other text is good.
    inputButton->setColour (juce::TextButton::buttonColourId, input == "No input" ? palette::alarm : palette::good);

    nameFrame->setColour (juce::GroupComponent::outlineColourId, deviceStatusColour (status));
    repaint();
}

void MiniDeviceComponent::updateBassVisibility()
{
    // A narrow tile has no room for the bass level beside the others.
    const bool show = isLoudspeaker() && getWidth() >= bassLevelMinWidth;
    bsPrefix->setVisible (show);
    bsLevel->setVisible (show);
}

void MiniDeviceComponent::updateMeters()
{
    const auto meters = device->getMeterValues();
    const auto status = device->getStatus();
    // One clip flag colours all three levels at once.
    const auto colour = status.clipDetected ? palette::alarm : palette::text;

    const std::pair<juce::Label*, float> levels[] = { { inLevel.get(), meters.inLevel },
                                                      { twLevel.get(), meters.twLevel },
                                                      { bsLevel.get(), meters.bsLevel } };
    for (auto& [label, value] : levels)
    {
        label->setText (dB (value), juce::dontSendNotification);
        label->setColour (juce::Label::textColourId, colour);
    }
}

void MiniDeviceComponent::toggleProfileState()
{
    auto* registry = deviceManager;
    if (registry == nullptr)
        return;

    const auto settings = device->getSettings();

    // The profile toggles only if the device's zone is in the registry and has an active profile;
    // otherwise, or without a registry, the click does nothing. The new state is the opposite of
    // the settings read here.
    for (auto* zone : registry->getZones())
        if (zone->getId() == settings.zoneId && zone->getActiveProfile() != nullptr)
        {
            device->setProfileState (! settings.profileActive);
            return;
        }
}

void MiniDeviceComponent::showPopupMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Details");
    menu.addItem (2, "Inputs");
    // Neither choice has an action: the menu is only shown.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}

void MiniDeviceComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void MiniDeviceComponent::resized()
{
    // A tile wider than maxWidth is cut back. setSize calls resized again at the allowed width,
    // and that call does the layout, so this one returns.
    if (getWidth() > maxWidth)
    {
        setSize (maxWidth, getHeight());
        return;
    }

    nameFrame->setBounds (0, 0, getWidth(), frameHeight);
    // Bass visibility depends on the width, so it is rechecked on each resize.
    updateBassVisibility();
}

void MiniDeviceComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Meter changes redo only the level texts; state changes redo the rest.
    if (source == &device->stateChanges())
        update();
    else if (source == &device->meterChanges())
        updateMeters();
}

// Clicks reach the profile button through its onClick; this listener does nothing for any of the
// three buttons.
void MiniDeviceComponent::buttonClicked (juce::Button*)
{
}

void MiniDeviceComponent::mouseDown (const juce::MouseEvent& event)
{
    // Left presses do nothing here, so a left drag starts without a menu. Events from the level
    // labels and the picture arrive here too.
    if (event.mods.isRightButtonDown())
        showPopupMenu();
}

void MiniDeviceComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    showPopupMenu();
}

void MiniDeviceComponent::mouseDrag (const juce::MouseEvent&)
{
    // Called on each drag event; the drag carries this tile's current device.
    startDeviceDrag (*this, *device);
}
