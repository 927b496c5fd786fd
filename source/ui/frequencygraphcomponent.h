#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/filter.h"
#include "ui/devicetreeview.h"

#include <array>
#include <vector>

// The summed magnitude response of the first selected device's 20 room filters, worked out
// from the filters' settings at every paint and drawn over a logarithmic frequency axis
// (10 Hz to 24 kHz) and a level axis of -20 to +20 dB, with grid, labels, legend and title.
class FrequencyGraphComponent : public juce::Component,
                                public juce::ChangeListener
{
public:
    static constexpr int pointCount = 398;
    static constexpr float minFrequency = 10.0f, maxFrequency = 24000.0f;
    static constexpr float minLevel = -20.0f, maxLevel = 20.0f;
    static constexpr int margin = 24;

    struct Point
    {
        float frequency;    // Hz
        float level;        // dB
    };

    explicit FrequencyGraphComponent (DeviceTreeView::Selection& selection);
    ~FrequencyGraphComponent() override;

    // The frequencies the response is worked out at, ascending: finer steps below 500 Hz.
    static const std::array<float, pointCount>& frequencies();

    // One filter's level in dB at a frequency, from its stored coefficients; 0 dB for the
    // unity form (a0 + a1 + a2 == 0).
    static float filterMagnitude (const Filter& filter, float frequency);

    // The summed level of the filters at every frequency of the table, each filter's
    // coefficients recomputed from its settings first. A frequency whose sum is not a finite
    // number (coefficients that describe no filter) gives no point.
    static std::vector<Point> filterSum (const std::array<Filter, 20>& filters);

    // Where a frequency and a level are drawn at the current size.
    float frequencyToX (float frequency) const;
    float levelToY (float level) const;

    // The curve's points as last painted.
    const std::vector<Point>& getSumPoints() const { return sumPoints; }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics& g) override;
    void resized() override {}

private:
    DeviceTreeView::Selection& selection;
    std::vector<Point> sumPoints;

    int plotWidth() const  { return juce::jmax (0, getWidth() - 2 * margin); }
    int plotHeight() const { return juce::jmax (0, getHeight() - 2 * margin); }

    void computeFilterSum();
    void drawGraph (juce::Graphics& g);
    void drawFrequencyLine (juce::Graphics& g, int frequency, bool labelled);
    void drawLevelLine (juce::Graphics& g, int level);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrequencyGraphComponent)
};
