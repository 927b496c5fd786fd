// libFuzzer target: the monitoring-message parser of the Dante-device resolver. The first byte
// chooses where the head ends and the body begins; both are exact-size copies, so the sanitizers
// catch any read past either. The checks below catch a message accepted against its own rules.

#include "services/dantemonitormessage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const size_t rest = size - 1;
    const size_t headBytes = data[0] % 48 < rest ? data[0] % 48 : rest;
    std::vector<uint8_t> head (data + 1, data + 1 + headBytes);
    std::vector<uint8_t> body (data + 1 + headBytes, data + size);

    const auto message = danteMonitoring::parse (head.empty() ? nullptr : head.data(), head.size(),
                                                 body.empty() ? nullptr : body.data(), body.size());

    if (message.valid)
    {
        if (head.size() < danteMonitoring::headSize || body.size() < danteMonitoring::minBodySize)
            std::abort();
        if (head[0] != 0xFF || head[1] != 0xFF || std::memcmp (head.data() + 16, danteMonitoring::vendorId, 8) != 0)
            std::abort();
        if (message.type != ((body[2] << 8) | body[3]))
            std::abort();
    }

    return 0;
}
