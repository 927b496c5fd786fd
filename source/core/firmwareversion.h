#pragma once

#include <juce_core/juce_core.h>

// A firmware version as devices and the cloud name it, "[prefix-]major.minor.patch[-suffix]":
// the firmware service compares offers with what a device runs, and the loudspeaker skips an
// upload of the version the device already runs.
struct FirmwareVersion
{
    int major = 0, minor = 0, patch = 0;

    // Missing numbers read as 0.
    static FirmwareVersion parse (const juce::String& text);
    // 1 when b is newer than a, -1 when it is older, 0 when both name the same numbers; the
    // numbers compare in order (major, then minor, then patch).
    static int compare (const juce::String& a, const juce::String& b);
};
