#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/filter.h"
#include "ui/devicetab.h"
#include "ui/frequencygraphcomponent.h"
#include "ui/minifiltercomponent.h"

#include <array>
#include <memory>

// The "Acoustics" tab: delay, sensitivity and the 20 room filters of the first selected
// device, with the summed response of its filters. A change the user makes is stored into
// every selected device through its setters; showing a device stores nothing.
class AcousticSettingsComponent : public DeviceTab,
                                  public juce::Slider::Listener,
                                  public juce::ComboBox::Listener,
                                  public juce::Button::Listener
{
public:
    static constexpr int slotCount = 20;

    explicit AcousticSettingsComponent (DeviceTreeView::Selection& selection);
    ~AcousticSettingsComponent() override;

    // Shows the shown device's delay, sensitivity and filters and reloads the edited slot,
    // without notifications (sends nothing).
    void update() override;

    // The button of a slot (0 to 19); nullptr for any other number.
    MiniFilterComponent* getFilterButton (int slot) const;

    int getCurrentSlot() const { return currentSlot; }
    const Filter& getEditedFilter() const { return editedFilter; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    void sliderValueChanged (juce::Slider* slider) override;
    void comboBoxChanged (juce::ComboBox* combo) override;
    void buttonClicked (juce::Button* button) override;

private:
    int currentSlot = 0;
    Filter editedFilter;

    std::unique_ptr<juce::Label> delayLabel, sensitivityLabel, filtersLabel, typeLabel, presetLabel,
                                 frequencyLabel, qLabel, gainLabel;
    std::unique_ptr<juce::Slider> delaySlider, sensitivitySlider, frequencySlider, qSlider, gainSlider;
    std::array<std::unique_ptr<MiniFilterComponent>, slotCount> filterButtons;
    std::unique_ptr<juce::ComboBox> typeCombo, presetCombo;
    std::unique_ptr<FrequencyGraphComponent> graph;
    std::unique_ptr<juce::TextButton> bassCutButton, trebleTiltButton, rolloffButton;

    void updateFilterButtons (const Loudspeaker& device);
    void showSlot (const Loudspeaker& device, int slot);
    void selectFilterSlot (int slot);
    // The value in the slider, or "?" in its box while it is not known.
    static void showValue (juce::Slider& slider, double value, bool known);
    void filterButtonClicked (juce::Button* button);
    // Stores the fields of the record given (Loudspeaker::FilterField) into its slot of the shown
    // device, over that device's own record, and the record the slot then shows (type,
    // frequency, gain and Q) into every other selected device. With no shown device among the
    // selected, each selected device takes the fields given over its own record.
    void applyFilter (Filter record, unsigned fields);
    void applyPreset (int preset);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AcousticSettingsComponent)
};
