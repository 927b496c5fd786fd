// The JSON reader that every reply and file goes through: what it accepts (as JUCE's parser
// does), what it refuses (bytes that are not UTF-8, deep nesting), that every pass is linear,
// and the clamping number conversions of the readers.

#include <gtest/gtest.h>

#include "core/httpclient.h"
#include "core/jsonutil.h"

#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <string>

namespace
{
    // Hands the bytes and their explicit length to the byte overload of JsonUtil::parse, so
    // embedded zero bytes and invalid UTF-8 reach the parser unchanged rather than passing through
    // a juce::String first.
    juce::Result parseBytes (const std::string& bytes, juce::var& result)
    {
        return JsonUtil::parse (bytes.data(), bytes.size(), result);
    }

    // Returns part concatenated times, so repeat ("ab", 3) is "ababab" and zero times gives an
    // empty string; reserving part.size() * times up front keeps building multi-megabyte inputs
    // linear, so the timing test measures the parser rather than string growth.
    std::string repeat (const std::string& part, size_t times)
    {
        std::string out;
        out.reserve (part.size() * times);
        for (size_t i = 0; i < times; ++i)
            out += part;
        return out;
    }

    // Returns depth opening brackets followed by as many closing ones, so nested (3) is "[[[]]]",
    // an empty array nested three levels deep.
    std::string nested (int depth)
    {
        return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
    }
}

TEST (JsonUtil, ReadsWhatJuceReads)
{
    // One accepted document: a label shown through SCOPED_TRACE on failure, the input bytes, and
    // the value the parse must produce.
    struct Case
    {
        const char* what;
        std::string text;
        juce::var expected; // the value of member "a" of the top-level object, or the document
    };

    const double inf = std::numeric_limits<double>::infinity();
    // Each expected value also fixes the storage type the parser must choose, for example int for
    // 2147483647 but int64 for 2147483648 and -2147483648, and a double for the digit strings too
    // long for int64.
    const Case cases[] = {
        { "int",                   R"({"a": 2147483647})",                  2147483647 },
        { "31 bits: int64",        R"({"a": 2147483648})",                  (juce::int64) 2147483648LL },
        { "negative int64",        R"({"a": -2147483648})",                 (juce::int64) -2147483648LL },
        { "blank after minus",     R"({"a": - 5})",                         -5 },
        { "double",                R"({"a": 1.5e3})",                       1500.0 },
        { "20 digits",             R"({"a": 12345678901234567890123})",     1.2345678901234568e22 },
        { "500 digits",            "{\"a\": 1" + std::string (500, '0') + "}", inf },
        { "long fraction",         "{\"a\": 0." + std::string (500, '0') + "25e502}", 25.0 },
        { "huge exponent",         R"({"a": 1e99999999999999999999})",      inf },
        { "tiny exponent",         R"({"a": -1e-99999999999999999999})",    -0.0 },
        { "single quotes",         R"({"a": 'x'})",                         "x" },
        { "escapes",               R"({"a": "\"\\\/\t\q"})",                "\"\\/\tq" },
        { "surrogate pair",        R"({"a": "\ud83d\ude00!"})",             juce::String::fromUTF8 ("\xf0\x9f\x98\x80!") },
        { "lone high half",        R"({"a": "\ud83d\u0041"})",              juce::String::fromUTF8 ("\xef\xbf\xbd" "A") },
        { "lone low half",         R"({"a": "\ude00"})",                    juce::String::fromUTF8 ("\xef\xbf\xbd") },
        { "raw UTF-8",             "{\"a\": \"\xc2\xb0" "C\"}",             juce::String::fromUTF8 ("\xc2\xb0" "C") },
        { "trailing comma",        R"({"a": [1,],})",                       juce::var (juce::Array<juce::var> { 1 }) },
        { "last duplicate wins",   R"({"a": 1, "a": 2})",                   2 },
        { "text after the object", "{\"a\": 1}\r\n- trailing }} text",      1 },
        { "byte-order mark",       "\xef\xbb\xbf{\"a\": 1}",                1 },
        { "ends at a zero byte",   std::string ("{\"a\": 1}\0\xff", 10),    1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::var parsed;
        const auto r = parseBytes (c.text, parsed);
        ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();

        const auto a = parsed["a"];
        // Doubles are compared by value and by sign bit, because EXPECT_EQ treats -0.0 and 0.0 as
        // equal; only the sign check makes the "tiny exponent" case require -0.0.
        if (c.expected.isDouble())
        {
            ASSERT_TRUE (a.isDouble());
            EXPECT_EQ ((double) a, (double) c.expected);
            EXPECT_EQ (std::signbit ((double) a), std::signbit ((double) c.expected));
        }
        else
        {
            // Other values are compared through their JSON text, which covers strings, arrays and
            // integers alike; the isInt and isInt64 checks then pin the storage type, which the
            // text alone cannot show because 2147483647 and 2147483648 both print as plain digits.
            EXPECT_EQ (juce::JSON::toString (a), juce::JSON::toString (c.expected));
            EXPECT_EQ (a.isInt(), c.expected.isInt());
            EXPECT_EQ (a.isInt64(), c.expected.isInt64());
        }

        // The String entry point reads the same text alike.
        juce::var again;
        // The case that carries a zero byte is checked only through the byte overload.
        if (c.text.find ('\0') == std::string::npos)
        {
            ASSERT_TRUE (JsonUtil::parse (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()), again).wasOk());
            EXPECT_EQ (juce::JSON::toString (again), juce::JSON::toString (parsed));
        }
    }

    // Empty text is a valid document without a value, as for JUCE.
    juce::var parsed (1);
    // parsed starts as 1, so the isVoid check proves a whitespace-only document replaces the
    // previous value with void rather than leaving it in place.
    EXPECT_TRUE (parseBytes (" \r\n", parsed).wasOk());
    EXPECT_TRUE (parsed.isVoid());
}

TEST (JsonUtil, RefusesWhatWouldCrashOrHarm)
{
    // Builds an object with maxNames + 1 distinct names, k0 up to k followed by maxNames, which is
    // exactly one name over the limit; the trailing comma before the closing brace is accepted, as
    // the first test shows.
    std::string manyNames = "{";
    for (int i = 0; i <= JsonUtil::maxNames; ++i)
        manyNames += "\"k" + std::to_string (i) + "\": 0,";
    manyNames += "}";

    struct Case
    {
        const char* what;
        std::string text;
        const char* error; // part of the failure's text
    };

    // Every failure must name its cause; the first group holds byte sequences that are not valid
    // UTF-8, placed both inside strings and after the closing brace, and "far too deep" has 100000
    // opening brackets with no closing ones.
    const Case cases[] = {
        { "Latin-1 degrees",       "{\"a\": \"\xb0\xb1\xb2\xb3\"}",           "not valid UTF-8" },
        { "Latin-1 outside text",  "{\"a\": 1}\xb0",                          "not valid UTF-8" },
        { "overlong slash",        "{\"a\": \"\xc0\xaf\"}",                   "not valid UTF-8" },
        { "encoded surrogate",     "{\"a\": \"\xed\xa0\x80\"}",               "not valid UTF-8" },
        { "beyond U+10FFFF",       "{\"a\": \"\xf4\x90\x80\x80\"}",           "not valid UTF-8" },
        { "cut sequence",          "{\"a\": \"\xe2\x82",                      "not valid UTF-8" },
        { "too deep",              nested (JsonUtil::maxDepth + 1),           "Nesting too deep" },
        { "far too deep",          std::string (100000, '['),                 "Nesting too deep" },
        { "objects too deep",      repeat ("{\"a\":", 300) + "1" + std::string (300, '}'), "Nesting too deep" },
        { "too many names",        manyNames,                                 "Too many property names" },
        { "minus alone",           R"({"a": -})",                             "Syntax error in number" },
        { "minus before text",     R"({"a": - x})",                           "Syntax error in number" },
        { "escaped zero",          R"({"a": "\u0000"})",                      "Unexpected EOF in string" },
        { "bad escape",            R"({"a": "\u12G4"})",                      "unicode escape" },
        { "empty name",            R"({"": 1})",                              "Invalid property name" },
        { "open string",           R"({"a": "x)",                             "Unexpected EOF in string" },
        { "open object",           R"({"a": 1)",                              "Expected ',' or '}'" },
        { "bare value",            "42",                                      "Expected '{' or '['" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Starting from 1 lets the isVoid check show that a failed parse clears the result instead
        // of leaving its earlier content.
        juce::var parsed (1);
        const auto r = parseBytes (c.text, parsed);
        EXPECT_TRUE (r.failed());
        // Only a part of the message is matched, so wording around the stable phrase may change
        // without breaking the test.
        EXPECT_TRUE (r.getErrorMessage().contains (c.error)) << r.getErrorMessage();
        EXPECT_TRUE (parsed.isVoid());
    }

    // The deepest nesting allowed still reads, and reused names never count twice.
    juce::var parsed;
    // Exactly maxDepth levels must still parse, so together with the maxDepth + 1 case the limit
    // is pinned to a single level.
    EXPECT_TRUE (parseBytes (nested (JsonUtil::maxDepth), parsed).wasOk());
    // Ten thousand objects that repeat the names "a" and "b"; size () of 10000 confirms that every
    // element reached the top-level array.
    EXPECT_TRUE (parseBytes ("[" + repeat ("{\"a\": 1, \"b\": 2},", 10000) + "]", parsed).wasOk());
    EXPECT_EQ (parsed.size(), 10000);
}

// Each of these took minutes (quadratic passes) or crashed before. Linear means four times
// the input takes about four times the time (quadratic: sixteen); the thread's CPU time is
// measured, so that other processes on the machine do not count.
TEST (JsonUtil, EveryPassIsLinear)
{
    struct Case
    {
        const char* what;
        std::function<std::string (size_t bytes)> make;
    };

    // Holds maxNames - 1 names, n1 onward, plus "z", which is exactly maxNames names and so sits
    // at the limit. The trailing comma lets copies be chained inside an array, and each copy is a
    // separate object that reuses the same names.
    const auto wideObject = [] { std::string o = "{"; for (int i = 1; i < JsonUtil::maxNames; ++i) o += "\"n" + std::to_string (i) + "\":1,"; return o + "\"z\":0},"; }();

    // Each generator divides the target byte count by the length of its unit, so sizes are
    // approximate. For example "[1]," is 4 bytes, giving n / 4 copies, and the long-number unit of
    // 60 digits, ".5e", 30 digits and a comma is 94 bytes, divided by 95.
    const Case cases[] = {
        { "one long number",   [] (size_t n) { return "[" + std::string (n, '7') + "]"; } },
        { "long numbers",      [] (size_t n) { return "[" + repeat (std::string (60, '9') + ".5e" + std::string (30, '1') + ",", n / 95) + "0]"; } },
        { "surrogate pairs",   [] (size_t n) { return "[\"" + repeat ("\\ud83d\\ude00", n / 12) + "\"]"; } },
        { "raw UTF-8",         [] (size_t n) { return "[\"" + repeat ("\xc2\xb0\xe2\x82\xac", n / 5) + "\"]"; } },
        { "many small arrays", [] (size_t n) { return "[" + repeat ("[1],", n / 4) + "0]"; } },
        { "many names",        [] (size_t n) { return "[{" + repeat ("\"name\":1,", n / 9) + "\"x\":0}]"; } },
        { "wide objects",      [&] (size_t n) { return "[" + repeat (wideObject, n / wideObject.size()) + "0]"; } },
    };

    // Reads the calling thread's CPU clock only around the parse, so building the input is not
    // timed. The nanosecond difference may be negative, and the seconds difference makes up for
    // it: 1.2 s to 2.1 s gives 1 + (-0.1) = 0.9.
    auto cpuSecondsToParse = [] (const std::string& text)
    {
        timespec start {}, end {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &start);
        juce::var parsed;
        const auto r = parseBytes (text, parsed);
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &end);
        EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
        return (double) (end.tv_sec - start.tv_sec) + (double) (end.tv_nsec - start.tv_nsec) * 1e-9;
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // 1 MiB and then 4 MiB of generated text, so a linear parser takes about four times as
        // long on the second run.
        const auto quarter = cpuSecondsToParse (c.make (1024 * 1024));
        const auto whole = cpuSecondsToParse (c.make (4 * 1024 * 1024)); // the reply cap

        // Four times the text: about four times the work (a quadratic pass takes sixteen times,
        // minutes at this size); the slack absorbs a loaded machine. No fixed cap: a sanitized
        // build on a busy machine is slow, but linear.
        EXPECT_LT (whole, 10.0 * quarter + 0.5);
    }
}

// bodyAsText must return the decoded text only when the whole body is valid UTF-8, and an empty
// String otherwise, including for 60000 invalid bytes and for an empty body.
TEST (JsonUtil, ReplyTextMustBeUtf8)
{
    struct Case
    {
        const char* what;
        std::string body;
        juce::String text;
    };

    const Case cases[] = {
        { "UTF-8",       "{\"t\": \"\xc2\xb0" "C\"}", juce::String::fromUTF8 ("{\"t\": \"\xc2\xb0" "C\"}") },
        { "Latin-1",     "{\"t\": \"\xb0" "C\"}",     {} },
        { "60 KB Latin", repeat ("\xb0\xb1\xb2\xb3", 15000), {} },
        { "empty",       "",                          {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HttpClient::Response response;
        // The bytes are appended with their explicit length, so none of the test bytes is treated
        // as a terminator.
        response.body.append (c.body.data(), c.body.size());
        EXPECT_EQ (response.bodyAsText(), c.text);
    }
}

TEST (JsonUtil, NumbersConvertWithinRange)
{
    constexpr int largest = std::numeric_limits<int>::max();
    constexpr int smallest = std::numeric_limits<int>::min();

    struct Case
    {
        const char* what;
        juce::var value;
        int expected;
    };

    // toInt clamps to the int range and truncates toward zero, so -7.9 gives -7, 1e10 and 2^40
    // give the maximum, and NaN gives 0. Text is read from its leading number, so "12ab" gives 12,
    // " 3.9" gives 3, and overlong digits clamp to the minimum.
    const Case cases[] = {
        { "int",              65002,                                  65002 },
        { "1e10",             1e10,                                   largest },
        { "-1e10",            -1e10,                                  smallest },
        { "infinity",         std::numeric_limits<double>::infinity(), largest },
        { "NaN",              std::numeric_limits<double>::quiet_NaN(), 0 },
        { "fraction",         -7.9,                                   -7 },
        { "int64",            (juce::int64) 1 << 40,                  largest },
        { "text",             "12ab",                                 12 },
        { "long text",        "-99999999999999999999999",             smallest },
        { "text with point",  " 3.9",                                 3 },
        { "true",             true,                                   1 },
        { "void",             juce::var(),                            0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (JsonUtil::toInt (c.value), c.expected);
    }

    // The parsed forms of the same numbers.
    juce::var parsed;
    ASSERT_TRUE (JsonUtil::parse (juce::String (R"({"zone": 1e10, "port": -2147483649, "t": "1e99999999999"})"), parsed).wasOk());
    EXPECT_EQ (JsonUtil::toInt (parsed["zone"]), largest);
    EXPECT_EQ (JsonUtil::toInt (parsed["port"]), smallest);
    EXPECT_EQ (JsonUtil::toDouble (parsed["t"]), std::numeric_limits<double>::infinity());
}
