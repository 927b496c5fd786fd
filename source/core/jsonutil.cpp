#include "core/jsonutil.h"

#include <cmath>
#include <limits>

namespace
{
    bool isHighSurrogate (juce::juce_wchar c) { return c >= 0xd800 && c <= 0xdbff; }
    bool isLowSurrogate (juce::juce_wchar c)  { return c >= 0xdc00 && c <= 0xdfff; }

    void joinInPlace (juce::var& v, int depth)
    {
        // The parser is recursive too, so its depth bounds ours; the limit only guards the stack.
        if (depth > 256)
            return;

        if (v.isString())
        {
            v = JsonUtil::joinSurrogatePairs (v.toString());
        }
        else if (auto* array = v.getArray())
        {
            for (auto& element : *array)
                joinInPlace (element, depth + 1);
        }
        else if (auto* object = v.getDynamicObject())
        {
            auto& properties = object->getProperties();

            for (int i = 0; i < properties.size(); ++i)
                if (auto* value = properties.getVarPointerAt (i))
                    joinInPlace (*value, depth + 1);
        }
    }
}

juce::String JsonUtil::joinSurrogatePairs (const juce::String& text)
{
    auto p = text.getCharPointer();
    bool any = false;

    for (auto q = p; ! q.isEmpty(); ++q)
        if (isHighSurrogate (*q) || isLowSurrogate (*q))
            any = true;

    if (! any)
        return text;

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    while (! p.isEmpty())
    {
        auto c = p.getAndAdvance();

        if (isHighSurrogate (c) && isLowSurrogate (*p))
        {
            auto low = p.getAndAdvance();
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        }
        else if (isHighSurrogate (c) || isLowSurrogate (c))
        {
            c = 0xfffd; // a lone half cannot be stored as valid UTF-8
        }

        result += juce::String::charToString (c);
    }

    return result;
}

juce::Result JsonUtil::parse (const juce::String& text, juce::var& result)
{
    auto r = juce::JSON::parse (text, result);

    if (r.wasOk())
        joinInPlace (result, 0);

    return r;
}

float JsonUtil::toFloat (double value) noexcept
{
    constexpr auto largest = (double) std::numeric_limits<float>::max();

    if (value > largest)  return std::numeric_limits<float>::infinity();
    if (value < -largest) return -std::numeric_limits<float>::infinity();
    return (float) value; // also carries NaN through
}
