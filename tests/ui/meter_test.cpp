// The level bar, by the pixels of a snapshot: -80 dB and below empty, 0 dB full, linear
// between, over 0 dB clipped at the edge.

#include <gtest/gtest.h>

#include "ui/metercomponent.h"

namespace
{
    const juce::Colour green (0xff008000);
    const juce::Colour empty (0xff495359);
    const juce::Colour frame (0xff8e989b);

    juce::Image snapshot (float level, int width = 600, int height = 20)
    {
        MeterComponent meter;
        meter.setSize (width, height);
        meter.setLevel (level);
        return meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
    }

    // The number of green pixels along the middle line.
    int greenRun (const juce::Image& image)
    {
        int n = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt (x, image.getHeight() / 2) == green ? 1 : 0;
        return n;
    }
}

TEST (Meter, BarWidthFollowsTheLevel)
{
    const auto silent = snapshot (-199.0f);
    EXPECT_EQ (greenRun (silent), 0);
    EXPECT_EQ (silent.getPixelAt (300, 10), empty);
    EXPECT_EQ (silent.getPixelAt (0, 10), frame);
    EXPECT_EQ (silent.getPixelAt (599, 10), frame);
    EXPECT_EQ (silent.getPixelAt (300, 0), frame);

    EXPECT_EQ (greenRun (snapshot (-80.0f)), 0);
    EXPECT_EQ (greenRun (snapshot (-80.5f)), 0);

    // -40 dB: half the width. The bar starts at x = 1 and has its own 1-pixel outline, so
    // the green runs from x = 2 to 299.
    const auto half = snapshot (-40.0f);
    EXPECT_EQ (half.getPixelAt (2, 10), green);
    EXPECT_EQ (half.getPixelAt (299, 10), green);
    EXPECT_EQ (half.getPixelAt (300, 10), frame);
    EXPECT_EQ (half.getPixelAt (301, 10), empty);
    EXPECT_EQ (half.getPixelAt (450, 10), empty);
    EXPECT_EQ (greenRun (half), 298);

    const auto quarter = snapshot (-60.0f);
    EXPECT_EQ (greenRun (quarter), 148);

    const auto full = snapshot (0.0f);
    EXPECT_EQ (full.getPixelAt (2, 10), green);
    EXPECT_EQ (full.getPixelAt (599, 10), green);
    EXPECT_EQ (greenRun (full), 598);

    // Above 0 dB the bar runs past the edge; the component clips it.
    const auto over = snapshot (12.0f);
    EXPECT_EQ (over.getPixelAt (599, 10), green);
    EXPECT_EQ (greenRun (over), 598);

    // The rows' small meters.
    const auto small = snapshot (-20.0f, 60, 10);
    EXPECT_EQ (greenRun (small), 43); // bar 45 wide from x = 1, outline inside
}
