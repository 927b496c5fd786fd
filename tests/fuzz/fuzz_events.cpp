// libFuzzer target: the event datagram parser, on any bytes a host may send to the event port.
// The input becomes text the way the receiver makes it (each byte one Latin-1 character, cut
// at the first zero byte and at 1000 bytes); the sanitizers catch what the parser must never
// do, the checks below what it must never leave behind.

#include "fuzzsupport.h"
#include "services/multicastreceiver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    constexpr size_t maxBytes = 1000;
    const auto text = MulticastReceiver::latin1Text (data, (int) std::min (size, maxBytes), (int) maxBytes);

    auto& l = fuzzsupport::sharedLoudspeaker();
    const auto logBefore = l.getEventLog().size();
    const bool applied = l.parseEventMessage (text);

    // A rejected message changes nothing; the event log stays bounded either way.
    if (! applied && l.getEventLog().size() != logBefore)
        std::abort();
    if (l.getEventLog().size() > 1000)
        std::abort();

    // Whatever was stored reads back.
    const auto status = l.getStatus();
    if (status.powerState != PowerState::none && status.powerState != PowerState::sleep && status.powerState != PowerState::standby)
        std::abort();

    return 0;
}
