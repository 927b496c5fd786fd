#include "ui/zonetreecomponent.h"

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/zone.h"
#include "ui/devicetreeitem.h"
#include "ui/storepresetcomponent.h"
#include "ui/windowwrapper.h"

ZoneTreeComponent::ZoneTreeComponent (Zone* z, DeviceTreeItem* i) : item (i), zone (z)
{
    zoneNameLabel = std::make_unique<juce::Label> ("new label", "Default zone");
    zoneNameLabel->setFont (juce::Font (20.0f, juce::Font::bold));
    zoneNameLabel->setJustificationType (juce::Justification::centredLeft);
    zoneNameLabel->setEditable (false, false, false);
    addAndMakeVisible (zoneNameLabel.get());
    zoneNameLabel->setBounds (0, 8, 150, 24);

    countLabel = std::make_unique<juce::Label> ("new label", "10\n");
    countLabel->setFont (juce::Font (10.0f, juce::Font::plain).withTypefaceStyle ("Regular").withExtraKerningFactor (0.07f));
    countLabel->setJustificationType (juce::Justification::centredLeft);
    countLabel->setEditable (false, false, false);
    addAndMakeVisible (countLabel.get());
    countLabel->setBounds (120, 0, 32, 24);

    muteButton = std::make_unique<juce::TextButton> ("new button");
    muteButton->setButtonText ("mute");
    addAndMakeVisible (muteButton.get());
    muteButton->setBounds (150, 8, 98, 24);

    volumeSlider = std::make_unique<juce::Slider> ("new slider");
    volumeSlider->setRange (-130.0, 0.0, 0.5);
    volumeSlider->setSliderStyle (juce::Slider::IncDecButtons);
    volumeSlider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 100, 24);
    volumeSlider->addListener (this);
    addAndMakeVisible (volumeSlider.get());
    volumeSlider->setBounds (250, 8, 200, 24);

    presetCombo = std::make_unique<juce::ComboBox> ("new combo box");
    presetCombo->setEditableText (false);
    presetCombo->setJustificationType (juce::Justification::centredLeft);
    presetCombo->setTextWhenNothingSelected ({});
    presetCombo->setTextWhenNoChoicesAvailable ("(no choices)");
    for (int p = 0; p < 6; ++p)
        presetCombo->addItem ("Preset " + juce::String (p), p + 1);
    presetCombo->addListener (this);
    addAndMakeVisible (presetCombo.get());
    presetCombo->setBounds (450, 8, 200, 24);

    setSize (800, 40);

    zoneNameLabel->addMouseListener (this, false);
    volumeSlider->setTextValueSuffix ("dB");
    update();
    zone->addChangeListener (this);

    muteButton->onClick = [this]
    {
        zone->setVolume (muteButton->getToggleState(), (float) volumeSlider->getValue());
        updateMuteButtonText();
    };
    muteButton->setClickingTogglesState (true);
    muteButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff008000));
    muteButton->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffff0000));
    muteButton->setToggleState (zone->getMute(), juce::dontSendNotification);
    updateMuteButtonText();
}

ZoneTreeComponent::~ZoneTreeComponent()
{
    // A zone the registry has already deleted has no listeners left to remove (a zone of no
    // registry lives as long as its owner wants).
    if (deviceManager == nullptr || isRegistryZone (zone))
        zone->removeChangeListener (this);
}

void ZoneTreeComponent::update()
{
    zoneNameLabel->setText (zone->getName(), juce::dontSendNotification);

    for (auto* profile : zone->getProfiles())
    {
        const auto index = profile->getIndex();
        if (index >= 0 && index < 6)
            presetCombo->changeItemText (index + 1, profile->getName());
    }

    if (auto* active = zone->getActiveProfile())
    {
        const auto id = active->getIndex() + 1;
        if (presetCombo->getSelectedId() != id)
            presetCombo->setSelectedId (id, juce::dontSendNotification);
    }

    const auto muted = zone->getMute();
    volumeSlider->setValue (zone->getLevel(), juce::dontSendNotification);
    volumeSlider->setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (muted ? 0xffff0000 : 0xff323e44));

    muteButton->setToggleState (muted, juce::dontSendNotification);
    updateMuteButtonText();

    countLabel->setText (juce::String ((int) zone->getLoudspeakers().size()), juce::dontSendNotification);
}

void ZoneTreeComponent::updateMuteButtonText()
{
    muteButton->setButtonText (muteButton->getToggleState() ? "Mute  (ON)" : "Mute ");
}

void ZoneTreeComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));

    if (item != nullptr && item->isSelected())
        g.fillAll (juce::Colour (0x4c0000ff));
}

void ZoneTreeComponent::resized()
{
}

void ZoneTreeComponent::mouseDown (const juce::MouseEvent& event)
{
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
    if (box != presetCombo.get())
        return;

    if (auto* profile = zone->getProfile (presetCombo->getSelectedId() - 1))
        zone->recallProfile (*profile);
}

void ZoneTreeComponent::sliderValueChanged (juce::Slider* slider)
{
    // Moving the slider also unmutes the zone.
    if (slider == volumeSlider.get())
        zone->setVolume (false, (float) volumeSlider->getValue());
}

void ZoneTreeComponent::buttonClicked (juce::Button*)
{
}

void ZoneTreeComponent::showPopupMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Store preset");
    menu.addItem (2, "Select all devices");

    // Every registry change rebuilds the rows: a command whose row has gone does nothing.
    juce::Component::SafePointer<ZoneTreeComponent> row (this);
    auto* menuZone = zone;

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [row, menuZone] (int result)
                        {
                            if (row == nullptr || ! isRegistryZone (menuZone))
                                return;

                            if (result == 1)
                                showComponentInDialog (new StorePresetComponent (menuZone), 600, "Store preset", 350);
                            else if (result == 2)
                                row->selectAllDevices();
                        });
}

void ZoneTreeComponent::selectAllDevices()
{
    if (item == nullptr)
        return;

    for (int n = 0; n < item->getNumSubItems(); ++n)
        if (auto* sub = item->getSubItem (n))
            sub->setSelected (true, false);
}
