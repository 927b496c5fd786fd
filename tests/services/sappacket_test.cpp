// The stream announcement reader on its own: header shapes against what is read, SDP lines,
// and every datagram cut short at every length.

#include <gtest/gtest.h>

#include "services/sappacket.h"

#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<uint8_t>;

    const std::string sdpText = "v=0\r\no=- 7 3 IN IP4 10.0.0.5\r\ns=Stage left\r\nc=IN IP4 239.69.1.2/32\r\n"
                                "t=0 0\r\nm=audio 5004 RTP/AVP 98\r\na=rtpmap:98 L24/48000/2\r\na=ptime:1\r\n";

    // Each value is truncated to its low byte.
    Bytes bytes (std::initializer_list<int> values)
    {
        Bytes b;
        for (auto v : values)
            b.push_back ((uint8_t) v);
        return b;
    }

    // Appends every byte of the string, embedded zero bytes included.
    Bytes operator+ (Bytes a, const std::string& text)
    {
        a.insert (a.end(), text.begin(), text.end());
        return a;
    }

    // Copied into a buffer of exactly its size, so that ASan sees any read past the end.
    sap::Announcement parse (const Bytes& b)
    {
        std::vector<uint8_t> exact (b.begin(), b.end());
        // An empty buffer is passed as nullptr with size 0, which the "empty" case relies on.
        return sap::parseAnnouncement (exact.empty() ? nullptr : exact.data(), exact.size());
    }

    const Bytes ipv4Header = bytes ({ 0x20, 0, 0x12, 0x34, 10, 0, 0, 5 });
    // Sixteen bytes, so the terminating zero is part of the string and is not cut off by the
    // literal.
    const std::string sdpType ("application/sdp\0", 16);
}

TEST (SapPacket, HeadersAndPayloadsAgainstWhatIsRead)
{
    // The 16-byte origin must come back as eight uncompressed groups, "fd00:0:0:0:0:0:0:9".
    Bytes ipv6Header = bytes ({ 0x30, 0, 0, 1, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 });
    // The second byte, 2, counts 32-bit words, so the 8 bytes 1 to 8 are skipped before the
    // payload type.
    Bytes authHeader = bytes ({ 0x20, 2, 0, 2, 10, 0, 0, 6, 1, 2, 3, 4, 5, 6, 7, 8 });

    struct Case
    {
        const char* label;
        Bytes data;
        bool complete, deletion;
        const char* origin;
        const char* payloadType;
        const char* sessionName;
        int attributes;
    };

    // When the payload type's zero byte is missing, the type is still taken; the zero byte inside
    // the SDP ends it before "s=B"; and a header claiming 255 words of authentication marks the
    // whole datagram incomplete, leaving every field empty.
    const Case cases[] = {
        { "IPv4 announcement", ipv4Header + sdpType + sdpText, true, false, "10.0.0.5", "application/sdp", "Stage left", 2 },
        { "deletion", bytes ({ 0x24, 0, 0x12, 0x34, 10, 0, 0, 5 }) + sdpType + "o=- 7 3 IN IP4 10.0.0.5\r\n",
          true, true, "10.0.0.5", "application/sdp", "", 0 },
        { "IPv6 origin", ipv6Header + sdpType + sdpText, true, false, "fd00:0:0:0:0:0:0:9", "application/sdp", "Stage left", 2 },
        { "authentication data skipped", authHeader + sdpType + sdpText, true, false, "10.0.0.6", "application/sdp", "Stage left", 2 },
        { "no payload type", ipv4Header + sdpText, true, false, "10.0.0.5", "", "Stage left", 2 },
        { "SDP ends at its zero byte", ipv4Header + sdpType + std::string ("v=0\ns=A\0s=B\n", 12), true, false, "10.0.0.5", "application/sdp", "A", 0 },
        { "exactly the header", ipv4Header, true, false, "10.0.0.5", "", "", 0 },
        { "payload type without its zero byte", ipv4Header + "application/sdp", true, false, "10.0.0.5", "application/sdp", "", 0 },
        { "encrypted payload not read", bytes ({ 0x22, 0, 0, 1, 10, 0, 0, 5 }) + sdpType + sdpText, true, false, "10.0.0.5", "", "", 0 },
        { "header cut short", bytes ({ 0x20, 0, 0x12, 0x34, 10 }), false, false, "", "", "", 0 },
        { "IPv6 origin cut short", bytes ({ 0x30, 0, 0, 1, 0xfd, 0, 0, 0, 0, 0 }), false, false, "", "", "", 0 },
        { "authentication past the end", bytes ({ 0x20, 255, 0, 1, 10, 0, 0, 5 }) + sdpType + sdpText, false, false, "", "", "", 0 },
        { "empty", {}, false, false, "", "", "", 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto a = parse (c.data);
        EXPECT_EQ (a.complete, c.complete);
        EXPECT_EQ (a.deletion, c.deletion);
        EXPECT_EQ (a.originAddress, juce::String (c.origin));
        EXPECT_EQ (a.payloadType, juce::String (c.payloadType));
        EXPECT_EQ (a.description.sessionName, juce::String (c.sessionName));
        EXPECT_EQ (a.description.attributes.size(), c.attributes);
    }

    // The hash is read big-endian from the third and fourth bytes, and sdpText is the whole
    // payload after the type.
    const auto full = parse (ipv4Header + sdpType + sdpText);
    EXPECT_EQ (full.messageIdHash, 0x1234);
    EXPECT_EQ (full.sdpText, juce::String (sdpText));
    EXPECT_EQ (full.description.origin, "- 7 3 IN IP4 10.0.0.5");
    EXPECT_EQ (full.description.version, "0");
    EXPECT_EQ (full.description.connection, "IN IP4 239.69.1.2/32");
    EXPECT_EQ (full.description.attributes, juce::StringArray ({ "rtpmap:98 L24/48000/2", "ptime:1" }));
}

TEST (SapPacket, SdpLines)
{
    // Every "a=" kept in order; a later line of a kind replaces the earlier; line ends of any kind.
    for (auto* eol : { "\r\n", "\n", "\r" })
    {
        const juce::String e (eol);
        const auto d = sap::parseSdp ("v=0" + e + "s=First" + e + "a=one" + e + "i=info" + e + "s=Second" + e
                                      + "a=two" + e + "c=IN IP4 1.2.3.4" + e + "a=" + e);
        // The later s= line replaces the earlier one, so "First" is lost.
        EXPECT_EQ (d.sessionName, "Second");
        EXPECT_EQ (d.connection, "IN IP4 1.2.3.4");
        // A bare "a=" still adds an empty attribute, giving three entries.
        EXPECT_EQ (d.attributes, juce::StringArray ({ "one", "two", "" }));
    }

    // None of "x=1", "s" or "=s" starts with "s=", so no session name is set.
    EXPECT_EQ (sap::parseSdp ("x=1\ns\n=s\n").sessionName, "");
}

TEST (SapPacket, TextThatIsNotUtf8IsTakenBytewise)
{
    // The lone byte 0xfc is not valid UTF-8, so it is taken as the character U+00FC, which is
    // encoded back as c3 bc.
    const auto a = parse (ipv4Header + sdpType + std::string ("s=B\xfchne\r\n"));
    EXPECT_EQ (a.description.sessionName, juce::String (juce::CharPointer_UTF8 ("B\xc3\xbchne")));

    // Valid UTF-8 is kept as it is, not encoded a second time.
    const auto utf8 = parse (ipv4Header + sdpType + std::string ("s=B\xc3\xbchne\r\n"));
    EXPECT_EQ (utf8.description.sessionName, juce::String (juce::CharPointer_UTF8 ("B\xc3\xbchne")));
}

TEST (SapPacket, CutShortAtEveryLengthStaysWithinTheBytes)
{
    // The second datagram has an IPv6 origin and one authentication word, the bytes 1, 2, 3 and 4.
    const Bytes whole[] = {
        ipv4Header + sdpType + sdpText,
        bytes ({ 0x30, 1, 0, 1, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 1, 2, 3, 4 }) + sdpType + sdpText,
    };

    for (auto& w : whole)
    {
        // Every prefix from empty to whole, each parsed from an exactly sized copy.
        for (size_t n = 0; n <= w.size(); ++n)
        {
            const auto a = parse (Bytes (w.begin(), w.begin() + (std::ptrdiff_t) n));
            // The text read can never hold more bytes than were given.
            EXPECT_LE ((size_t) a.sdpText.getNumBytesAsUTF8(), n);
            if (n == w.size())
            {
                EXPECT_EQ (a.description.sessionName, "Stage left");
            }
        }
    }
}
