#pragma once

#include "core/discoveryrecord.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// The multicast DNS datagrams that discovery writes and reads. Pure functions of their
// bytes: no sockets, no threads, no application state, so they can be tested and fuzzed
// on their own.
namespace mdns
{
    constexpr const char* groupAddress = "224.0.0.251";
    constexpr int port = 5353;

    // Longest name accepted, in wire bytes (labels with their length bytes), across every
    // compression pointer that was followed. Longer names are malformed.
    constexpr int maxNameBytes = 255;
    // Compression pointers followed at most; the part of a name beyond is empty.
    constexpr int maxPointerDepth = 10;

    // The query for our three service types (PTR, class ANY, no compression).
    juce::MemoryBlock makeQuery();

    // The fixed answer to another application's query for "dodiro_app". Its bytes are what
    // peers of this application have always received, oddities included.
    juce::MemoryBlock makeAppAnnouncement();

    struct ParsedPacket
    {
        bool isQuery = false;    // QDCOUNT != 0: its answers are never read
        bool asksForApp = false; // a question's name contains "dodiro_app"
        bool complete = true;    // false when the bytes ended early or a part was malformed
        DiscoveryRecord record;  // ip starts as the sender's address
    };

    // Reads one datagram. Everything is bounds-checked against `size`: a record that does
    // not fit (or whose owner name is malformed) ends the parsing, and the fields set by the
    // records before it stay. A record whose own data is malformed (an A record shorter than
    // four bytes, an unreadable PTR target, ...) sets nothing and parsing goes on.
    ParsedPacket parsePacket (const uint8_t* data, size_t size, const juce::String& senderIp);

    // One name at cursor, joined by dots, following compression pointers. False (cursor
    // unchanged) when it runs past the end or exceeds maxNameBytes.
    bool readName (const uint8_t* data, size_t size, size_t& cursor, juce::String& name);

    // Longest label a name may hold, in bytes; a longer length byte would read as a pointer.
    constexpr int maxLabelBytes = 63;

    // Writes one label (its length byte, then its UTF-8 bytes) at position; the position after
    // it, or -1 (nothing written) when the label is empty, longer than maxLabelBytes or does not
    // fit in the buffer.
    int writeLabel (uint8_t* buffer, size_t bufferSize, size_t position, const juce::String& label);

    // One question at cursor: its name, then QTYPE and QCLASS, which are skipped. False
    // (cursor unchanged) when the name is malformed or the four bytes are missing.
    bool readQuestion (const uint8_t* data, size_t size, size_t& cursor, juce::String& name);
}
