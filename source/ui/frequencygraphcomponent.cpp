/*
 * Computes and draws a summed filter response. A fixed table of 398 frequencies, built on first
 * use, feeds filterSum. filterSum recomputes each filter's coefficients on a copy, takes every
 * filter's level in dB and adds the levels at each frequency. paint rebuilds the sum for the first
 * entry of the shared selection set and then draws the plot, curve, legend, axis, grid lines,
 * frame and titles. Frequency maps logarithmically and level linearly into the area inside the 24
 * px margin. Selection changes only ask for a repaint.
 */
#include "ui/frequencygraphcomponent.h"

#include "core/loudspeaker.h"
#include "ui/palette.h"

#include <cmath>

namespace
{
    // The legend is right-aligned 5 px from the right edge on baseline 18. Level labels end at x =
    // 19, and their ticks run from x 19 to 29, just past the plot's left edge at 24.
    constexpr int legendBaseline = 18, legendRightInset = 5;
    constexpr int tickLength = 5, labelDrop = 20, levelTickLeft = 19, levelTickRight = 29;
    // 40 dB, from -20 to +20.
    constexpr float levelSpan = FrequencyGraphComponent::maxLevel - FrequencyGraphComponent::minLevel;
    constexpr float traceOpacity = 0.8f;

    // pi and the sine in single precision, the rest in double: the curve's arithmetic is fixed
    // so that a plot of the same filters always gives the same points.
    constexpr float pi = 3.1415927f;
    constexpr float sampleRate = (float) Filter::sampleRate;

    // Six significant digits, as the frequencies are listed.
    double sixDigits (double value)
    {
        // Keeps six significant digits; value must be positive for log10. For example, 1234.5678
        // gives floor(3.09) = 3, a scale of 10^2, and round(123456.78) / 100 = 1234.57.
        const auto scale = std::pow (10.0, 5 - (int) std::floor (std::log10 (value)));
        return std::round (value * scale) / scale;
    }

    std::array<float, FrequencyGraphComponent::pointCount> makeFrequencies()
    {
        // Entries: 1 + (263 loop values minus 1 skipped) + 1 + 133 + 1 = 398, which must equal
        // pointCount, as the jassert checks.
        std::array<float, FrequencyGraphComponent::pointCount> table {};
        size_t n = 0;

        table[n++] = 10.4259f;

        // 1/48 octave up to just below 500 Hz; one step near 12 Hz is not in the table.
        for (int k = -312; k <= -50; ++k)
            if (k != -306)
                table[n++] = (float) sixDigits (999.759 * std::pow (2.0, k / 48.0));

        table[n++] = 499.878f;

        // 1/24 octave above.
        for (int k = -24; k <= 108; ++k)
            table[n++] = (float) sixDigits (1001.954 * std::pow (2.0, k / 24.0));

        table[n++] = 23999.6f;

        jassert (n == table.size());
        return table;
    }
}

FrequencyGraphComponent::FrequencyGraphComponent (DeviceTreeView::Selection& s) : selection (s)
{
    selection.addChangeListener (this);
}

FrequencyGraphComponent::~FrequencyGraphComponent()
{
    selection.removeChangeListener (this);
}

const std::array<float, FrequencyGraphComponent::pointCount>& FrequencyGraphComponent::frequencies()
{
    // Built on the first call and reused by every later call and every instance.
    static const auto table = makeFrequencies();
    return table;
}

float FrequencyGraphComponent::filterMagnitude (const Filter& f, float frequency)
{
    // With p = sin²(πf/fs), n and d are the squared magnitudes of the numerator and denominator of
    // a biquad, so 10·log10(n/d) is the level in dB. At f = 0, p = 0 and the level is
    // 20·log10(|bSum / aSum|).
    const float s = std::sin (pi * frequency / sampleRate);
    const double p = (double) s * (double) s;
    const double p2 = p * p;

    const double aSum = f.a0 + f.a1 + f.a2;
    // Checked before any division or log: a zero aSum returns 0 dB at once, whatever the b
    // coefficients.
    if (aSum == 0.0)
        return 0.0f;

    const double bSum = f.b0 + f.b1 + f.b2;
    const double n = bSum * bSum - 4.0 * (4.0 * f.b0 * f.b2 + f.b0 * f.b1 + f.b1 * f.b2) * p + 16.0 * f.b0 * f.b2 * p2;
    const double d = aSum * aSum - 4.0 * (4.0 * f.a0 * f.a2 + f.a0 * f.a1 + f.a1 * f.a2) * p + 16.0 * f.a0 * f.a2 * p2;

    // A zero or negative n or d yields an infinite or NaN level here; filterSum drops such points.
    return (float) (10.0 * std::log10 (n) - 10.0 * std::log10 (d));
}

std::vector<FrequencyGraphComponent::Point> FrequencyGraphComponent::filterSum (const std::array<Filter, 20>& filters)
{
    // The settings are what counts; unknown types keep the coefficients they came with.
    auto computed = filters;
    for (auto& f : computed)
        f.calculateCoefficients();

    std::vector<Point> points;
    points.reserve (pointCount);

    for (auto frequency : frequencies())
    {
        float sum = 0.0f;
        // The dB levels of all 20 filters are added, which is the level of the filters in series.
        for (auto& f : computed)
            sum += filterMagnitude (f, frequency);

        // A device can report coefficients that describe no filter; such a point is not drawn.
        if (std::isfinite (sum))
            points.push_back ({ frequency, sum });
    }

    return points;
}

float FrequencyGraphComponent::frequencyToX (float frequency) const
{
    // Frequency 10 maps to the left edge (margin) and 24000 to margin + plotWidth. At width 600
    // (plot 552 px), 1000 Hz gives ln 100 / ln 2400 ≈ 0.592, so x ≈ 24 + 327 = 351.
    return std::log (frequency / minFrequency) / std::log (maxFrequency / minFrequency) * (float) plotWidth() + (float) margin;
}

float FrequencyGraphComponent::levelToY (float level) const
{
    const auto h = (float) plotHeight();
    // -20 dB lands on the bottom edge (margin + h), +20 dB on the top (margin), and 0 dB halfway
    // between.
    return h - (level - minLevel) * (h / levelSpan) + (float) margin;
}

void FrequencyGraphComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &selection)
        repaint();
}

void FrequencyGraphComponent::computeFilterSum()
{
    sumPoints.clear();

    // Without a selection, or with an empty first entry (a zone node), the points stay cleared and
    // no curve is drawn.
    if (selection.getNumSelected() == 0)
        return;

    const auto device = selection.getSelectedItem (0);
    if (device == nullptr)
        return;

    sumPoints = filterSum (device->getAcousticSettings().filters);
}

void FrequencyGraphComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    drawGraph (g);
}

void FrequencyGraphComponent::drawGraph (juce::Graphics& g)
{
    const int w = plotWidth(), h = plotHeight();
    const int left = margin, top = margin, right = margin + w, bottom = margin + h;

    g.setColour (palette::graphPlot);
    g.fillRect (left, top, w, h);

    // Recomputed at every paint, so getSumPoints always matches what was last drawn.
    computeFilterSum();

    // The one trace and its legend entry. The curve is not clipped to the plot.
    {
        const auto colour = palette::graphTrace;
        g.setColour (colour.withMultipliedAlpha (traceOpacity));

        juce::Path path;
        bool started = false;
        // started keeps lineTo from being called before a sub-path exists when leading points are
        // skipped.
        for (auto& point : sumPoints)
        {
            if (point.frequency < 1.0f)
                continue;

            // Coordinates are cut to whole pixels, as the grid lines are, so the curve and the
            // grid align.
            const auto x = (float) (int) frequencyToX (point.frequency);
            const auto y = (float) (int) levelToY (point.level);

            if (! started)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
            started = true;
        }

        g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

        g.setColour (colour);
        g.drawSingleLineText ("Filter Sum", getWidth() - legendRightInset, legendBaseline, juce::Justification::right);
    }

    g.setFont (16.0f);
    g.setColour (palette::graphLines.withMultipliedAlpha (traceOpacity));
    juce::Path axis;
    axis.startNewSubPath ((float) left, (float) bottom);
    axis.lineTo ((float) right, (float) bottom);
    g.strokePath (axis, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // 10 Hz to 20 kHz: the plot ends at 24 kHz, so a line further up would stand beside it.
    for (int decade = 10; decade <= 10000; decade *= 10)
        for (int step = 1; step <= 9 && decade * step <= 20000; ++step)
            drawFrequencyLine (g, decade * step, step == 1);

    // -20 and +20 dB lie on the frame, so only the inner levels get lines.
    for (int level : { -10, 0, 10 })
        drawLevelLine (g, level);

    g.setColour (palette::graphLines);
    g.drawRect (left, top, w, h, 2);

    g.setColour (palette::graphText);
    g.setFont (20.0f);
    g.drawText ("Frequency responses (dB)", getLocalBounds(), juce::Justification::centredTop, true);
    g.setFont (16.0f);
    g.drawText ("Freq(Hz)", getLocalBounds(), juce::Justification::centredBottom, true);
}

void FrequencyGraphComponent::drawFrequencyLine (juce::Graphics& g, int frequency, bool labelled)
{
    // Every frequency gets a dashed line. Labelled ones (10, 100, 1000, 10000) also get a solid
    // line, a tick across the axis and a label; 10000 reads "10k" and 100 reads "100".
    const auto x = (float) (int) frequencyToX ((float) frequency);
    const auto top = (float) margin, bottom = (float) (margin + plotHeight());

    g.setColour (palette::graphLines);
    const float dashes[] = { 2.0f, 2.0f };
    g.drawDashedLine ({ x, bottom, x, top }, dashes, 2, 1.0f);

    if (! labelled)
        return;

    g.drawLine (x, bottom, x, top, 1.0f);
    g.drawLine (x, bottom - tickLength, x, bottom + tickLength, 2.0f);

    const auto text = frequency >= 1000 ? juce::String (frequency / 1000) + "k" : juce::String (frequency);
    g.setColour (palette::graphText);
    g.drawSingleLineText (text, (int) x, (int) bottom + labelDrop, juce::Justification::left);
}

void FrequencyGraphComponent::drawLevelLine (juce::Graphics& g, int level)
{
    // The line spans the plot; its tick and right-aligned label sit in the left margin at the same
    // y.
    const auto y = (float) (int) levelToY ((float) level);
    const auto left = (float) margin, right = (float) (margin + plotWidth());

    g.setColour (palette::graphLines);
    g.drawLine (left, y, right, y, 1.0f);
    g.drawLine ((float) levelTickLeft, y, (float) levelTickRight, y, 2.0f);

    g.setColour (palette::graphText);
    g.drawSingleLineText (juce::String (level), levelTickLeft, (int) y, juce::Justification::right);
}
