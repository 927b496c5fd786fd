/*
 * Checks two helpers that keep log text safe and short. LogText::clean replaces control and
 * line-breaking characters with '?' and cuts long text with "...". ExceptionReport::guard runs a
 * body and catches anything it throws. On a throw it logs one "exception occurred in: <name> at
 * line <n>" line, then passes what() to an optional callback, or nullptr for a non-standard
 * exception. It returns whether the body finished.
 */
#include "core/exceptionreport.h"
#include "core/logtext.h"
#include "support/loudspeakertestsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

TEST (LogText, ControlCharactersCannotBreakOrForgeALine)
{
    struct Case { juce::String in, out; };
    // CR and LF each become '?', so text injected after them stays on the same line and cannot
    // pose as a separate exception report.
    const Case cases[] = {
        { "00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E" },
        { "AA\r\nexception occurred in: x at line 1", "AA??exception occurred in: x at line 1" },
        { juce::String ("tab\there"), "tab?here" },
        { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xc2\x85 \xe2\x80\xa8.")), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 ? ?.")) },
        { juce::String::charToString (0x7f), "?" },
    };

    // The input is streamed on failure so the case that broke shows in the output.
    for (const auto& c : cases)
        EXPECT_EQ (LogText::clean (c.in), c.out) << c.in;
}

TEST (LogText, LongTextIsCut)
{
    // With a limit of 4, ten characters keep the first four and gain "...", giving seven.
    EXPECT_EQ (LogText::clean (juce::String::repeatedString ("x", 10), 4), "xxxx...");
    // Text exactly at the limit is kept whole, with no "...".
    EXPECT_EQ (LogText::clean (juce::String::repeatedString ("x", 4), 4), "xxxx");
    // With no limit given, 5000 characters come back as 203, that is 200 kept plus "...".
    EXPECT_EQ (LogText::clean (juce::String::repeatedString ("x", 5000)).length(), 203);
}

TEST (ExceptionReport, ReportsAndLetsTheBodyFinish)
{
    testsupport::CapturingLogger log;
    // A body that returns normally logs nothing and gives true.
    EXPECT_TRUE (ExceptionReport::guard ("unit", 1, [] {}));
    EXPECT_FALSE (ExceptionReport::guard ("unit", 2, [] { throw std::runtime_error ("x"); }));
    // Anything thrown is caught, not only std::exception, and is still reported with its name and
    // line.
    EXPECT_FALSE (ExceptionReport::guard ("unit", 3, [] { throw 42; }));
    EXPECT_EQ (log.get(), juce::StringArray ({ "exception occurred in: unit at line 2", "exception occurred in: unit at line 3" }));
}

// A caller that keeps the exception's text is told it once, after the report: what() of a
// standard exception, nullptr for anything else, nothing when the body finished.
TEST (ExceptionReport, TellsWhatTheExceptionSaid)
{
    struct Case
    {
        std::function<void()> body;
        bool finished;
        juce::StringArray told;
    };

    const Case cases[] = {
        { [] {}, true, {} },
        { [] { throw std::runtime_error ("disk full"); }, false, { "reported, disk full" } },
        { [] { throw std::runtime_error (""); }, false, { "reported, " } },
        { [] { throw 42; }, false, { "reported, null" } },
    };

    for (const auto& c : cases)
    {
        testsupport::CapturingLogger log;
        juce::StringArray told;
        const bool finished = ExceptionReport::guard ("unit", 7, c.body, [&] (const char* what)
        {
            // The log size at call time shows whether the report was written before the callback
            // ran.
            told.add (juce::String (log.get().size() == 1 ? "reported, " : "unreported, ") + (what != nullptr ? what : "null"));
        });

        EXPECT_EQ (finished, c.finished);
        EXPECT_EQ (told, c.told);
        // Exactly one report per throw, and none when the body finished.
        EXPECT_EQ (log.get().size(), c.finished ? 0 : 1);
    }
}
