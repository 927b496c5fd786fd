// libFuzzer target: the stream announcement reader, on bytes from anywhere. The sanitizers catch
// any read outside the datagram; the checks below catch text that did not come from it.

#include "services/sappacket.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // An exact-size copy, so that a read one byte past the end is caught.
    std::vector<uint8_t> packet (data, data + size);
    const auto a = sap::parseAnnouncement (packet.empty() ? nullptr : packet.data(), packet.size());

    // Each character comes from at most one byte, and a bytewise character takes at most two in UTF-8.
    if (a.sdpText.length() + a.payloadType.length() > (int) size)
        std::abort();
    if (! a.complete && (a.sdpText.isNotEmpty() || a.originAddress.isNotEmpty()))
        std::abort();
    if (a.description.attributes.size() > (int) size / 2 + 1)
        std::abort();

    return 0;
}
