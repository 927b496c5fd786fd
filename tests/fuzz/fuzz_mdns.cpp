// libFuzzer target: the multicast DNS datagram parser, on bytes from anywhere. The sanitizers
// catch any read outside the datagram; the checks below catch runaway names.

#include "services/mdnspacket.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // An exact-size copy, so that a read one byte past the end is caught.
    std::vector<uint8_t> packet (data, data + size);
    const auto* bytes = packet.empty() ? nullptr : packet.data();

    const auto parsed = mdns::parsePacket (bytes, packet.size(), "10.0.0.1");

    // A name is at most 255 wire bytes plus the dots of at most eleven pointer levels.
    if (parsed.record.name.getNumBytesAsUTF8() > 2 * mdns::maxNameBytes)
        std::abort();
    if (parsed.isQuery && (parsed.record.port != 0 || parsed.record.name.isNotEmpty()))
        std::abort();

    // Names starting anywhere in the datagram.
    for (size_t start = 0; start < packet.size() && start < 64; ++start)
    {
        size_t cursor = start;
        juce::String name;
        if (mdns::readName (bytes, packet.size(), cursor, name) && (cursor <= start || cursor > packet.size()))
            std::abort();
    }

    return 0;
}
