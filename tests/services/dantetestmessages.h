#pragma once

// Builds Dante monitoring messages for the tests, byte by byte: a header from a device of the
// vendor, and a body of a message type.

#include <cstdint>
#include <cstring>
#include <vector>

namespace dantetest
{
    using Bytes = std::vector<uint8_t>;

    constexpr uint64_t sourceId = 0x0102030405060708ull;
    constexpr uint16_t sourceProcess = 77;

    inline Bytes head (uint16_t marker = 0xFFFF, uint16_t totalLength = 32, const char* vendor = "Audinate",
                       uint64_t deviceId = sourceId, uint16_t processId = sourceProcess)
    {
        Bytes h (24, 0);
        h[0] = (uint8_t) (marker >> 8);      h[1] = (uint8_t) marker;
        h[2] = (uint8_t) (totalLength >> 8); h[3] = (uint8_t) totalLength;
        h[6] = (uint8_t) (processId >> 8);   h[7] = (uint8_t) processId;
        for (int i = 0; i < 8; ++i)
            h[(size_t) (8 + i)] = (uint8_t) (deviceId >> (56 - 8 * i));
        std::memcpy (h.data() + 16, vendor, 8);
        return h;
    }

    inline Bytes body (uint16_t type, size_t size = 8)
    {
        Bytes b (size, 0);
        if (size >= 4)
        {
            b[2] = (uint8_t) (type >> 8);
            b[3] = (uint8_t) type;
        }
        return b;
    }
}
