#include "core/logtext.h"

#include <gtest/gtest.h>

TEST (LogText, ControlCharactersCannotBreakOrForgeALine)
{
    struct Case { juce::String in, out; };
    const Case cases[] = {
        { "00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E" },
        { "AA\r\nexception occurred in: x at line 1", "AA??exception occurred in: x at line 1" },
        { juce::String ("tab\there"), "tab?here" },
        { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xc2\x85 \xe2\x80\xa8.")), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 ? ?.")) },
        { juce::String::charToString (0x7f), "?" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LogText::clean (c.in), c.out) << c.in;
}

TEST (LogText, LongTextIsCut)
{
    EXPECT_EQ (LogText::clean (juce::String::repeatedString ("x", 10), 4), "xxxx...");
    EXPECT_EQ (LogText::clean (juce::String::repeatedString ("x", 4), 4), "xxxx");
    EXPECT_EQ (LogText::clean (juce::String::repeatedString ("x", 5000)).length(), 203);
}
