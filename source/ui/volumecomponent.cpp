/*
 * Shows and edits one zone's volume in a column of controls, and shows the zone controller's
 * microphone level. User edits to the knob, mute, presets and Dim only set levelChanged or
 * muteChanged, and timerCallback turns them into a single setVolume or setMute call on the zone.
 * The zone's broadcasts come back through changeListenerCallback, which follows the controller
 * again and redraws the controls with dontSendNotification, so no flag is set. The controller's
 * meter broadcaster is listened to as well, and it only refreshes the readout.
 */
#include "ui/volumecomponent.h"

#include "core/zone.h"
#include "ui/componentids.h"
#include "ui/corvalilookandfeel.h"
#include "ui/findzone.h"
#include "ui/palette.h"
#include "ui/partids.h"

#include <cmath>

namespace
{
    constexpr int columnWidth = 200, columnHeight = 500;
    constexpr int knobHeight = 200, readoutTop = 200, readoutHeight = 100;
    constexpr int muteTop = 297, preset1Top = 347, preset2Top = 397, dimTop = 447, buttonHeight = 50;
    constexpr int textBoxWidth = 100, textBoxHeight = 24;
    constexpr float readoutFontHeight = 50.0f;

    juce::String dBFS (float level) { return juce::String::formatted ("%.2f dBFS", (double) level); }
}

VolumeComponent::VolumeComponent (int id) : zoneId (id)
{
    knob = std::make_unique<juce::Slider> ("new slider");
    knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
    knob->setTextValueSuffix ("dB");
    knob->setNumDecimalPlacesToDisplay (1);
    knob->addListener (this);
    addAndMakeVisible (knob.get());

    readout = std::make_unique<juce::Label> ("new label", "0.0 dB\n");
    readout->setFont (juce::Font (readoutFontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
    readout->setJustificationType (juce::Justification::centred);
    readout->setEditable (false, false, false);
    addAndMakeVisible (readout.get());

    muteButton = std::make_unique<juce::TextButton> ("new button");
    muteButton->setButtonText ("Mute");
    muteButton->setClickingTogglesState (true);
    setButtonRole (*muteButton, ButtonRole::mute);
    muteButton->addListener (this);
    addAndMakeVisible (muteButton.get());

    preset1Button = std::make_unique<juce::TextButton> ("new button");
    preset1Button->setButtonText ("preset1");
    preset1Button->addListener (this);
    addAndMakeVisible (preset1Button.get());

    preset2Button = std::make_unique<juce::TextButton> ("new button");
    preset2Button->setButtonText ("preset2");
    preset2Button->addListener (this);
    addAndMakeVisible (preset2Button.get());

    dimButton = std::make_unique<juce::TextButton> ("new button");
    dimButton->setButtonText ("Dim");
    dimButton->setClickingTogglesState (true);
    dimButton->setColour (juce::TextButton::buttonOnColourId, palette::dimOn);
    dimButton->addListener (this);
    addAndMakeVisible (dimButton.get());

    namespace ids = componentIds::volume;
    setPartIds (*this, ids::id (zoneId),
                { { knob.get(), ids::knob }, { readout.get(), ids::readout }, { muteButton.get(), ids::mute },
                  { preset1Button.get(), ids::preset1 }, { preset2Button.get(), ids::preset2 },
                  { dimButton.get(), ids::dim } });

    setSize (columnWidth, columnHeight);

    muteButton->onClick = [this]
    {
        muteChanged = true;
        updateMuteButton();
    };
    // Set for user drags and for the values the preset and Dim buttons set. The values
    // showFromZone sets use dontSendNotification and leave it alone, so the zone's own changes are
    // never sent back.
    knob->onValueChange = [this] { levelChanged = true; };

    readout->setText (juce::String::formatted ("%.0f", 0.0), juce::dontSendNotification);

    if (auto* zone = findZone (zoneId))
    {
        // The upper end is the zone's maximum, kept at least 1 dB above the lowest so the range is
        // never empty: a maximum of -150 gives a range of -120 to -119. An interval of 0 keeps the
        // knob continuous, and rounding happens only when a level is sent.
        knob->setRange (lowestLevel, juce::jmax (lowestLevel + 1.0, (double) zone->getMaxLevel()), 0.0);
        preset1Button->setButtonText (dBFS (zone->getPreset1Level()));
        preset2Button->setButtonText (dBFS (zone->getPreset2Level()));
        zone->addChangeListener (this);
    }
    else
    {
        // Without a zone the knob still gets a usable range of -120 to 0.
        knob->setRange (lowestLevel, 0.0, 0.0);
    }

    // The controller is followed before showFromZone reads the zone, and the timer starts last,
    // while both flags are still false.
    followController();
    showFromZone();
    startTimer (tickMs);
}

VolumeComponent::~VolumeComponent()
{
    // Stopped first so that no tick reaches the zone while the controls are being torn down.
    stopTimer();

    if (controller != nullptr)
        controller->meterChanges().removeChangeListener (this);

    // A zone the registry has deleted has no listeners left to remove.
    if (auto* zone = findZone (zoneId))
        zone->removeChangeListener (this);
}

float VolumeComponent::roundedLevel (double value)
{
    // For example, -12.25 becomes -122.5, which rounds to -123 and is sent as -12.3.
    return (float) std::round (value * 10.0) / 10.0f;
}

void VolumeComponent::followController()
{
    auto* zone = findZone (zoneId);
    auto current = zone != nullptr ? zone->getController() : nullptr;

    // The meter listener moves only when the controller changes, so repeated zone broadcasts do
    // not register this column twice with the same meter.
    if (current != controller)
    {
        if (controller != nullptr)
            controller->meterChanges().removeChangeListener (this);

        // The shared pointer keeps the followed controller alive for as long as this column
        // listens to its meter, so the destructor can remove the listener.
        controller = std::move (current);

        if (controller != nullptr)
            controller->meterChanges().addChangeListener (this);
    }

    // With no controller the readout is blanked, since no meter will update it.
    if (controller == nullptr)
        readout->setText ({}, juce::dontSendNotification);
}

void VolumeComponent::showFromZone()
{
    if (auto* zone = findZone (zoneId))
    {
        // An unknown level (-199 dB) shows as the knob's lowest.
        knob->setValue (zone->getLevel(), juce::dontSendNotification);
        muteButton->setToggleState (zone->getMute(), juce::dontSendNotification);
    }

    updateMuteButton();
}

void VolumeComponent::updateMuteButton()
{
    muteButton->setButtonText (muteButton->getToggleState() ? "Mute  (ON)" : "Mute ");

    auto* zone = findZone (zoneId);
    const bool stored = zone != nullptr && zone->getMute();
    // The thumb colour follows the zone's stored mute, not the button: after a mute click it turns
    // to the alarm colour only once the zone reports the new state.
    knob->setColour (juce::Slider::thumbColourId, stored ? palette::alarm : palette::knobThumb);
}

void VolumeComponent::timerCallback()
{
    if (! levelChanged && ! muteChanged)
        return;

    // Copied before both flags are cleared. The flags are cleared even when the zone is gone, so
    // pending edits are then dropped rather than sent later.
    const bool levelToSend = levelChanged;
    levelChanged = muteChanged = false;

    auto* zone = findZone (zoneId);
    if (zone == nullptr)
        return;

    const bool mute = muteButton->getToggleState();

    // The knob shows the zone's level clamped to its range (its lowest while the level is
    // unknown): a mute click alone sends no level, and each device keeps its own.
    if (levelToSend)
        zone->setVolume (mute, roundedLevel (knob->getValue()));
    else
        zone->setMute (mute);
}

void VolumeComponent::sliderValueChanged (juce::Slider*)
{
}

void VolumeComponent::buttonClicked (juce::Button* button)
{
    auto* zone = findZone (zoneId);
    if (zone == nullptr)
        return;

    // Presets and Dim set the knob with notification, so onValueChange marks a level to send on
    // the next tick. The Dim button has already toggled when this runs: turning it on lowers the
    // knob by 40 dB and turning it off raises it again. The knob clamps to its range, so from -100
    // dB, Dim on gives -120 and Dim off then gives -80.
    if (button == preset1Button.get())
        knob->setValue (zone->getPreset1Level(), juce::sendNotificationSync);
    else if (button == preset2Button.get())
        knob->setValue (zone->getPreset2Level(), juce::sendNotificationSync);
    else if (button == dimButton.get())
        knob->setValue (knob->getValue() + (dimButton->getToggleState() ? -dimStep : dimStep), juce::sendNotificationSync);
}

void VolumeComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A meter broadcast only refreshes the readout, rounded to a whole dB, so -42.6 shows as -43
    // dB. Any other source is treated as the zone.
    if (controller != nullptr && source == &controller->meterChanges())
    {
        readout->setText (juce::String::formatted ("%.0f dB", (double) controller->getMeterValues().micLevel),
                          juce::dontSendNotification);
        return;
    }

    followController();
    showFromZone();
}

void VolumeComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void VolumeComponent::resized()
{
    const int w = getWidth();
    // Fixed tops stack the controls in one column, and only the width follows the component.
    knob->setBounds (0, 0, w, knobHeight);
    readout->setBounds (0, readoutTop, w, readoutHeight);
    muteButton->setBounds (0, muteTop, w, buttonHeight);
    preset1Button->setBounds (0, preset1Top, w, buttonHeight);
    preset2Button->setBounds (0, preset2Top, w, buttonHeight);
    dimButton->setBounds (0, dimTop, w, buttonHeight);
}
