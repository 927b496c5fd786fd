#include "ui/metercomponent.h"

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

    g.fillAll (juce::Colour (0xff495358));

    const juce::Rectangle<float> frame (0.0f, 0.0f, (float) w, (float) h);
    g.setColour (juce::Colour (0xff495359));
    g.fillRect (frame);
    g.setColour (juce::Colour (0xff8e989b));
    g.drawRect (frame, 1.0f);

    const auto fraction = (level + 80.0f) / 80.0f;
    if (! (fraction >= 0.0f)) // below -80 dB (or not a number): the frame alone
        return;

    // Not limited above: a level over 0 dB runs past the edge, which the bounds clip.
    const auto barWidth = juce::roundToInt ((float) w * fraction);
    const juce::Rectangle<float> bar (1.0f, 0.0f, (float) barWidth, (float) h);
    g.setColour (juce::Colour (0xff008000));
    g.fillRect (bar);
    g.setColour (juce::Colour (0xff8e989b));
    g.drawRect (bar, 1.0f);
}

void MeterComponent::resized()
{
}
