#pragma once

#include <cstddef>
#include <cstdint>

// The monitoring messages that the audio network's local monitoring service relays from the
// devices: a 24-byte head and a body, multi-byte values in network byte order. A pure function
// of the bytes it is handed: it reads only within the sizes given, never within a length that
// the message claims for itself, so it can be tested and fuzzed on its own.
//
// Head: 0 marker (0xFFFF), 2 total length including the head, 4 reserved, 6 source process id,
// 8 source device id, 16 vendor id (eight characters). Body: 2 message type.
namespace danteMonitoring
{
    constexpr size_t headSize = 24;
    constexpr size_t minBodySize = 8;
    constexpr uint16_t validMarker = 0xFFFF;

    // Message types the resolver acts on.
    constexpr uint16_t typeRxChannelsChanged = 258;
    constexpr uint16_t typeRxError = 272;

    struct Message
    {
        bool valid = false;    // a whole message of the expected vendor
        uint16_t type = 0;
        uint16_t processId = 0;
        uint64_t deviceId = 0;
    };

    // Valid when the head is at least headSize bytes, the marker is validMarker, the vendor id
    // is the expected one, and both the body handed over and the body the head announces are
    // at least minBodySize bytes. Null pointers are allowed with a size of 0.
    Message parse (const uint8_t* head, size_t headBytes, const uint8_t* body, size_t bodyBytes);

    // The vendor id of valid messages, as its eight bytes.
    extern const char vendorId[8];
}
