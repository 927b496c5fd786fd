#include "core/jsonutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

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

namespace
{
    bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

    // JSON::parse adds up the digits before a number's point in a 64-bit int, and those of its
    // exponent in an int, without an overflow check (undefined behaviour), and anyone on the
    // network can send such a number. A number with that many digits is handed over in a short
    // exponent form, as the double it stands for (an infinity as 1e999, which
    // the parser reads as one). Text inside strings stays as it is. A minus sign without a
    // number after it makes the text invalid (valid = false).
    juce::String shortenLongNumbers (const juce::String& text, bool& valid)
    {
        constexpr int safeDigits = 18;
        constexpr int safeExponentDigits = 8; // its exponent is added up in an int, too
        const auto chars = text.toUTF32();
        const auto length = (int) chars.length();

        juce::String result;
        juce::juce_wchar quote = 0; // the quote of the string we are in, if any
        bool changed = false;
        int copiedUpTo = 0;
        valid = true;

        for (int i = 0; i < length; ++i)
        {
            const auto c = chars[i];

            if (quote != 0)
            {
                if (c == '\\')
                    ++i;
                else if (c == quote)
                    quote = 0;
                continue;
            }

            if (c == '"' || c == '\'')
            {
                quote = c;
                continue;
            }

            // The parser takes whatever follows a minus sign as the number's first digit.
            if (c == '-')
            {
                int next = i + 1;
                while (next < length && juce::CharacterFunctions::isWhitespace (chars[next]))
                    ++next;

                if (next >= length || ! isDigit (chars[next]))
                {
                    valid = false;
                    return {};
                }

                continue;
            }

            if (! isDigit (c))
                continue;

            // The whole number: digits, point, exponent with its sign.
            int end = i, integerDigits = 0, exponentDigits = 0;
            bool inExponent = false;
            while (end < length && isDigit (chars[end]))
                ++end, ++integerDigits;
            while (end < length && (isDigit (chars[end]) || chars[end] == '.' || chars[end] == 'e' || chars[end] == 'E'
                                    || ((chars[end] == '+' || chars[end] == '-') && (chars[end - 1] == 'e' || chars[end - 1] == 'E'))))
            {
                inExponent = inExponent || chars[end] == 'e' || chars[end] == 'E';
                exponentDigits += inExponent && isDigit (chars[end]) ? 1 : 0;
                ++end;
            }

            if (integerDigits > safeDigits || exponentDigits > safeExponentDigits)
            {
                std::string number;
                for (int k = i; k < end; ++k)
                    number += (char) chars[k];

                const double value = std::strtod (number.c_str(), nullptr);
                char shortForm[64];
                if (std::isfinite (value))
                    std::snprintf (shortForm, sizeof (shortForm), "%.17e", value);
                else
                    std::snprintf (shortForm, sizeof (shortForm), "1e999");

                result += juce::String (juce::CharPointer_UTF32 (chars.getAddress() + copiedUpTo),
                                        juce::CharPointer_UTF32 (chars.getAddress() + i));
                result += shortForm;
                copiedUpTo = end;
                changed = true;
            }

            i = end - 1;
        }

        if (! changed)
            return text;

        result += juce::String (juce::CharPointer_UTF32 (chars.getAddress() + copiedUpTo));
        return result;
    }
}

juce::Result JsonUtil::parse (const juce::String& text, juce::var& result)
{
    bool valid = true;
    const auto safeText = shortenLongNumbers (text, valid);
    if (! valid)
    {
        result = juce::var();
        return juce::Result::fail ("Syntax error in number");
    }

    auto r = juce::JSON::parse (safeText, result);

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

double JsonUtil::numberInText (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    std::string number;
    auto take = [&] (auto accept) { while (! p.isEmpty() && accept (*p) && number.size() < 400) number += (char) p.getAndAdvance(); };
    auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    if (*p == '+' || *p == '-')
        number += (char) p.getAndAdvance();
    take (isDigit);
    if (*p == '.')
    {
        number += (char) p.getAndAdvance();
        take (isDigit);
    }
    if ((*p == 'e' || *p == 'E') && number.find_first_of ("0123456789") != std::string::npos)
    {
        number += 'e';
        ++p;
        if (*p == '+' || *p == '-')
            number += (char) p.getAndAdvance();
        take (isDigit);
    }

    return std::strtod (number.c_str(), nullptr);
}

double JsonUtil::toDouble (const juce::var& value)
{
    return value.isString() ? numberInText (value.toString()) : (double) value;
}
