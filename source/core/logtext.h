#pragma once

#include <juce_core/juce_core.h>

// Text from outside (a device, a datagram, the cloud, a file) on its way into a log line.
namespace LogText
{
    // Control characters (C0, DEL, C1 and the Unicode line and paragraph separators) become '?',
    // so a peer can neither break a line nor forge one; text longer than maxChars is cut and
    // ends in "...".
    juce::String clean (const juce::String& outsideText, int maxChars = 200);
}
