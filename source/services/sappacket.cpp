#include "services/sappacket.h"

#include <cstring>
#include <vector>

namespace sap
{
    namespace
    {
        constexpr size_t fixedHeaderSize = 4;  // flags, authentication length, message id hash
        constexpr uint8_t flagIpv6 = 0x10, flagDeletion = 0x04, flagEncrypted = 0x02, flagCompressed = 0x01;

        // Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF); otherwise one
        // character per byte, so any bytes give a String whose length is right.
        juce::String textOf (const uint8_t* p, size_t length)
        {
            std::vector<juce::juce_wchar> chars;
            chars.reserve (length + 1);

            for (size_t i = 0; i < length;)
            {
                const uint32_t b = p[i];
                size_t extra = 0;
                uint32_t cp = 0, min = 0;

                if (b < 0x80)                { cp = b; }
                else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; min = 0x80; }
                else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; min = 0x800; }
                else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; min = 0x10000; }
                else                         { chars.clear(); break; }

                bool ok = extra <= length - i - 1;
                for (size_t k = 1; ok && k <= extra; ++k)
                {
                    ok = (p[i + k] & 0xC0) == 0x80;
                    cp = (cp << 6) | (p[i + k] & 0x3F);
                }

                if (! ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                {
                    chars.clear();
                    break;
                }

                chars.push_back ((juce::juce_wchar) cp);
                i += 1 + extra;
            }

            if (chars.empty() && length > 0)
                for (size_t i = 0; i < length; ++i)
                    chars.push_back ((juce::juce_wchar) p[i]);

            chars.push_back (0);
            return juce::String (juce::CharPointer_UTF32 (chars.data()));
        }

        // The bytes from `from` up to the first zero byte or `size`.
        size_t lengthToZero (const uint8_t* data, size_t from, size_t size)
        {
            size_t end = from;
            while (end < size && data[end] != 0)
                ++end;
            return end - from;
        }

        juce::String addressText (const uint8_t* p, bool ipv6)
        {
            if (! ipv6)
                return juce::String (p[0]) + "." + juce::String (p[1]) + "." + juce::String (p[2]) + "." + juce::String (p[3]);

            juce::StringArray groups;
            for (int i = 0; i < 16; i += 2)
                groups.add (juce::String::toHexString ((p[i] << 8) | p[i + 1]));
            return groups.joinIntoString (":");
        }
    }

    SdpDescription parseSdp (const juce::String& text)
    {
        SdpDescription d;
        juce::StringArray lines;
        lines.addLines (text);

        for (auto& line : lines)
        {
            const auto rest = line.substring (2);

            if (line.startsWith ("s="))      d.sessionName = rest;
            else if (line.startsWith ("v=")) d.version = rest;
            else if (line.startsWith ("o=")) d.origin = rest;
            else if (line.startsWith ("c=")) d.connection = rest;
            else if (line.startsWith ("a=")) d.attributes.add (rest);
        }

        return d;
    }

    Announcement parseAnnouncement (const uint8_t* data, size_t size)
    {
        Announcement a;

        if (data == nullptr || size < fixedHeaderSize)
            return a;

        const uint8_t flags = data[0];
        const bool ipv6 = (flags & flagIpv6) != 0;
        const size_t originSize = ipv6 ? 16 : 4;
        // The authentication data is counted in 32-bit words.
        const size_t headerSize = fixedHeaderSize + originSize + (size_t) data[1] * 4;

        if (size < headerSize)
            return a;

        a.complete = true;
        a.deletion = (flags & flagDeletion) != 0;
        a.encrypted = (flags & (flagEncrypted | flagCompressed)) != 0;
        a.messageIdHash = (data[2] << 8) | data[3];
        a.originAddress = addressText (data + fixedHeaderSize, ipv6);

        if (a.encrypted)
            return a;

        size_t cursor = headerSize;

        // The payload type may be left out; the SDP text then starts right here with "v=0".
        static const char sdpStart[] = "v=0";
        const bool typeLeftOut = size - cursor >= 3 && std::memcmp (data + cursor, sdpStart, 3) == 0;

        if (! typeLeftOut)
        {
            const auto typeLength = lengthToZero (data, cursor, size);
            a.payloadType = textOf (data + cursor, typeLength);
            cursor += typeLength;

            if (cursor >= size) // no zero byte: there is no SDP text
                return a;

            ++cursor;
        }

        a.sdpText = textOf (data + cursor, lengthToZero (data, cursor, size));
        a.description = parseSdp (a.sdpText);
        return a;
    }
}
