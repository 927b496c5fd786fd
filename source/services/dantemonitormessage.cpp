#include "services/dantemonitormessage.h"

#include <cstring>

namespace danteMonitoring
{
    const char vendorId[8] = { 'A', 'u', 'd', 'i', 'n', 'a', 't', 'e' };

    namespace
    {
        uint16_t read16 (const uint8_t* p) { return (uint16_t) ((p[0] << 8) | p[1]); }

        uint64_t read64 (const uint8_t* p)
        {
            uint64_t value = 0;
            for (int i = 0; i < 8; ++i)
                value = (value << 8) | p[i];
            return value;
        }
    }

    Message parse (const uint8_t* head, size_t headBytes, const uint8_t* body, size_t bodyBytes)
    {
        Message message;

        if (head == nullptr || headBytes < headSize || body == nullptr || bodyBytes < minBodySize)
            return message;

        if (read16 (head) != validMarker || std::memcmp (head + 16, vendorId, sizeof (vendorId)) != 0)
            return message;

        // The length the message claims must cover a whole body as well; it is never used to
        // read, only what was handed over is.
        const size_t claimedLength = read16 (head + 2);
        if (claimedLength < headSize + minBodySize)
            return message;

        message.valid = true;
        message.processId = read16 (head + 6);
        message.deviceId = read64 (head + 8);
        message.type = read16 (body + 2);
        return message;
    }
}
