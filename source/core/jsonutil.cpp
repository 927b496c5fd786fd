#include "core/jsonutil.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

namespace
{
    bool isDigit (unsigned char c)      { return c >= '0' && c <= '9'; }
    // Bytes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    bool isWhitespace (unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

    // Writes one code point as 1 to 4 UTF-8 bytes; callers pass at most 0x10ffff and no surrogate.
    // Example: 0xe9 gives 0xc3 0xa9.
    void appendUtf8 (std::string& out, uint32_t c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    // The double a decimal number stands for, from its digit runs, in time linear in their
    // length: only the first 40 significant digits count, and the exponent saturates, so
    // strtod always gets a short text.
    double decimalValue (bool negative, const char* intDigits, size_t intCount,
                         const char* fracDigits, size_t fracCount,
                         bool expNegative, const char* expDigits, size_t expCount)
    {
        // Digits past the fortieth are not read; each only adds one to the exponent.
        constexpr size_t keptDigits = 40;
        std::string mantissa;
        long long dropped = 0; // significant digits not kept, each a power of ten

        auto take = [&] (const char* digits, size_t count)
        {
            for (size_t i = 0; i < count; ++i)
            {
                // Leading zeros, in the integer part or the fraction, are skipped so they use none
                // of the 40 places; for "0.00123" the mantissa is "123" and fracCount is 5, giving
                // 123e-5.
                if (mantissa.empty() && digits[i] == '0')
                    continue;

                if (mantissa.size() < keptDigits)
                    mantissa += digits[i];
                else
                    ++dropped;
            }
        };

        take (intDigits, intCount);
        take (fracDigits, fracCount);

        // Only zeros: the result keeps the sign, so "-0.0" gives negative zero.
        if (mantissa.empty())
            return negative ? -0.0 : 0.0;

        long long exponent = 0;
        // The exponent's digits saturate at 10^9, so a long run of them cannot overflow long long.
        for (size_t i = 0; i < expCount; ++i)
            exponent = std::min (exponent * 10 + (expDigits[i] - '0'), 1000000000LL);
        if (expNegative)
            exponent = -exponent;

        // The value is mantissa * 10^(dropped - fracCount + exponent).
        exponent = std::max (-100000LL, std::min (100000LL, exponent + dropped - (long long) fracCount));

        // A sign, 40 digits, "e" and an exponent clamped to six digits plus its sign fit well
        // inside 80 bytes; the clamp at 100000 either way still lies past a double's range, so
        // strtod gives infinity or zero there.
        char text[80];
        std::snprintf (text, sizeof (text), "%s%se%lld", negative ? "-" : "", mantissa.c_str(), exponent);
        return std::strtod (text, nullptr);
    }

    // One recursive descent over bytes already checked as UTF-8. Recursion is bounded by
    // maxDepth, so the stack of any thread can hold it.
    class Reader
    {
    public:
        // begin is kept only to count lines and columns for errors; p moves forward and end is one
        // past the last byte.
        Reader (const unsigned char* start, const unsigned char* finish) : begin (start), p (start), end (finish) {}

        // The top-level value must be an object or an array; an input of only whitespace gives a
        // void var and an ok Result. Any fail() below unwinds to the catch, which leaves result
        // void.
        juce::Result read (juce::var& result)
        {
            try
            {
                skipWhitespace();

                if (match ('{'))
                    result = parseObject (1);
                else if (match ('['))
                    result = parseArray (1);
                else if (p < end)
                    fail ("Expected '{' or '['");
                else
                    result = juce::var();

                // What follows the top-level value is ignored, as JUCE's parser does.
                return juce::Result::ok();
            }
            catch (const Failure& f)
            {
                result = juce::var();
                return juce::Result::fail (describe (f));
            }
        }

    private:
        struct Failure
        {
            const char* message;
            const unsigned char* where;
        };

        const unsigned char* const begin;
        const unsigned char* p;
        const unsigned char* const end;
        std::string buffer;
        // Distinct property names across the whole document, not per object.
        std::unordered_set<std::string> names;

        [[noreturn]] void fail (const char* message) const { throw Failure { message, p }; }

        // Line and column start at 1; a line feed starts a new line and each byte that is not a
        // UTF-8 continuation byte moves one column, so columns count code points. Example: failing
        // at x in "{\n  x" gives 2:3.
        juce::String describe (const Failure& f) const
        {
            int line = 1, column = 1;

            for (auto* q = begin; q < f.where && q < end; ++q)
            {
                if (*q == '\n')
                {
                    ++line;
                    column = 1;
                }
                else if ((*q & 0xc0) != 0x80)
                {
                    ++column;
                }
            }

            return juce::String (line) + ":" + juce::String (column) + ": error: " + f.message;
        }

        // 0 at the end matches no case or character class below, so reaching the end fails as a
        // syntax error.
        unsigned char peek() const { return p < end ? *p : 0; }
        bool match (char c)        { if (p < end && *p == (unsigned char) c) { ++p; return true; } return false; }
        void skipWhitespace()      { while (p < end && isWhitespace (*p)) ++p; }

        // Checks the remaining length before memcmp so it never reads past end; "truth" matches
        // nothing and fails in parseValue.
        bool matchWord (const char* word)
        {
            const auto length = std::strlen (word);
            if ((size_t) (end - p) < length || std::memcmp (p, word, length) != 0)
                return false;

            p += length;
            return true;
        }

        // depth is the enclosing container's; a nested object or array gets depth + 1 and checks
        // it itself. Single-quoted strings are accepted, and whitespace may follow a minus sign,
        // so "- 5" reads as -5; a leading '+' or '.' is a syntax error.
        juce::var parseValue (int depth)
        {
            skipWhitespace();
            const auto c = peek();

            switch (c)
            {
                case '{':  ++p; return parseObject (depth + 1);
                case '[':  ++p; return parseArray (depth + 1);
                case '"':
                case '\'': ++p; return parseString ((char) c);

                case '-':
                    ++p;
                    skipWhitespace();
                    if (! isDigit (peek()))
                        fail ("Syntax error in number");
                    return parseNumber (true);

                case 't': if (matchWord ("true"))  return juce::var (true);  break;
                case 'f': if (matchWord ("false")) return juce::var (false); break;
                case 'n': if (matchWord ("null"))  return juce::var();       break;

                default:
                    if (isDigit (c))
                        return parseNumber (false);
                    break;
            }

            // Reached by a word that did not match and by any other first character.
            fail ("Syntax error");
        }

        juce::var parseObject (int depth)
        {
            if (depth > JsonUtil::maxDepth)
                fail ("Nesting too deep");

            // The var takes a reference to the object at once, so the object is freed if fail
            // throws before the return.
            auto* object = new juce::DynamicObject();
            juce::var result (object);
            auto& properties = object->getProperties();

            for (;;)
            {
                skipWhitespace();

                // Checked again after each comma, so a trailing comma before '}' is accepted, as
                // in {"a":1,}.
                if (match ('}'))
                    break;
                if (p >= end)
                    fail ("Unexpected EOF in object declaration");
                if (! match ('"'))
                    fail ("Expected a property name in double-quotes");

                // The name's bytes stay in buffer only until the next string is parsed, so the
                // name limit below must run before the value is read.
                const auto name = parseString ('"');
                if (name.isEmpty())
                    fail ("Invalid property name");

                // Every new name enters JUCE's global string pool, whose inserts are not
                // constant time, and each property is found by a linear search.
                if (names.size() < (size_t) JsonUtil::maxNames)
                    names.insert (buffer);
                else if (names.count (buffer) == 0)
                    fail ("Too many property names");

                skipWhitespace();
                if (! match (':'))
                    fail ("Expected ':'");

                auto value = parseValue (depth);
                // A repeated name replaces the earlier value, as NamedValueSet::set does.
                properties.set (juce::Identifier (name), std::move (value));

                skipWhitespace();
                if (match (','))
                    continue;
                if (match ('}'))
                    break;

                fail ("Expected ',' or '}'");
            }

            return result;
        }

        juce::var parseArray (int depth)
        {
            if (depth > JsonUtil::maxDepth)
                fail ("Nesting too deep");

            // The var owns the array; elements points into it and is used only until the return.
            juce::var result (juce::Array<juce::var>{});
            auto* elements = result.getArray();

            for (;;)
            {
                skipWhitespace();

                // As in objects, a trailing comma before ']' is accepted, while a comma first
                // ("[,]") fails in parseValue.
                if (match (']'))
                    break;
                if (p >= end)
                    fail ("Unexpected EOF in array declaration");

                elements->add (parseValue (depth));

                skipWhitespace();
                if (match (','))
                    continue;
                if (match (']'))
                    break;

                fail ("Expected ',' or ']'");
            }

            return result;
        }

        int readHex4()
        {
            // Needs four bytes before reading any, so a cut-off escape fails without reading past
            // end; "00e9" gives 0xe9.
            if (end - p < 4)
                fail ("Syntax error in unicode escape sequence");

            int value = 0;
            for (int i = 0; i < 4; ++i)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p++);
                if (digit < 0)
                    fail ("Syntax error in unicode escape sequence");
                value = (value << 4) | digit;
            }

            return value;
        }

        // The string's text, also left in buffer as UTF-8.
        juce::String parseString (char quote)
        {
            buffer.clear();

            for (;;)
            {
                if (p >= end)
                    fail ("Unexpected EOF in string constant");

                // Any other byte, control characters and line breaks included, is copied as it
                // stands.
                const auto c = *p++;

                if (c == (unsigned char) quote)
                    break;

                if (c != '\\')
                {
                    buffer += (char) c; // the input is valid UTF-8, so its bytes are too
                    continue;
                }

                if (p >= end)
                    fail ("Unexpected EOF in string constant");

                switch (*p++)
                {
                    case 'a': buffer += '\a'; break;
                    case 'b': buffer += '\b'; break;
                    case 'f': buffer += '\f'; break;
                    case 'n': buffer += '\n'; break;
                    case 'r': buffer += '\r'; break;
                    case 't': buffer += '\t'; break;

                    case 'u':
                    {
                        auto code = (uint32_t) readHex4();

                        // An escaped zero fails like a string cut short, in keeping with parse
                        // ending the text at a zero byte.
                        if (code == 0)
                            fail ("Unexpected EOF in string constant");

                        if (code >= 0xd800 && code <= 0xdbff && end - p >= 6 && p[0] == '\\' && p[1] == 'u')
                        {
                            const auto saved = p;
                            p += 2;
                            const auto low = (uint32_t) readHex4();

                            if (low >= 0xdc00 && low <= 0xdfff)
                                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                            else
                                p = saved; // the next escape stands on its own
                        }

                        if (code >= 0xd800 && code <= 0xdfff)
                            code = 0xfffd; // a lone half cannot be stored as valid UTF-8

                        appendUtf8 (buffer, code);
                        break;
                    }

                    default:
                        // Any other escaped character stands for itself ("\"", "\\", "\/" too);
                        // a multi-byte one is copied on the next turn.
                        if (p[-1] < 0x80)
                            buffer += (char) p[-1];
                        else
                            --p;
                        break;
                }
            }

            // buffer holds valid UTF-8: copied bytes come from checked input and escapes were
            // encoded by appendUtf8 with lone halves replaced.
            return juce::String::fromUTF8 (buffer.data(), (int) buffer.size());
        }

        juce::var parseNumber (bool negative)
        {
            const auto* intDigits = reinterpret_cast<const char*> (p);
            while (p < end && isDigit (*p))
                ++p;
            const auto intCount = (size_t) (reinterpret_cast<const char*> (p) - intDigits);

            const char* fracDigits = nullptr;
            const char* expDigits = nullptr;
            size_t fracCount = 0, expCount = 0;
            bool expNegative = false, isDouble = false;

            if (peek() == '.')
            {
                isDouble = true;
                // A dot with no digits after it ("1.") still makes a double, with fracCount 0.
                fracDigits = reinterpret_cast<const char*> (++p);
                while (p < end && isDigit (*p))
                    ++p;
                fracCount = (size_t) (reinterpret_cast<const char*> (p) - fracDigits);
            }

            if (peek() == 'e' || peek() == 'E')
            {
                isDouble = true;
                const auto* q = p + 1;
                if (q < end && (*q == '+' || *q == '-'))
                    expNegative = *q++ == '-';

                // With no digit after the e and its sign, p stays on the e, which the caller then
                // rejects; "[1e]" fails with "Expected ',' or ']'".
                if (q < end && isDigit (*q))
                {
                    p = q;
                    expDigits = reinterpret_cast<const char*> (p);
                    while (p < end && isDigit (*p))
                        ++p;
                    expCount = (size_t) (reinterpret_cast<const char*> (p) - expDigits);
                }
            }

            // Eighteen digits always fit int64, whose largest value has 19, so the loop cannot
            // overflow; longer integers become doubles through decimalValue.
            if (! isDouble && intCount <= 18)
            {
                juce::int64 magnitude = 0;
                for (size_t i = 0; i < intCount; ++i)
                    magnitude = magnitude * 10 + (intDigits[i] - '0');

                // JUCE's parser keeps values whose magnitude fits in 31 bits as int.
                const auto value = negative ? -magnitude : magnitude;
                // The test is on the magnitude, so -2147483648 (magnitude 2^31) becomes int64
                // while 2147483647 stays int.
                return (magnitude >> 31) != 0 ? juce::var (value) : juce::var ((int) value);
            }

            return decimalValue (negative, intDigits, intCount, fracDigits, fracCount, expNegative, expDigits, expCount);
        }
    };

    // NaN gives 0 and values past the int range saturate, since casting them to int would be
    // undefined.
    int clampToInt (double value) noexcept
    {
        if (std::isnan (value))
            return 0;
        if (value >= (double) std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        if (value <= (double) std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        return (int) value;
    }

    // As JUCE's String::getIntValue reads it (whitespace, a minus sign, digits), but saturating.
    int integerInText (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        // No '+' is read, so "+5" gives 0.
        const bool negative = *p == '-';
        if (negative)
            ++p;

        // The magnitude stops growing at 2^32, already past any int, so the loop cannot overflow;
        // "-99999999999" gives INT_MIN.
        juce::int64 magnitude = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            magnitude = std::min (magnitude * 10 + (juce::int64) (*p - '0'), (juce::int64) 1 << 32);

        return clampToInt ((double) (negative ? -magnitude : magnitude));
    }
}

// Accepts only the shortest form of each code point up to 0x10ffff, surrogates excluded. Example:
// C0 80 decodes to 0, below the two-byte minimum 0x80, and fails; a zero byte itself passes.
bool JsonUtil::isValidUtf8 (const void* data, size_t size) noexcept
{
    const auto* s = static_cast<const unsigned char*> (data);
    size_t i = 0;

    while (i < size)
    {
        const auto c = s[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra;
        uint32_t code, smallest;

        // Lead bytes 80 to BF (continuation bytes) and F8 to FF match no branch and fail.
        if      ((c & 0xe0) == 0xc0) { extra = 1; code = c & 0x1fu; smallest = 0x80; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; code = c & 0x0fu; smallest = 0x800; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; code = c & 0x07u; smallest = 0x10000; }
        else return false;

        // size - i <= extra means fewer than extra bytes follow the lead: a sequence cut off at
        // the end.
        if (size - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = s[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3fu);
        }

        if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

juce::String JsonUtil::textFromUtf8 (const void* data, size_t size)
{
    // Empty, longer than an int can count, or invalid: an empty String.
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max() || ! isValidUtf8 (data, size))
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
}

juce::Result JsonUtil::parse (const void* data, size_t size, juce::var& result)
{
    // Reset first, so a UTF-8 failure, which never reaches the Reader, also leaves result void.
    result = juce::var();
    const auto* bytes = static_cast<const unsigned char*> (data);

    // A null pointer reads as empty input, which gives an ok Result and a void var.
    if (bytes == nullptr)
        size = 0;

    // The text ends at a zero byte, as it would in a juce::String.
    if (size > 0)
        if (const auto* zero = std::memchr (bytes, 0, size))
            size = (size_t) (static_cast<const unsigned char*> (zero) - bytes);

    // Checked after the cut, so bytes after a zero byte are never looked at; the mark, itself
    // valid UTF-8, goes only after the check.
    if (! isValidUtf8 (bytes, size))
        return juce::Result::fail ("The text is not valid UTF-8");

    // A byte-order mark, as an editor may put at a file's start, is not part of the text.
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }

    return Reader (bytes, bytes + size).read (result);
}

juce::Result JsonUtil::parse (const juce::MemoryBlock& bytes, juce::var& result)
{
    return parse (bytes.getData(), bytes.getSize(), result);
}

juce::Result JsonUtil::parse (const juce::String& text, juce::var& result)
{
    // The raw bytes, not a conversion: a String built unchecked from outside bytes may hold
    // invalid UTF-8, which JUCE's own conversions would misread.
    const auto* raw = text.toRawUTF8();
    // strlen stops at the first zero, like the cut in the byte overload.
    return parse (raw, std::strlen (raw), result);
}

// A double beyond float's range gives infinity of its sign, since converting it directly would be
// undefined.
float JsonUtil::toFloat (double value) noexcept
{
    constexpr auto largest = (double) std::numeric_limits<float>::max();

    if (value > largest)  return std::numeric_limits<float>::infinity();
    if (value < -largest) return -std::numeric_limits<float>::infinity();
    return (float) value; // also carries NaN through
}

// Types are tried in turn; a string is read by integerInText, so "12abc" gives 12 and "abc" 0, and
// an int64 or double saturates instead of wrapping.
int JsonUtil::toInt (const juce::var& value)
{
    if (value.isInt())
        return (int) value;
    if (value.isString())
        return integerInText (value.toString());
    if (value.isInt64())
        return clampToInt ((double) (juce::int64) value);
    if (value.isDouble())
        return clampToInt ((double) value);
    if (value.isBool())
        return (bool) value ? 1 : 0;
    return 0; // void, objects and arrays: var gives 0 as well
}

// Copies the leading number (sign, digits, a dot and an exponent) into a short ASCII text, so
// strtod never sees hexadecimal, "inf" or "nan" forms and never reads more than about 400
// characters.
double JsonUtil::numberInText (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    std::string number;
    auto take = [&] (auto accept) { while (! p.isEmpty() && accept (*p) && number.size() < 400) number += (char) p.getAndAdvance(); };
    auto isDigitChar = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    if (*p == '+' || *p == '-')
        number += (char) p.getAndAdvance();
    take (isDigitChar);
    if (*p == '.')
    {
        number += (char) p.getAndAdvance();
        take (isDigitChar);
    }
    // An exponent counts only after a digit, so "e5" gives 0; "1e" stays "1e", which strtod reads
    // as 1.
    if ((*p == 'e' || *p == 'E') && number.find_first_of ("0123456789") != std::string::npos)
    {
        number += 'e';
        ++p;
        if (*p == '+' || *p == '-')
            number += (char) p.getAndAdvance();
        take (isDigitChar);
    }

    return std::strtod (number.c_str(), nullptr);
}

double JsonUtil::toDouble (const juce::var& value)
{
    // Strings go through numberInText, so " 2.5V" gives 2.5; other types use var's own conversion.
    return value.isString() ? numberInText (value.toString()) : (double) value;
}
