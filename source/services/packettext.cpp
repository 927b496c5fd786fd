#include "services/packettext.h"

#include <vector>

namespace
{
    // Strict UTF-8 to code points; false on anything else.
    bool decodeUtf8 (const uint8_t* p, size_t length, std::vector<juce::juce_wchar>& out)
    {
        for (size_t i = 0; i < length;)
        {
            const uint32_t b = p[i];
            size_t extra = 0;
            uint32_t cp = 0, min = 0;

            if (b < 0x80)                { cp = b; }
            else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; min = 0x80; }
            else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; min = 0x800; }
            else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; min = 0x10000; }
            else                         { return false; }

            if (extra > length - i - 1)
                return false;

            for (size_t k = 1; k <= extra; ++k)
            {
                if ((p[i + k] & 0xC0) != 0x80)
                    return false;
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }

            if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;

            out.push_back ((juce::juce_wchar) cp);
            i += 1 + extra;
        }

        return true;
    }
}

juce::String packetText (const uint8_t* p, size_t length)
{
    std::vector<juce::juce_wchar> chars;
    chars.reserve (length + 1);

    if (! decodeUtf8 (p, length, chars))
    {
        chars.clear();
        for (size_t i = 0; i < length; ++i)
            chars.push_back ((juce::juce_wchar) p[i]);
    }

    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}
