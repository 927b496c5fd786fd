#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// Stream announcements (SAP datagrams carrying SDP text). Pure functions of their bytes: no
// sockets, no threads, no application state, so they can be tested and fuzzed on their own.
namespace sap
{
    constexpr const char* groupAddress = "239.255.255.255";
    constexpr int port = 9875;

    // The parsed SDP text. A later line of the same kind replaces an earlier one; every "a="
    // line is kept, in order; other lines are ignored; missing fields stay empty.
    struct SdpDescription
    {
        juce::String sessionName;   // "s="
        juce::String origin;        // "o="
        juce::String version;       // "v="
        juce::String connection;    // "c="
        juce::StringArray attributes; // "a=", each line
    };

    // One announcement.
    struct Announcement
    {
        bool complete = false;       // false: the header did not fit in the bytes; nothing else is set
        bool deletion = false;       // the header's "T" flag: the announced session ends
        bool encrypted = false;      // "E" or "C" flag: the payload is not plain text and is not read
        juce::String originAddress;  // the header's originating source, IPv4 or IPv6
        int messageIdHash = 0;
        juce::String payloadType;    // e.g. "application/sdp"; empty when the sender left it out
        juce::String sdpText;        // as received (bytes that are not UTF-8 taken one per character)
        SdpDescription description;
    };

    // Reads one datagram. Every read is bounded by `size`: the header is taken with its own
    // lengths (IPv6 origin, authentication data); the payload type, when present, ends at its
    // zero byte and the SDP text at the next zero byte or the end of the bytes.
    Announcement parseAnnouncement (const uint8_t* data, size_t size);

    // Splits the text at "\r\n", "\n" or "\r" and reads the s=, o=, v=, c= and a= lines.
    SdpDescription parseSdp (const juce::String& text);
}
