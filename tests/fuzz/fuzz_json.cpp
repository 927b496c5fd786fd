// libFuzzer target: the JSON reader that every device reply, cloud answer and file goes
// through, on raw bytes of any length (CI lets inputs grow to 4 MiB, the reply cap). The
// sanitizers catch reads and writes out of bounds and undefined conversions; a stack overflow
// or a quadratic pass shows as a crash or a time-out. What it accepts must write back as
// JSON that reads again to the same document.

#include "core/jsonutil.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::var parsed;
    const auto result = JsonUtil::parse (data, size, parsed);

    if (result.failed())
    {
        if (! parsed.isVoid())
            std::abort();
        return 0;
    }

    // Only an object, an array or nothing stands at the top.
    if (parsed.isVoid())
        return 0;
    if (! parsed.isArray() && parsed.getDynamicObject() == nullptr)
        std::abort();

    // Every accepted text is valid UTF-8; the String entry point reads its own text alike.
    const auto written = juce::JSON::toString (parsed, true);
    juce::var again;
    if (JsonUtil::parse (written, again).failed() || juce::JSON::toString (again, true) != written)
        std::abort();

    return 0;
}
