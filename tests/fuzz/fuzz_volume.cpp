// libFuzzer target: the zone volume message reader, on any bytes a host may send to the control
// group. The input becomes text the way the receiver makes it (each byte one Latin-1
// character, cut at the first zero byte and at 1000 bytes); a level in a message it accepts
// must be finite, and a refused one must say why.

#include "services/volumeservice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    constexpr size_t maxBytes = VolumeService::bufferSize;
    const auto text = MulticastReceiver::latin1Text (data, (int) std::min (size, maxBytes), (int) maxBytes);

    VolumeService::Refusal refusal = VolumeService::Refusal::none;
    const auto message = VolumeService::parse (text, refusal);

    if (message.has_value() != (refusal == VolumeService::Refusal::none))
        std::abort();
    if (message.has_value() && message->level.has_value() && ! std::isfinite (*message->level))
        std::abort();

    return 0;
}
