/*
 * Copies outside text code point by code point, turning control characters into '?' and cutting it
 * at maxChars.
 */
#include "logtext.h"

juce::String LogText::clean (const juce::String& outsideText, int maxChars)
{
    juce::String result;
    // Reserves four UTF-8 bytes per kept character plus room for the cut mark, or just the input's
    // size when that is smaller.
    result.preallocateBytes ((size_t) juce::jmin (outsideText.getNumBytesAsUTF8(), (size_t) maxChars * 4 + 4));

    int count = 0;
    for (auto p = outsideText.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (count == maxChars)
            return result + "...";

        const auto c = *p;
        const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029;
        result += control ? juce::juce_wchar ('?') : c;
        ++count;
    }

    return result;
}
