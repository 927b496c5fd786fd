/*
 * Stores a profile of a zone into one of five numbered slots, under a name. Each slot is a
 * combo-box item whose id is the slot number; choosing one enables Store and copies the name
 * stored in that slot into the editor. The constructor preselects the zone's active profile when
 * its number is within range. Store hands the slot and name to the zone's storeProfile and lists
 * in red each device the zone returns; Cancel only closes the window.
 */
#include "ui/storepresetcomponent.h"

#include "core/zone.h"
#include "ui/actionreport.h"
#include "ui/componentids.h"
#include "ui/createzonecomponent.h"
#include "ui/findzone.h"
#include "ui/labels.h"
#include "ui/palette.h"
#include "ui/windowwrapper.h"

namespace
{
    constexpr int firstSlot = 1, lastSlot = 5;
}

StorePresetComponent::StorePresetComponent (int id) : zoneId (id)
{
    slotCombo = std::make_unique<juce::ComboBox> ("new combo box");
    slotCombo->setComponentID (componentIds::storePreset::slot);
    slotCombo->setEditableText (false);
    slotCombo->setJustificationType (juce::Justification::centredLeft);
    slotCombo->setTextWhenNothingSelected ({});
    slotCombo->setTextWhenNoChoicesAvailable ("(no choices)");
    // Both the id and the text of each item are the slot number, so the item index is slot − 1;
    // e.g. slot 3 is item 2, with id 3.
    for (int n = firstSlot; n <= lastSlot; ++n)
        slotCombo->addItem (juce::String (n), n);
    slotCombo->addListener (this);
    addAndMakeVisible (slotCombo.get());
    slotCombo->setBounds (0, 0, 50, 24);

    nameEditor = std::make_unique<juce::TextEditor> ("new text editor");
    nameEditor->setComponentID (componentIds::storePreset::name);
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
    storeButton->setComponentID (componentIds::storePreset::store);
    storeButton->setButtonText ("Store");
    storeButton->addListener (this);
    addAndMakeVisible (storeButton.get());
    storeButton->setBounds (150, 30, 100, 24);

    // The devices that did not store the last preset, one a line.
    messageLabel = labels::makeLabel ({}, { 0, 60, 580, 240 });
    messageLabel->setComponentID (componentIds::storePreset::message);
    messageLabel->setJustificationType (juce::Justification::topLeft);
    messageLabel->setColour (juce::Label::textColourId, palette::refusalText);
    addAndMakeVisible (messageLabel.get());

    setSize (600, 400);

    if (auto* zone = findZone (zoneId))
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

    // false means the editor does not take ownership of the filter; the filter applies to the name
    // from here on.
    nameEditor->setInputFilter (&nameInputFilter(), false);
    // Store stays disabled until a slot is chosen; e.g. with no active profile, or with active
    // profile 0, it stays off until the user picks a slot.
    storeButton->setEnabled (chosenSlot() != 0);
}

StorePresetComponent::~StorePresetComponent() = default;

void StorePresetComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void StorePresetComponent::resized()
{
}

int StorePresetComponent::chosenSlot() const
{
    const auto slot = slotCombo->getSelectedId();
    // getSelectedId is 0 when nothing is selected. Any id outside 1–5 also becomes 0, which the
    // callers treat as no slot.
    return slot >= firstSlot && slot <= lastSlot ? slot : 0;
}

void StorePresetComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != slotCombo.get())
        return;

    storeButton->setEnabled (chosenSlot() != 0);

    // The notification may arrive after the registry dropped the zone.
    auto* zone = findZone (zoneId);
    if (zone == nullptr)
        return;

    // The item index plus one is the slot number; a slot with no stored profile clears the editor.
    auto* profile = zone->getProfile (slotCombo->getSelectedItemIndex() + 1);
    nameEditor->setText (profile != nullptr ? profile->getName() : juce::String(), juce::dontSendNotification);
}

void StorePresetComponent::buttonClicked (juce::Button* button)
{
    if (button == cancelButton.get())
    {
        closeWindowHolding (*this);
    }
    else if (button == storeButton.get())
    {
        // Profile 0 is not the user's to overwrite: with no slot chosen nothing is stored.
        const auto slot = chosenSlot();
        auto* zone = findZone (zoneId);
        if (slot == 0 || zone == nullptr)
            return;

        juce::StringArray lines;
        // Each returned device gets its own line, worded by actionReport as a failed profile
        // store.
        for (auto& device : zone->storeProfile (slot, nameEditor->getText()))
            lines.add (actionReport::line (*device, Loudspeaker::ActionFailure::profileStore));

        // The text is replaced on each store, so when the zone returns no devices the label is
        // cleared and the previous report goes away.
        messageLabel->setText (lines.joinIntoString ("\n"), juce::dontSendNotification);
    }
}
