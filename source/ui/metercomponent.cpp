#include "ui/metercomponent.h"

#include "ui/palette.h"

MeterComponent::MeterComponent()
{
    setSize (600, 20);
}

MeterComponent::~MeterComponent() = default;

void MeterComponent::setLevel (float dB)
{
    level = dB;
    repaint();
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (palette::meterBackground);

    const juce::Rectangle<float> frame (0.0f, 0.0f, (float) w, (float) h);
    g.setColour (palette::meterEmpty);
    g.fillRect (frame);
    g.setColour (palette::outline);
    g.drawRect (frame, 1.0f);

    const auto fraction = (level + 80.0f) / 80.0f;
    if (! (fraction >= 0.0f)) // below -80 dB (or not a number): the frame alone
        return;

    // Not limited above: a level over 0 dB runs past the edge, which the bounds clip.
    const auto barWidth = juce::roundToInt ((float) w * fraction);
    const juce::Rectangle<float> bar (1.0f, 0.0f, (float) barWidth, (float) h);
    g.setColour (palette::meterLevel);
    g.fillRect (bar);
    g.setColour (palette::outline);
    g.drawRect (bar, 1.0f);
}

void MeterComponent::resized()
{
}
