/*
 * Edits a loudspeaker's delay, sensitivity and room filter slots. A row of radio buttons picks a
 * slot, and that slot's record loads into the type box and the frequency, Q and gain sliders. Each
 * move of a control changes editedFilter and passes it, with the bit of the changed field, to
 * applyFilter, which writes it to the selected devices and refreshes the slot's button and the
 * graph. update() reloads the controls from the shown device without notifications, so loading
 * never writes back. Presets, from the preset box or the preset buttons, set all four shown fields
 * in one write.
 */
#include "ui/acousticsettingscomponent.h"
#include "ui/labels.h"

#include "ui/componentids.h"
#include "ui/palette.h"

#include <algorithm>

namespace
{
    using labels::makeLabel;

    // Pixel layout of the tab: rows are 24 high, and each control starts at controlX, right of the
    // 100-wide labels.
    constexpr int labelX = 8, labelWidth = 100, rowHeight = 24;
    constexpr int controlX = 110, controlRightInset = 120, textBoxWidth = 80;
    constexpr int delayY = 8, sensitivityY = 40, filtersY = 72, secondRowY = 159;
    constexpr int typeY = 250, frequencyY = 282, qY = 314, gainY = 346;
    constexpr int comboWidth = 200, presetLabelX = 328, presetComboX = 440;
    constexpr int graphX = 8, graphY = 384, graphRightInset = 16, graphBottomInset = 389;
    constexpr int initialWidth = 600, initialHeight = 400;
    constexpr int slotsPerRow = 10;
    constexpr int buttonColumns[slotsPerRow] = { 110, 164, 218, 272, 326, 380, 434, 488, 544, 598 };
    constexpr int filterRadioGroup = 1;
    constexpr int presetButtonX = 680, presetButtonWidth = 80;
    constexpr int bassCutY = 144, trebleTiltY = 176, rolloffY = 208;

    constexpr int gradientTop = 68, gradientHeight = 308;
    constexpr float gradientFromX = 520.0f, gradientFromY = 456.0f, gradientToX = 304.0f, gradientToY = -8.0f;

    // The fields of a slot the tab's controls show; the owner and the coefficients are no control's.
    constexpr unsigned shownFields = Loudspeaker::filterType | Loudspeaker::filterFrequency
                                   | Loudspeaker::filterGain | Loudspeaker::filterQ;

    // The shelves' slope is only meaningful in this range; the type box rounds its upper end.
    constexpr double shelfQMin = 0.35, shelfQMax = 0.707, shelfQMaxOnTypeChange = 0.71;

    // Ids follow the order of the items given to makeCombo, which numbers them from 1, leaving 0
    // as the combo box's empty selection.
    enum TypeId { notchId = 1, lowShelfId, highShelfId };
    enum PresetId { bassTiltId = 1, bassRolloffId, trebleTiltId, clearId };

    // One preset's values for the record (type, gain, Q, frequency) and for the controls that show
    // them.
    struct Preset
    {
        const char* type;
        double gain, q, frequency;
        double frequencyShown;      // what the frequency slider shows afterwards
        int typeId;                 // 0: the type box shows nothing
    };

    // Every id other than the first three, clearId included, falls to the clear preset: a COEFF
    // record at 10 Hz, 0 dB and Q 1, whose frequency slider shows 2000 Hz and whose type box shows
    // nothing.
    Preset presetFor (int id)
    {
        switch (id)
        {
            case bassTiltId:    return { "LPS",   -2.0, 0.71, 140.0,  140.0,  lowShelfId };
            case bassRolloffId: return { "LPS",   -4.0, 0.35, 150.0,  150.0,  lowShelfId };
            case trebleTiltId:  return { "HPS",   -2.0, 0.35, 2000.0, 2000.0, highShelfId };
            default:            return { "COEFF",  0.0, 1.0,  10.0,   2000.0, 0 };
        }
    }

    bool isShelf (const juce::String& type) { return type == "LPS" || type == "HPS"; }
    // Checked before any index into filterButtons and before any write of a slot.
    bool isSlot (int slot)                  { return slot >= 0 && slot < AcousticSettingsComponent::slotCount; }

    // A type outside the box's three, such as COEFF, maps to 0, and the box then shows nothing.
    int typeIdFor (const juce::String& type)
    {
        if (type == "NOTCH") return notchId;
        if (type == "LPS")   return lowShelfId;
        if (type == "HPS")   return highShelfId;
        return 0;
    }

    // A horizontal slider with an editable 80-wide text box on its left; its values snap to the
    // given step.
    std::unique_ptr<juce::Slider> makeSlider (double min, double max, double step, const juce::String& id)
    {
        auto slider = std::make_unique<juce::Slider> ("new slider");
        slider->setRange (min, max, step);
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, textBoxWidth, rowHeight);
        slider->setComponentID (id);
        return slider;
    }

    // A fixed, non-editable list numbered from 1, blank while nothing is selected.
    std::unique_ptr<juce::ComboBox> makeCombo (const juce::StringArray& items, const juce::String& id)
    {
        auto combo = std::make_unique<juce::ComboBox> ("new combo box");
        combo->setEditableText (false);
        combo->setJustificationType (juce::Justification::centredLeft);
        combo->setTextWhenNothingSelected ({});
        combo->setTextWhenNoChoicesAvailable ("(no choices)");
        combo->addItemList (items, 1);
        combo->setComponentID (id);
        return combo;
    }
}

// Builds each control with this component as its listener, then sets the size and loads slot 0.
AcousticSettingsComponent::AcousticSettingsComponent (DeviceTreeView::Selection& s) : DeviceTab (s)
{
    auto addLabel = [this] (std::unique_ptr<juce::Label>& label, const juce::String& text, juce::Rectangle<int> bounds)
    {
        label = makeLabel (text, bounds);
        addAndMakeVisible (label.get());
    };

    auto addSlider = [this] (std::unique_ptr<juce::Slider>& slider, std::unique_ptr<juce::Slider> made)
    {
        slider = std::move (made);
        slider->addListener (this);
        addAndMakeVisible (slider.get());
    };

    addLabel (delayLabel, "Delay (ms)\n", { labelX, delayY, labelWidth, rowHeight });
    addLabel (sensitivityLabel, "Sensitivity (dB)", { labelX, sensitivityY, labelWidth, rowHeight });
    addSlider (delaySlider, makeSlider (0.0, 98.0, 0.5, componentIds::acoustics::delay));
    addSlider (sensitivitySlider, makeSlider (-60.0, 0.0, 0.5, componentIds::acoustics::sensitivity));

    addLabel (filtersLabel, "Filters", { labelX, filtersY, labelWidth, rowHeight });

    for (int slot = 0; slot < slotCount; ++slot)
    {
        auto& button = filterButtons[(size_t) slot];
        button = std::make_unique<MiniFilterComponent>();
        // One radio group spans all the slots, so turning one button on turns the previous one
        // off.
        button->setRadioGroupId (filterRadioGroup);
        button->setClickingTogglesState (true);
        button->setColour (juce::TextButton::buttonOnColourId, palette::filterSlotOn);
        button->setComponentID (componentIds::acoustics::filter (slot));
        button->addListener (this);
        // The column is slot % slotsPerRow and the row depends on slot < slotsPerRow: a slot 13
        // would give 13 % 10 = 3, so x 272, and, being at least 10, row y 159.
        button->setTopLeftPosition (buttonColumns[slot % slotsPerRow], slot < slotsPerRow ? filtersY : secondRowY);
        addAndMakeVisible (button.get());
    }

    addLabel (typeLabel, "Type", { labelX, typeY, labelWidth, rowHeight });
    typeCombo = makeCombo ({ "notch", "low shelf", "high shelf" }, componentIds::acoustics::type);
    typeCombo->addListener (this);
    addAndMakeVisible (typeCombo.get());
    typeCombo->setBounds (controlX, typeY, comboWidth, rowHeight);

    addLabel (presetLabel, "Filter preset", { presetLabelX, typeY, labelWidth, rowHeight });
    presetCombo = makeCombo ({ "bass tilt", "bass rolloff", "treble tilt", "clear" }, componentIds::acoustics::preset);
    presetCombo->addListener (this);
    addAndMakeVisible (presetCombo.get());
    presetCombo->setBounds (presetComboX, typeY, comboWidth, rowHeight);

    addLabel (frequencyLabel, "Frequency (Hz)", { labelX, frequencyY, labelWidth, rowHeight });
    addSlider (frequencySlider, makeSlider (10.0, 16000.0, 0.1, componentIds::acoustics::frequency));
    // A skew below 1 spreads the low end of the 10 Hz to 16 kHz range over more of the track.
    frequencySlider->setSkewFactor (0.4);

    addLabel (qLabel, "Q - value", { labelX, qY, labelWidth, rowHeight });
    addSlider (qSlider, makeSlider (0.1, 20.0, 0.01, componentIds::acoustics::q));
    qSlider->setSkewFactor (0.4);

    addLabel (gainLabel, "Gain (dB)", { labelX, gainY, labelWidth, rowHeight });
    addSlider (gainSlider, makeSlider (-20.0, 2.0, 0.1, componentIds::acoustics::gain));

    for (auto* slider : { frequencySlider.get(), qSlider.get(), gainSlider.get() })
        slider->setColour (juce::Slider::textBoxBackgroundColourId, palette::panelBackground);

    graph = std::make_unique<FrequencyGraphComponent> (s);
    graph->setComponentID (componentIds::acoustics::graph);
    addAndMakeVisible (graph.get());

    // The presets as buttons; only the preset box offers them.
    auto addPresetButton = [this] (std::unique_ptr<juce::TextButton>& button, const juce::String& text, int y)
    {
        button = std::make_unique<juce::TextButton> ("new button");
        button->setButtonText (text);
        button->addListener (this);
        addChildComponent (button.get());
        button->setBounds (presetButtonX, y, presetButtonWidth, rowHeight);
    };
    addPresetButton (bassCutButton, "bass cut", bassCutY);
    addPresetButton (trebleTiltButton, "treble tilt", trebleTiltY);
    addPresetButton (rolloffButton, "rolloff", rolloffY);

    // Setting the size lays out the sliders and the graph through resized().
    setSize (initialWidth, initialHeight);

    // The toggle is set without notification, so slot 0 is loaded by the explicit call that
    // follows.
    filterButtons[0]->setToggleState (true, juce::dontSendNotification);
    selectFilterSlot (0);
}

AcousticSettingsComponent::~AcousticSettingsComponent() = default;

// Returns nullptr for a slot outside 0 to slotCount - 1.
MiniFilterComponent* AcousticSettingsComponent::getFilterButton (int slot) const
{
    return isSlot (slot) ? filterButtons[(size_t) slot].get() : nullptr;
}

void AcousticSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);

    // A diagonal gradient from the panel colour to the backdrop colour fills a band from y 68, 308
    // high, behind the filter buttons and the filter controls.
    g.setGradientFill (juce::ColourGradient (palette::panelBackground, gradientFromX, gradientFromY,
                                             palette::filterBackdropEnd, gradientToX, gradientToY, false));
    g.fillRect (0, gradientTop, getWidth(), gradientHeight);
}

void AcousticSettingsComponent::resized()
{
    // Also called while the constructor sets the size, before every child exists.
    if (graph == nullptr)
        return;

    // Sliders stretch with the width less 120. At the initial 600 by 400 they are 480 wide, and
    // the graph is 584 by 11.
    const auto sliderWidth = getWidth() - controlRightInset;
    delaySlider->setBounds (controlX, delayY, sliderWidth, rowHeight);
    sensitivitySlider->setBounds (controlX, sensitivityY, sliderWidth, rowHeight);
    frequencySlider->setBounds (controlX, frequencyY, sliderWidth, rowHeight);
    qSlider->setBounds (controlX, qY, sliderWidth, rowHeight);
    gainSlider->setBounds (controlX, gainY, sliderWidth, rowHeight);
    graph->setBounds (graphX, graphY, getWidth() - graphRightInset, getHeight() - graphBottomInset);
}

void AcousticSettingsComponent::update()
{
    // The preset box is cleared before the device check, so it reads nothing even when no device
    // is shown. Without a device, the other controls keep what they showed.
    presetCombo->setSelectedId (0, juce::dontSendNotification);

    const auto device = getShownDevice();
    if (device == nullptr)
        return;

    // Shown, not written: only a move of the user's reaches the devices.
    const auto settings = device->getAcousticSettings();
    delaySlider->setValue (settings.delay, juce::dontSendNotification);
    sensitivitySlider->setValue (settings.sensitivity, juce::dontSendNotification);

    // The buttons are refreshed before the slot is reselected, so the controls load the device's
    // newest record for currentSlot.
    updateFilterButtons (*device);
    graph->repaint();

    selectFilterSlot (currentSlot);
}

void AcousticSettingsComponent::updateFilterButtons (const Loudspeaker& device)
{
    for (int slot = 0; slot < slotCount; ++slot)
        showSlot (device, slot);
}

void AcousticSettingsComponent::showSlot (const Loudspeaker& device, int slot)
{
    // The device's record for the slot, wherever its reply put it; a slot it did not report
    // shows nothing of another record or another device.
    auto* button = getFilterButton (slot);

    // The known-field mask goes with the record, so the button can tell a reported value from a
    // default one.
    if (const auto record = device.getSlotFilter (slot))
        button->setFilter (*record, device.getSlotKnownFields (slot));
    else
        button->setNoFilter (slot);
}

void AcousticSettingsComponent::selectFilterSlot (int slot)
{
    auto* button = getFilterButton (slot);
    // An out-of-range slot is ignored, and currentSlot keeps its value.
    if (button == nullptr)
        return;

    currentSlot = slot;

    // What the button shows is what the controls load and what an edit starts from.
    if (const auto device = getShownDevice())
        showSlot (*device, slot);

    editedFilter = button->getFilter();
    editedFilter.x = slot; // without a device, the button may still hold the first new record

    // A value the device has not reported yet reads "?" there too, not a new record's.
    const auto known = button->getKnownFields();
    // Each slider takes the value either way; only its text shows "?" when the field is unknown,
    // and the type box then shows nothing.
    showValue (*gainSlider, editedFilter.g, (known & Loudspeaker::filterGain) != 0);
    showValue (*qSlider, editedFilter.q, (known & Loudspeaker::filterQ) != 0);
    showValue (*frequencySlider, editedFilter.fc, (known & Loudspeaker::filterFrequency) != 0);
    typeCombo->setSelectedId ((known & Loudspeaker::filterType) != 0 ? typeIdFor (editedFilter.type) : 0, juce::dontSendNotification);
}

void AcousticSettingsComponent::showValue (juce::Slider& slider, double value, bool known)
{
    // The position is set even for an unknown value, so the slider still sits at the record's
    // value.
    slider.setValue (value, juce::dontSendNotification);

    if (known)
        slider.textFromValueFunction = nullptr;
    else
        slider.textFromValueFunction = [] (double) { return juce::String ("?"); };

    // setValue above formatted the text with the previous function; this redraws it with the one
    // just chosen.
    slider.updateText();
}

void AcousticSettingsComponent::filterButtonClicked (juce::Button* button)
{
    // Only a button turning on selects its slot.
    if (! button->getToggleState())
        return;

    // A button that is not a slot button matches nothing and selects no slot.
    for (int slot = 0; slot < slotCount; ++slot)
        if (filterButtons[(size_t) slot].get() == button)
            selectFilterSlot (slot);
}

void AcousticSettingsComponent::applyFilter (Filter record, unsigned fields)
{
    // The record is a copy, so the coefficients are computed for this write only, and editedFilter
    // is not changed by this call.
    record.calculateCoefficients();

    // A record that names no slot has nowhere to go, on a device or on a button.
    if (isSlot (record.x))
    {
        const auto devices = getSelectedDevices();
        const auto shown = getShownDevice();
        // The shown device may lie outside the selection; in that case every selected device takes
        // only the edited fields.
        const auto shownIsSelected = shown != nullptr && std::find (devices.begin(), devices.end(), shown) != devices.end();

        if (shownIsSelected)
        {
            // The shown device's other fields are its newest report, which the user sees.
            shown->setRoomFilter (record, fields);

            // The others take that whole record: their own fields are nowhere on the screen. A
            // field the shown device has not reported yet is shown as unknown, and stays theirs.
            auto whole = shown->getFilter (record.x);
            whole.x = record.x;
            // Only the shown fields the shown device has reported go to the others. If it knows
            // only slot 3's type and gain, the other devices take those two and keep their own
            // frequency and Q.
            const auto known = shownFields & shown->getSlotKnownFields (record.x);

            for (auto& device : devices)
                if (device != shown)
                    device->setRoomFilter (whole, known);
        }
        else
        {
            // Each selected device takes just the edited fields of the record.
            for (auto& device : devices)
                device->setRoomFilter (record, fields);
        }

        // The button shows what the device now holds for the slot: the edit over its own record.
        if (shown != nullptr)
            showSlot (*shown, record.x);
        else
            getFilterButton (record.x)->setFilter (record);
    }

    // The graph and the panel repaint even when the record named no slot.
    graph->repaint();
    repaint();
}

void AcousticSettingsComponent::applyPreset (int id)
{
    // The controls are set without notification, so no per-field write fires; one applyFilter call
    // then writes all four shown fields together.
    const auto preset = presetFor (id);

    gainSlider->setValue (preset.gain, juce::dontSendNotification);
    qSlider->setValue (preset.q, juce::dontSendNotification);
    frequencySlider->setValue (preset.frequencyShown, juce::dontSendNotification);
    typeCombo->setSelectedId (preset.typeId, juce::dontSendNotification);

    editedFilter.type = preset.type;
    editedFilter.g = preset.gain;
    editedFilter.q = preset.q;
    editedFilter.fc = preset.frequency;
    applyFilter (editedFilter, shownFields);
}

void AcousticSettingsComponent::sliderValueChanged (juce::Slider* slider)
{
    // Sensitivity and delay are not filter fields: they go straight to every selected device.
    if (slider == sensitivitySlider.get())
    {
        const auto value = (float) slider->getValue();
        forEachSelectedDevice ([value] (Loudspeaker& device) { device.setSensitivity (value); });
        return;
    }

    if (slider == delaySlider.get())
    {
        const auto value = (float) slider->getValue();
        forEachSelectedDevice ([value] (Loudspeaker& device) { device.setDelay (value); });
        return;
    }

    // Only the control moved is the user's: the device's newest values fill the rest.
    // What the user moves is the user's value: known from now on.
    if (slider == gainSlider.get() || slider == frequencySlider.get() || slider == qSlider.get())
    {
        slider->textFromValueFunction = nullptr;
        slider->updateText();
    }

    if (slider == gainSlider.get())
    {
        editedFilter.g = gainSlider->getValue();
        // Each branch passes only the bit of its own field as the user's change.
        applyFilter (editedFilter, Loudspeaker::filterGain);
    }
    else if (slider == frequencySlider.get())
    {
        editedFilter.fc = frequencySlider->getValue();
        applyFilter (editedFilter, Loudspeaker::filterFrequency);
    }
    else if (slider == qSlider.get())
    {
        editedFilter.q = qSlider->getValue();

        if (isShelf (editedFilter.type))
        {
            // A shelf's Q is held to 0.35–0.707: dragging to 2.0 on a low shelf stores and shows
            // 0.707. The slider is reset without a notification, so this handler does not run
            // again.
            editedFilter.q = juce::jlimit (shelfQMin, shelfQMax, editedFilter.q);
            qSlider->setValue (editedFilter.q, juce::dontSendNotification);
        }

        applyFilter (editedFilter, Loudspeaker::filterQ);
    }
}

void AcousticSettingsComponent::comboBoxChanged (juce::ComboBox* combo)
{
    if (combo == typeCombo.get())
    {
        switch (combo->getSelectedId())
        {
            case notchId:     editedFilter.type = "NOTCH"; break;
            case lowShelfId:  editedFilter.type = "LPS"; break;
            case highShelfId: editedFilter.type = "HPS"; break;
            // Id 0, nothing selected, changes nothing.
            default:          return;
        }

        auto fields = (unsigned) Loudspeaker::filterType;

        // A shelf's Q is kept in its range: a Q the change moved is the user's too.
        if (isShelf (editedFilter.type))
        {
            // Here the upper bound is 0.71. A notch at Q 5 switched to low shelf sends Q 0.71
            // along with the type bit, while a Q of 0.5 stays as it is and only the type is sent.
            const auto q = juce::jlimit (shelfQMin, shelfQMaxOnTypeChange, qSlider->getValue());

            if (q != qSlider->getValue())
            {
                qSlider->setValue (q, juce::dontSendNotification);
                editedFilter.q = q;
                fields |= Loudspeaker::filterQ;
            }
        }

        applyFilter (editedFilter, fields);
        return;
    }

    if (combo == presetCombo.get())
    {
        const auto id = combo->getSelectedId();
        // Ids outside the four presets are ignored.
        if (id >= bassTiltId && id <= clearId)
            applyPreset (id);

        // A one-shot menu: it always returns to showing nothing.
        combo->setSelectedId (0, juce::dontSendNotification);
    }
}

void AcousticSettingsComponent::buttonClicked (juce::Button* button)
{
    // The bass cut button applies the bass tilt preset, and the rolloff button applies the bass
    // rolloff preset. Every other button is treated as a slot button.
    if (button == bassCutButton.get())          applyPreset (bassTiltId);
    else if (button == rolloffButton.get())     applyPreset (bassRolloffId);
    else if (button == trebleTiltButton.get())  applyPreset (trebleTiltId);
    else                                        filterButtonClicked (button);
}
