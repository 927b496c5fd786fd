// libFuzzer target: the JSON reader that every device reply, cloud answer and file goes
// through, on raw bytes of any length (CI lets inputs grow to 4 MiB, the reply cap). The
// sanitizers catch reads and writes out of bounds and undefined conversions; a stack overflow
// or a quadratic pass shows as a crash or a time-out. What it accepts must write back as
// JSON that reads again to the same document.

#include "core/jsonutil.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
    bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

    // The writer keeps about 16 significant digits, so a number read again may differ in its
    // last ones (1.0000000000000001e23 is written as 1.0e23); rounding the largest doubles may
    // even pass the top of the range.
    bool sameNumber (double read, double readAgain)
    {
        if (read == readAgain)
            return true;

        if (std::isinf (readAgain))
            return std::signbit (read) == std::signbit (readAgain) && std::abs (read) > DBL_MAX * (1.0 - 1e-14);

        return std::abs (read - readAgain) <= 1e-14 * std::max (std::abs (read), std::abs (readAgain));
    }

    // Whether a value read again from the written text stands for the value first read.
    bool sameValue (const juce::var& read, const juce::var& again)
    {
        // The writer has no text for an infinity: it writes null.
        if (read.isDouble() && ! std::isfinite ((double) read))
            return again.isVoid();

        if (isNumber (read))
            return isNumber (again) && sameNumber ((double) read, (double) again);

        if (read.isVoid() || read.isBool() || read.isString())
            return read.hasSameTypeAs (again) && read == again;

        if (auto* list = read.getArray())
        {
            auto* other = again.getArray();
            if (other == nullptr || other->size() != list->size())
                return false;

            for (int i = 0; i < list->size(); ++i)
                if (! sameValue (list->getReference (i), other->getReference (i)))
                    return false;
            return true;
        }

        auto* object = read.getDynamicObject();
        auto* other = again.getDynamicObject();
        if (object == nullptr || other == nullptr)
            return false;

        auto& a = object->getProperties();
        auto& b = other->getProperties();
        if (a.size() != b.size())
            return false;

        for (int i = 0; i < a.size(); ++i)
            if (a.getName (i) != b.getName (i) || ! sameValue (a.getValueAt (i), b.getValueAt (i)))
                return false;
        return true;
    }
}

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
    if (JsonUtil::parse (written, again).failed() || ! sameValue (parsed, again))
        std::abort();

    return 0;
}
