/*
 * Reads firmware version texts into three numbers and orders two texts by them, parsing both sides
 * afresh on each compare.
 */
#include "core/firmwareversion.h"

#include <cstdlib>
#include <tuple>

FirmwareVersion FirmwareVersion::parse (const juce::String& text)
{
    // Without the prefix and the suffix; what is missing reads as 0, so "1" is 0.0.1.
    auto rest = text.substring (text.indexOf ("-") + 1);
    if (rest.contains ("-"))
        rest = rest.substring (0, rest.indexOf ("-"));

    // Each call reads the digits before the next dot and consumes them with the dot; with no dot
    // left, indexOf gives -1, so it returns 0 and rest stays whole for patch. Example:
    // "v-1.2.3-rc" reads 1, 2, 3.
    auto nextNumber = [&rest]
    {
        const auto dot = rest.indexOf (".");
        const auto n = dot > 0 ? std::atoi (rest.substring (0, dot).toRawUTF8()) : 0;
        rest = rest.substring (dot + 1);
        return n;
    };

    FirmwareVersion v;
    v.major = nextNumber();
    v.minor = nextNumber();
    v.patch = std::atoi (rest.toRawUTF8());
    return v;
}

int FirmwareVersion::compare (const juce::String& a, const juce::String& b)
{
    const auto x = parse (a);
    const auto y = parse (b);

    // Tuples compare field by field, so 2.0.0 is newer than 1.9.9.
    const auto ordered = [] (const FirmwareVersion& v) { return std::make_tuple (v.major, v.minor, v.patch); };

    if (ordered (y) > ordered (x)) return 1;
    if (ordered (y) < ordered (x)) return -1;
    return 0;
}
