#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/levels.h"

// A horizontal level bar: -80 dB and below empty, 0 dB the full width.
class MeterComponent : public juce::Component
{
public:
    MeterComponent();
    ~MeterComponent() override;

    void setLevel (float dB);
    float getLevel() const noexcept { return level; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    float level = levels::none;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
