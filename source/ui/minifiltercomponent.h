#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/filter.h"

#include <array>
#include <memory>

// One room-filter slot of the Acoustics tab: a toggle button that sums up the filter it shows
// in four lines (type, frequency, Q, gain). Clicks on the lines reach the button.
class MiniFilterComponent : public juce::TextButton
{
public:
    static constexpr int buttonWidth = 50, buttonHeight = 80;

    MiniFilterComponent();
    ~MiniFilterComponent() override;

    // Keeps a copy and shows it; a "COEFF" filter passes the signal unchanged and reads "off".
    // A line whose value is not known yet (knownFields, the loudspeaker's filter fields) reads
    // "?", not the placeholder of a new record.
    void setFilter (Filter record, unsigned knownFields = ~0u);
    // The device reported no record for this slot: reads "off" with no values, and keeps a new
    // record of the slot for an edit to start from.
    void setNoFilter (int slot);
    const Filter& getFilter() const { return filter; }
    // The fields of that record whose values are known (the loudspeaker's filter fields).
    unsigned getKnownFields() const { return known; }

    // The four lines as shown: type, frequency, Q, gain.
    juce::StringArray getLines() const;

    void paint (juce::Graphics& g) override;
    void resized() override {}

private:
    Filter filter;
    unsigned known = ~0u;
    std::array<std::unique_ptr<juce::Label>, 4> lines;

    void showLines (const juce::String& type, const juce::String& frequency, const juce::String& q, const juce::String& gain);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniFilterComponent)
};
