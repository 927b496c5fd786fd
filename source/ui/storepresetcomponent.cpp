#include "ui/storepresetcomponent.h"

#include "core/zone.h"
#include "ui/createzonecomponent.h"
#include "ui/windowwrapper.h"

StorePresetComponent::StorePresetComponent (Zone* z) : zone (z)
{
    slotCombo = std::make_unique<juce::ComboBox> ("new combo box");
    slotCombo->setEditableText (false);
    slotCombo->setJustificationType (juce::Justification::centredLeft);
    slotCombo->setTextWhenNothingSelected ({});
    slotCombo->setTextWhenNoChoicesAvailable ("(no choices)");
    for (int n = 1; n <= 5; ++n)
        slotCombo->addItem (juce::String (n), n);
    slotCombo->addListener (this);
    addAndMakeVisible (slotCombo.get());
    slotCombo->setBounds (0, 0, 50, 24);

    nameEditor = std::make_unique<juce::TextEditor> ("new text editor");
    nameEditor->setMultiLine (false);
    nameEditor->setReturnKeyStartsNewLine (false);
    nameEditor->setScrollbarsShown (true);
    nameEditor->setText ({});
    addAndMakeVisible (nameEditor.get());
    nameEditor->setBounds (50, 0, 200, 24);

    cancelButton = std::make_unique<juce::TextButton> ("new button");
    cancelButton->setButtonText ("Cancel");
    cancelButton->addListener (this);
    addAndMakeVisible (cancelButton.get());
    cancelButton->setBounds (0, 30, 100, 24);

    storeButton = std::make_unique<juce::TextButton> ("new button");
    storeButton->setButtonText ("Store");
    storeButton->addListener (this);
    addAndMakeVisible (storeButton.get());
    storeButton->setBounds (150, 30, 100, 24);

    setSize (600, 400);

    if (zone != nullptr)
    {
        if (auto* active = zone->getActiveProfile())
        {
            // The item showing the active profile's number; profile 0 has none.
            const auto index = active->getIndex();
            if (index >= 1 && index <= slotCombo->getNumItems())
                slotCombo->setSelectedItemIndex (index - 1, juce::sendNotificationAsync);

            nameEditor->setText (active->getName(), juce::dontSendNotification);
        }
    }

    nameEditor->setInputFilter (&nameInputFilter(), false);
}

StorePresetComponent::~StorePresetComponent() = default;

void StorePresetComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void StorePresetComponent::resized()
{
}

void StorePresetComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != slotCombo.get() || zone == nullptr)
        return;

    auto* profile = zone->getProfile (slotCombo->getSelectedItemIndex() + 1);
    nameEditor->setText (profile != nullptr ? profile->getName() : juce::String(), juce::dontSendNotification);
}

void StorePresetComponent::buttonClicked (juce::Button* button)
{
    if (button == cancelButton.get())
    {
        closeWindowHolding (*this);
    }
    else if (button == storeButton.get() && zone != nullptr)
    {
        // With no slot chosen the text is empty, which reads as profile 0.
        zone->storeProfile (slotCombo->getText().getIntValue(), nameEditor->getText());
    }
}
