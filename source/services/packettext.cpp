#include "services/packettext.h"

#include "core/jsonutil.h"

#include <cstring>
#include <vector>

juce::String packetText (const uint8_t* p, size_t length)
{
    // The text ends at a zero byte, as it would in a juce::String.
    if (length > 0)
        if (const auto* zero = std::memchr (p, 0, length))
            length = (size_t) (static_cast<const uint8_t*> (zero) - p);

    if (JsonUtil::isValidUtf8 (p, length))
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (p), (int) length);

    // Not UTF-8: one character per byte, so no byte can break JUCE's text functions.
    return latin1Text (p, length);
}

juce::String latin1Text (const uint8_t* p, size_t length)
{
    std::vector<juce::juce_wchar> chars;
    chars.reserve (length + 1);

    for (size_t n = 0; n < length && p[n] != 0; ++n)
        chars.push_back ((juce::juce_wchar) p[n]);

    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}
