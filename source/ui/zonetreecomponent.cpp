/*
 * Builds one zone's row in the device tree, keeps it up to date, and writes the row's edits
 * straight to the zone. update reads the name, presets, active profile, level, mute and device
 * count from the zone. It runs on construction and on every zone broadcast, and sets the controls
 * with dontSendNotification so nothing is written back. Mute clicks, slider moves and preset
 * choices each call the zone at once. The popup menu runs asynchronously and checks, when it
 * returns, that both the row and the zone still exist.
 */
#include "ui/zonetreecomponent.h"

#include "core/zone.h"
#include "ui/commandids.h"
#include "ui/componentids.h"
#include "ui/corvalilookandfeel.h"
#include "ui/devicetreeitem.h"
#include "ui/findzone.h"
#include "ui/palette.h"
#include "ui/partids.h"
#include "ui/storepresetcomponent.h"
#include "ui/windowwrapper.h"

namespace
{
    // Child bounds inside the 800 x 40 row.
    const juce::Rectangle<int> nameBounds   { 0, 8, 150, 24 };
    const juce::Rectangle<int> countBounds  { 120, 0, 32, 24 };
    const juce::Rectangle<int> muteBounds   { 150, 8, 98, 24 };
    const juce::Rectangle<int> volumeBounds { 250, 8, 200, 24 };
    const juce::Rectangle<int> presetBounds { 450, 8, 200, 24 };
    constexpr int rowWidth = 800, rowHeight = 40;

    constexpr int presetCount = 6;
}

ZoneTreeComponent::ZoneTreeComponent (int id, DeviceTreeItem* i) : item (i), zoneId (id)
{
    zoneNameLabel = std::make_unique<juce::Label> ("new label", "Default zone");
    zoneNameLabel->setFont (juce::Font (20.0f, juce::Font::bold));
    zoneNameLabel->setJustificationType (juce::Justification::centredLeft);
    zoneNameLabel->setEditable (false, false, false);
    addAndMakeVisible (zoneNameLabel.get());
    zoneNameLabel->setBounds (nameBounds);

    countLabel = std::make_unique<juce::Label> ("new label", "10\n");
    countLabel->setFont (juce::Font (10.0f, juce::Font::plain).withTypefaceStyle ("Regular").withExtraKerningFactor (0.07f));
    countLabel->setJustificationType (juce::Justification::centredLeft);
    countLabel->setEditable (false, false, false);
    addAndMakeVisible (countLabel.get());
    countLabel->setBounds (countBounds);

    muteButton = std::make_unique<juce::TextButton> ("new button");
    muteButton->setButtonText ("mute");
    addAndMakeVisible (muteButton.get());
    muteButton->setBounds (muteBounds);

    volumeSlider = std::make_unique<juce::Slider> ("new slider");
    // Half-dB steps between -130 and 0 dB. The - and + buttons and the text box send every change
    // through sliderValueChanged.
    volumeSlider->setRange (-130.0, 0.0, 0.5);
    volumeSlider->setSliderStyle (juce::Slider::IncDecButtons);
    volumeSlider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 100, 24);
    volumeSlider->addListener (this);
    addAndMakeVisible (volumeSlider.get());
    volumeSlider->setBounds (volumeBounds);

    presetCombo = std::make_unique<juce::ComboBox> ("new combo box");
    presetCombo->setEditableText (false);
    presetCombo->setJustificationType (juce::Justification::centredLeft);
    presetCombo->setTextWhenNothingSelected ({});
    presetCombo->setTextWhenNoChoicesAvailable ("(no choices)");
    // Preset index p gets item id p + 1, because id 0 means nothing is selected, so preset 3 has
    // id 4.
    for (int p = 0; p < presetCount; ++p)
        presetCombo->addItem ("Preset " + juce::String (p), p + 1);
    presetCombo->addListener (this);
    addAndMakeVisible (presetCombo.get());
    presetCombo->setBounds (presetBounds);

    namespace ids = componentIds::zone;
    setPartIds (*this, ids::id (zoneId),
                { { zoneNameLabel.get(), ids::name }, { countLabel.get(), ids::count }, { muteButton.get(), ids::mute },
                  { volumeSlider.get(), ids::volume }, { presetCombo.get(), ids::preset } });

    setSize (rowWidth, rowHeight);

    // Without this the name label would take the clicks meant for the row's right click and double
    // click.
    zoneNameLabel->addMouseListener (this, false);
    volumeSlider->setTextValueSuffix ("dB");
    update();

    auto* zone = findZone (zoneId);
    if (zone != nullptr)
        zone->addChangeListener (this);

    muteButton->onClick = [this]
    {
        // Mute alone: the slider's value is the zone's level clamped to the slider's range
        // (its minimum while the level is unknown), and each device keeps its own level.
        if (auto* z = findZone (zoneId))
            z->setMute (muteButton->getToggleState());

        // The toggle has already flipped when onClick runs, so the zone gets the new state.
        updateMuteButtonText();
    };
    muteButton->setClickingTogglesState (true);
    setButtonRole (*muteButton, ButtonRole::mute);
    // Set without notification, so here the zone is only read.
    muteButton->setToggleState (zone != nullptr && zone->getMute(), juce::dontSendNotification);
    updateMuteButtonText();
}

ZoneTreeComponent::~ZoneTreeComponent()
{
    // A zone the registry has already deleted has no listeners left to remove; one that
    // replaced it under the same id never had this row as listener.
    if (auto* zone = findZone (zoneId))
        zone->removeChangeListener (this);
}

void ZoneTreeComponent::update()
{
    auto* zone = findZone (zoneId);
    if (zone == nullptr)
        return;

    zoneNameLabel->setText (zone->getName(), juce::dontSendNotification);

    for (auto* profile : zone->getProfiles())
    {
        const auto index = profile->getIndex();
        // Only indices 0 to 5 have items, and profiles outside that range leave the combo
        // unchanged.
        if (index >= 0 && index < presetCount)
            presetCombo->changeItemText (index + 1, profile->getName());
    }

    if (auto* active = zone->getActiveProfile())
    {
        const auto id = active->getIndex() + 1;
        // Set only when it differs, and without notification, so an update never recalls the
        // profile again. With no active profile the last selection stays.
        if (presetCombo->getSelectedId() != id)
            presetCombo->setSelectedId (id, juce::dontSendNotification);
    }

    const auto muted = zone->getMute();
    showLevel (*zone);
    // The text box takes the alarm colour while the zone is muted.
    volumeSlider->setColour (juce::Slider::textBoxBackgroundColourId, muted ? palette::alarm : palette::panelBackground);

    muteButton->setToggleState (muted, juce::dontSendNotification);
    updateMuteButtonText();

    countLabel->setText (juce::String ((int) zone->getLoudspeakers().size()), juce::dontSendNotification);
}

void ZoneTreeComponent::showLevel (const Zone& zone)
{
    // Without a level that one of its devices holds, the zone shows none, and its -, + and text
    // box can send none: the slider's lowest value would silence every device.
    const bool known = zone.hasKnownLevel();
    volumeSlider->setEnabled (known);

    if (known)
    {
        // Clearing the blank-text function brings back the slider's own number formatting.
        volumeSlider->textFromValueFunction = nullptr;
        volumeSlider->setTextValueSuffix ("dB");
        volumeSlider->setValue (zone.getLevel(), juce::dontSendNotification);
    }
    else
    {
        volumeSlider->textFromValueFunction = [] (double) { return juce::String(); };
        volumeSlider->setTextValueSuffix ({});
    }

    // Redraws the text box with whichever formatter was just chosen.
    volumeSlider->updateText();
}

void ZoneTreeComponent::updateMuteButtonText()
{
    muteButton->setButtonText (muteButton->getToggleState() ? "Mute  (ON)" : "Mute ");
}

void ZoneTreeComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);

    // The selected colour is painted over the background, so a selected row shows only that
    // colour.
    if (item != nullptr && item->isSelected())
        g.fillAll (palette::selectedRow);
}

void ZoneTreeComponent::resized()
{
}

void ZoneTreeComponent::mouseDown (const juce::MouseEvent& event)
{
    // Only the right button opens the menu here; with the left button it takes a double click.
    if (event.mods.isRightButtonDown())
        showPopupMenu();
}

void ZoneTreeComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    showPopupMenu();
}

void ZoneTreeComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    update();
}

void ZoneTreeComponent::comboBoxChanged (juce::ComboBox* box)
{
    auto* zone = findZone (zoneId);
    if (box != presetCombo.get() || zone == nullptr)
        return;

    // The item id minus one is the profile index. When the zone has no profile at that index,
    // nothing is recalled.
    if (auto* profile = zone->getProfile (presetCombo->getSelectedId() - 1))
        zone->recallProfile (*profile);
}

// Only user edits arrive here, since showLevel sets the value without notification. Each edit
// sends the raw slider value without rounding.
void ZoneTreeComponent::sliderValueChanged (juce::Slider* slider)
{
    // Moving the slider also unmutes the zone.
    if (slider == volumeSlider.get())
        if (auto* zone = findZone (zoneId))
            zone->setVolume (false, (float) volumeSlider->getValue());
}

void ZoneTreeComponent::buttonClicked (juce::Button*)
{
}

void ZoneTreeComponent::showPopupMenu()
{
    juce::PopupMenu menu;
    menu.addItem (CommandId::storePreset, "Store preset");
    menu.addItem (CommandId::selectAllDevices, "Select all devices");

    // Every registry change rebuilds the rows: a command whose row or zone has gone does nothing.
    juce::Component::SafePointer<ZoneTreeComponent> row (this);
    // The id is copied so the callback never reads a member of a row that may be gone. The
    // SafePointer turns null once the row is deleted.
    const auto id = zoneId;

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [row, id] (int result)
                        {
                            if (row == nullptr || findZone (id) == nullptr)
                                return;

                            // The dialog owns the new component from here on and gives it a 600 by
                            // 350 area.
                            if (result == CommandId::storePreset)
                                showComponentInDialog (new StorePresetComponent (id), 600, "Store preset", 350);
                            else if (result == CommandId::selectAllDevices)
                                row->selectAllDevices();
                        });
}

void ZoneTreeComponent::selectAllDevices()
{
    if (item == nullptr)
        return;

    // Passing false as the second argument keeps the current selection instead of clearing it
    // first.
    for (int n = 0; n < item->getNumSubItems(); ++n)
        if (auto* sub = item->getSubItem (n))
            sub->setSelected (true, false);
}
