#pragma once

#include <juce_core/juce_core.h>

class Loudspeaker;

// What a click did not achieve, as the window that started it shows it: one line per device
// and failure, "<host name> (<address>): <failure>". The device has put the same failure in its
// events.
namespace actionReport
{
    juce::String line (const Loudspeaker& device, const juce::String& failure);
}
