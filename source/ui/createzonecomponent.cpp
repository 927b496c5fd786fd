/*
 * Builds a fixed-layout panel that asks for a new zone's name and numeric id, proposes the next id
 * from the device manager and, on Create, asks the manager to register the zone. A refused
 * creation shows the manager's reason in an asynchronous warning box and leaves the panel open
 * with its values; a created zone closes the window that holds the panel. Without a device manager
 * the panel still builds, proposes 49153, and Create does nothing.
 */
#include "ui/createzonecomponent.h"
#include "ui/labels.h"

#include "core/devicemanager.h"
#include "core/globals.h"
#include "ui/componentids.h"
#include "ui/palette.h"
#include "ui/windowwrapper.h"

juce::TextEditor::InputFilter& nameInputFilter()
{
    // A function-local static, so every editor shares one filter built on first use; editors are
    // handed it with false, which leaves ownership here.
    static juce::TextEditor::LengthAndCharacterRestriction filter (
        10, " -.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return filter;
}

namespace
{
    using labels::makeLabel;
}

CreateZoneComponent::CreateZoneComponent()
{
    nameLabel = makeLabel ("Name:\n", { 8, 8, 150, 24 });
    addAndMakeVisible (nameLabel.get());

    idLabel = makeLabel ("Id (port):", { 8, 40, 150, 24 });
    idLabel->setFont (juce::Font (15.0f, juce::Font::plain).withTypefaceStyle ("Regular").withExtraKerningFactor (-0.07f));
    addAndMakeVisible (idLabel.get());

    nameEditor = std::make_unique<juce::TextEditor> ("new text editor");
    nameEditor->setComponentID (componentIds::createZone::name);
    nameEditor->setMultiLine (false);
    nameEditor->setReturnKeyStartsNewLine (false);
    nameEditor->setScrollbarsShown (true);
    nameEditor->setText ("New zone");
    nameEditor->setInputFilter (&nameInputFilter(), false);
    addAndMakeVisible (nameEditor.get());
    nameEditor->setBounds (150, 8, 150, 24);

    createButton = std::make_unique<juce::TextButton> ("new button");
    createButton->setComponentID (componentIds::createZone::create);
    createButton->setButtonText ("Create");
    createButton->addListener (this);
    addAndMakeVisible (createButton.get());
    createButton->setBounds (152, 120, 150, 24);

    idSlider = std::make_unique<juce::Slider> ("idSlider");
    idSlider->setComponentID (componentIds::createZone::id);
    // Ids stay within 49153 to 64999 in steps of one; a value set outside that range is clamped by
    // the slider, so a proposed id above 64999 shows as 64999.
    idSlider->setRange (49153.0, 64999.0, 1.0);
    idSlider->setSliderStyle (juce::Slider::IncDecButtons);
    idSlider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
    idSlider->addListener (this);
    addAndMakeVisible (idSlider.get());
    idSlider->setBounds (150, 40, 150, 24);

    setSize (600, 400);

    // One more than the greatest zone id, at least 49153; the range limits it above.
    idSlider->setValue (deviceManager != nullptr ? deviceManager->nextZoneId() : 0xC000 + 1, juce::dontSendNotification);
}

CreateZoneComponent::~CreateZoneComponent() = default;

void CreateZoneComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void CreateZoneComponent::resized()
{
}

void CreateZoneComponent::buttonClicked (juce::Button* button)
{
    if (button != createButton.get() || deviceManager == nullptr)
        return;

    juce::String refusal;
    // createZone returns null on refusal and writes its reason into refusal; the slider value
    // converts to int exactly, since its step of one keeps it whole.
    if (deviceManager->createZone (nameEditor->getText(), (int) idSlider->getValue(), &refusal) == nullptr)
    {
        // The registry keeps zone ids unique: say why nothing was created.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Create zone", refusal);
        return;
    }

    // Reached only when the zone was created, so a refused attempt keeps the typed name and id for
    // another try.
    closeWindowHolding (*this);
}

void CreateZoneComponent::sliderValueChanged (juce::Slider*)
{
}
