/*
 * Turns one SAP datagram into an Announcement. parseAnnouncement first checks the fixed header and
 * the header's own lengths against the byte count. It then reads the flags, the message id hash
 * and the origin address, and takes the optional payload type and the SDP text. parseSdp splits
 * that text into its s=, v=, o=, c= and a= fields. Every text byte goes through packetText, so
 * invalid UTF-8 still gives a usable String, and the helpers never read at or past the size they
 * are given.
 */
#include "services/sappacket.h"
#include "services/packettext.h"

#include <cstring>

namespace sap
{
    namespace
    {
        constexpr size_t fixedHeaderSize = 4;  // flags, authentication length, message id hash
        constexpr uint8_t flagIpv6 = 0x10, flagDeletion = 0x04, flagEncrypted = 0x02, flagCompressed = 0x01;

        // The bytes from `from` up to the first zero byte or `size`.
        size_t lengthToZero (const uint8_t* data, size_t from, size_t size)
        {
            // Returns 0 when `from` already sits on a zero byte or equals size; e.g. bytes "ab\0c"
            // from 0 give 2.
            size_t end = from;
            while (end < size && data[end] != 0)
                ++end;
            return end - from;
        }

        juce::String addressText (const uint8_t* p, bool ipv6)
        {
            // p must hold 4 bytes here or 16 below; the caller's headerSize check guarantees that
            // before this is reached.
            if (! ipv6)
                return juce::String (p[0]) + "." + juce::String (p[1]) + "." + juce::String (p[2]) + "." + juce::String (p[3]);

            juce::StringArray groups;
            // Each group is plain lowercase hex without leading zeros or "::" compression, e.g.
            // bytes 0x00 0x0a give "a".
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
            // A line shorter than two characters gives an empty rest and matches none of the
            // prefixes below.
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

        // Example: IPv4 with one authentication word needs 4 + 4 + 4 = 12 bytes, so an 11-byte
        // datagram returns with complete still false.
        if (size < headerSize)
            return a;

        a.complete = true;
        a.deletion = (flags & flagDeletion) != 0;
        // A compressed payload is treated like an encrypted one, so neither is read as text.
        a.encrypted = (flags & (flagEncrypted | flagCompressed)) != 0;
        // The hash is stored big-endian in bytes 2 and 3.
        a.messageIdHash = (data[2] << 8) | data[3];
        a.originAddress = addressText (data + fixedHeaderSize, ipv6);

        if (a.encrypted)
            return a;

        size_t cursor = headerSize;

        // The payload type may be left out; the SDP text then starts right here with "v=0".
        static const char sdpStart[] = "v=0";
        // The size check runs first so memcmp never reads past the datagram; cursor never exceeds
        // size here because size >= headerSize.
        const bool typeLeftOut = size - cursor >= 3 && std::memcmp (data + cursor, sdpStart, 3) == 0;

        if (! typeLeftOut)
        {
            const auto typeLength = lengthToZero (data, cursor, size);
            a.payloadType = packetText (data + cursor, typeLength);
            cursor += typeLength;

            // Example: a type "application/sdp" that runs to the end without a zero leaves cursor
            // equal to size.
            if (cursor >= size) // no zero byte: there is no SDP text
                return a;

            // Steps over the zero byte that ends the type; cursor may now equal size, which gives
            // empty SDP text below.
            ++cursor;
        }

        a.sdpText = packetText (data + cursor, lengthToZero (data, cursor, size));
        a.description = parseSdp (a.sdpText);
        return a;
    }
}
