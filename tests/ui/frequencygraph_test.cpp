// The response graph: its frequency table, the summed curve of known filter sets against an
// independent evaluation of the biquads, curves that are no numbers, and what a paint shows.
// No device is contacted: the shown loudspeakers are offline objects whose filters are set
// through their setter, which sends nothing while they are offline.

#include <gtest/gtest.h>

#include "core/loudspeaker.h"
#include "ui/frequencygraphcomponent.h"

#include <cmath>
#include <complex>
#include <limits>

namespace
{
    using Filters = std::array<Filter, 20>;

    Filter makeFilter (int slot, const char* type, double fc, double g, double q)
    {
        Filter f;
        f.x = slot;
        f.type = type;
        f.fc = fc;
        f.g = g;
        f.q = q;
        return f;
    }

    Filters unityFilters()
    {
        Filters filters;
        for (int n = 0; n < 20; ++n)
            filters[(size_t) n] = makeFilter (n, "COEFF", 10.0, 0.0, 1.0);
        return filters;
    }

    // The textbook biquads (2 pi taken in single precision, as the devices do), evaluated on
    // the unit circle as complex numbers: |H(e^jw)| in dB.
    double expectedLevel (const Filter& f, double frequency)
    {
        if (f.type == "COEFF")
            return 0.0;

        const double w0 = f.fc * (double) 6.2831855f / 96000.0;
        const double A = std::pow (10.0, f.g / 40.0), alpha = std::sin (w0) / (2.0 * f.q), c = std::cos (w0);
        const double s = 2.0 * std::sqrt (A) * alpha;
        double b[3], a[3];

        if (f.type == "NOTCH")
        {
            b[0] = 1 + alpha * A; b[1] = -2 * c; b[2] = 1 - alpha * A;
            a[0] = 1 + alpha / A; a[1] = -2 * c; a[2] = 1 - alpha / A;
        }
        else if (f.type == "LPS")
        {
            b[0] = A * ((A + 1) - (A - 1) * c + s); b[1] = 2 * A * ((A - 1) - (A + 1) * c); b[2] = A * ((A + 1) - (A - 1) * c - s);
            a[0] = (A + 1) + (A - 1) * c + s;       a[1] = -2 * ((A - 1) + (A + 1) * c);    a[2] = (A + 1) + (A - 1) * c - s;
        }
        else // "HPS"
        {
            b[0] = A * ((A + 1) + (A - 1) * c + s); b[1] = -2 * A * ((A - 1) + (A + 1) * c); b[2] = A * ((A + 1) + (A - 1) * c - s);
            a[0] = (A + 1) - (A - 1) * c + s;       a[1] = 2 * ((A - 1) - (A + 1) * c);      a[2] = (A + 1) - (A - 1) * c - s;
        }

        const auto z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency / 96000.0);
        const auto h = (b[0] + b[1] * z1 + b[2] * z1 * z1) / (a[0] + a[1] * z1 + a[2] * z1 * z1);
        return 20.0 * std::log10 (std::abs (h));
    }

    std::shared_ptr<Loudspeaker> offlineDevice (const Filters& filters)
    {
        auto device = std::make_shared<Loudspeaker> ("127.0.0.1", "02:00:00:00:00:01", "loudspeaker");
        for (auto& f : filters)
            EXPECT_TRUE (device->setRoomFilter (f)); // each filter names its own position
        return device;
    }

    // The curve's blue, also where a black grid line crosses it.
    bool isCurveBlue (juce::Colour c) { return c.getBlue() > c.getRed() + 60 && c.getBlue() > c.getGreen() + 60; }

    // Whether a pixel of the curve lies within the given distance of (x, y).
    bool curveNear (const juce::Image& image, int x, int y, int distance)
    {
        for (int dy = -distance; dy <= distance; ++dy)
            for (int dx = -distance; dx <= distance; ++dx)
                if (isCurveBlue (image.getPixelAt (x + dx, y + dy)))
                    return true;
        return false;
    }

    // Blue pixels below the legend.
    int curvePixels (const juce::Image& image)
    {
        int n = 0;
        for (int y = FrequencyGraphComponent::margin; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += isCurveBlue (image.getPixelAt (x, y)) ? 1 : 0;
        return n;
    }
}

TEST (FrequencyGraph, FrequencyTableHasItsCountOrderAndListedValues)
{
    const auto& table = FrequencyGraphComponent::frequencies();
    ASSERT_EQ (table.size(), 398u);

    for (size_t n = 1; n < table.size(); ++n)
        EXPECT_LT (table[n - 1], table[n]) << "index " << n;

    // Index, value: the ends of each run, the step missing near 12 Hz, and values in between.
    const std::pair<size_t, float> listed[] = {
        { 0, 10.4259f }, { 1, 11.0459f }, { 2, 11.2065f }, { 5, 11.7027f }, { 6, 11.8729f }, { 7, 12.2208f },
        { 180, 148.615f }, { 199, 195.533f }, { 262, 485.649f }, { 263, 499.878f }, { 264, 500.977f },
        { 393, 20790.0f }, { 396, 22671.6f }, { 397, 23999.6f },
    };

    for (auto& [index, value] : listed)
        EXPECT_FLOAT_EQ (table[index], value) << "index " << index;
}

TEST (FrequencyGraph, SumOfKnownFilterSetsMatchesTheBiquadsResponse)
{
    auto notch = unityFilters();
    notch[0] = makeFilter (0, "NOTCH", 1000.0, -6.0, 1.0);

    auto mixed = unityFilters();
    mixed[2] = makeFilter (2, "LPS", 150.0, -4.0, 0.35);
    mixed[7] = makeFilter (7, "HPS", 2000.0, -2.0, 0.35);
    mixed[19] = makeFilter (19, "NOTCH", 5000.0, 2.0, 4.0);

    const struct { const char* name; Filters filters; } sets[] = {
        { "all off", unityFilters() },
        { "notch -6 dB at 1 kHz", notch },
        { "shelves and a peak", mixed },
    };

    const auto& table = FrequencyGraphComponent::frequencies();

    for (auto& set : sets)
    {
        SCOPED_TRACE (set.name);
        const auto points = FrequencyGraphComponent::filterSum (set.filters);
        ASSERT_EQ (points.size(), table.size());

        for (size_t index : { 0u, 60u, 180u, 263u, 264u, 300u, 350u, 397u })
        {
            double expected = 0.0;
            for (auto& f : set.filters)
                expected += expectedLevel (f, table[index]);

            EXPECT_EQ (points[index].frequency, table[index]);
            // Single-precision sine and sum: a few thousandths of a dB.
            EXPECT_NEAR (points[index].level, expected, 0.01) << "at " << table[index] << " Hz";
        }
    }

    // The notch reaches its gain at its centre: the point next to 1 kHz is within a tenth of it.
    const auto notchPoints = FrequencyGraphComponent::filterSum (notch);
    EXPECT_NEAR (notchPoints[264 + 24].level, -6.0f, 0.1f) << notchPoints[264 + 24].frequency;
    EXPECT_NEAR (notchPoints[0].level, 0.0f, 0.01f);
}

TEST (FrequencyGraph, PointsThatAreNoNumbersAreLeftOut)
{
    // Coefficients as a device might report them for a type the program cannot compute.
    const auto raw = [] (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        Filter f = makeFilter (4, "RAW", 1000.0, 0.0, 1.0);
        f.b0 = b0; f.b1 = b1; f.b2 = b2;
        f.a0 = a0; f.a1 = a1; f.a2 = a2;
        return f;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

    const struct { const char* name; Filter filter; size_t points; } cases[] = {
        { "NaN coefficient",    raw (nan, 0, 0, 1, 0, 0), 0 },
        { "infinite numerator", raw (inf, 0, 0, 1, 0, 0), 0 },
        { "zero numerator",     raw (0, 0, 0, 1, 0, 0),   0 },
        { "plain gain of 2",    raw (2, 0, 0, 1, 0, 0),   398 },
    };

    for (auto& c : cases)
    {
        auto filters = unityFilters();
        filters[4] = c.filter;
        const auto points = FrequencyGraphComponent::filterSum (filters);
        EXPECT_EQ (points.size(), c.points) << c.name;
        for (auto& p : points)
            ASSERT_TRUE (std::isfinite (p.level)) << c.name;
    }

    // Drawn, such a device gives the empty plot rather than a broken path.
    auto filters = unityFilters();
    filters[4] = raw (nan, 0, 0, 1, 0, 0);
    DeviceTreeView::Selection selection;
    FrequencyGraphComponent graph (selection);
    graph.setSize (600, 300);
    selection.addToSelection (offlineDevice (filters));
    const auto image = graph.createComponentSnapshot (graph.getLocalBounds());
    EXPECT_TRUE (graph.getSumPoints().empty());
    EXPECT_EQ (curvePixels (image), 0);
}

TEST (FrequencyGraph, PaintShowsTheWhitePlotAndTheCurveAtItsLevel)
{
    DeviceTreeView::Selection selection;
    FrequencyGraphComponent graph (selection);
    graph.setSize (600, 300);

    // Nothing selected: the white plot with its grid and legend, no curve.
    auto image = graph.createComponentSnapshot (graph.getLocalBounds());
    EXPECT_TRUE (graph.getSumPoints().empty());
    const int x300 = (int) graph.frequencyToX (300.0f) + 3, y5 = (int) graph.levelToY (5.0f);
    EXPECT_EQ (image.getPixelAt (x300, y5), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (30, 30), juce::Colours::white);
    // Outside the plot the window background; the legend's blue text at the top right.
    EXPECT_NE (image.getPixelAt (5, 150), juce::Colours::white);
    bool legend = false;
    for (int y = 4; y < 22 && ! legend; ++y)
        for (int x = graph.getWidth() - 80; x < graph.getWidth() - 5 && ! legend; ++x)
            legend = image.getPixelAt (x, y).getBlue() > 150 && image.getPixelAt (x, y).getRed() < 100;
    EXPECT_TRUE (legend);
    EXPECT_EQ (curvePixels (image), 0);

    // A notch of -6 dB at 1 kHz: the curve dips to -6 dB at the 1k line and runs along 0 dB
    // far from it.
    auto filters = unityFilters();
    filters[0] = makeFilter (0, "NOTCH", 1000.0, -6.0, 1.0);
    selection.addToSelection (offlineDevice (filters));
    image = graph.createComponentSnapshot (graph.getLocalBounds());

    ASSERT_EQ (graph.getSumPoints().size(), 398u);
    const int x1k = (int) graph.frequencyToX (1000.0f);
    EXPECT_TRUE (curveNear (image, x1k, (int) graph.levelToY (-6.0f), 2));
    EXPECT_FALSE (curveNear (image, x1k, (int) graph.levelToY (0.0f), 2));
    EXPECT_TRUE (curveNear (image, (int) graph.frequencyToX (15.0f), (int) graph.levelToY (0.0f), 2));
    EXPECT_EQ (image.getPixelAt (x300, y5), juce::Colours::white);
    EXPECT_GT (curvePixels (image), 300);

    // Too small for a plot: nothing breaks.
    graph.setSize (40, 30);
    image = graph.createComponentSnapshot (graph.getLocalBounds());
    EXPECT_EQ (graph.getSumPoints().size(), 398u);
}

// The vertical grid runs from 10 Hz to 20 kHz. The plot ends at 24 kHz, so on a graph of
// ordinary width a 30 kHz line would stand beside it, over the window's background.
TEST (FrequencyGraph, GridLinesStopAt20kHz)
{
    DeviceTreeView::Selection selection;
    FrequencyGraphComponent graph (selection);

    const auto background = graph.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);

    for (int width : { 600, 800 })
    {
        SCOPED_TRACE (width);
        graph.setSize (width, 300);
        const auto image = graph.createComponentSnapshot (graph.getLocalBounds());
        const auto top = FrequencyGraphComponent::margin + 5, bottom = graph.getHeight() - FrequencyGraphComponent::margin - 5;

        // Pixels of the rows inside the plot's height, near x, that are not of the given colour.
        const auto marksNear = [&] (int x, juce::Colour ground)
        {
            int n = 0;
            for (int column = x - 1; column <= x + 1; ++column)
                for (int y = top; y < bottom; ++y)
                    n += image.getPixelAt (column, y) != ground ? 1 : 0;
            return n;
        };

        const int x20k = (int) graph.frequencyToX (20000.0f), x30k = (int) graph.frequencyToX (30000.0f);
        ASSERT_LT (x30k + 1, width);                                     // where its line would show
        ASSERT_GT (x30k - 1, width - FrequencyGraphComponent::margin + 1); // right of the plot's outline
        EXPECT_GT (marksNear (x20k, juce::Colours::white), 50);
        EXPECT_EQ (marksNear (x30k, background), 0);
    }
}
