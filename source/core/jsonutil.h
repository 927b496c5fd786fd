#pragma once

#include <juce_core/juce_core.h>

// JSON reading shared by every reader of files and replies.
namespace JsonUtil
{
    // JSON::parse, then joins the UTF-16 surrogate pairs that the JSON writer produces for
    // characters above U+FFFF (the parser leaves them as two lone surrogates).
    juce::Result parse (const juce::String& text, juce::var& result);

    // A number from outside stored as a 32-bit float: values beyond its range become
    // infinities instead of an undefined conversion.
    float toFloat (double value) noexcept;

    // The number a text starts with, 0 when none, read without JUCE's unchecked digit sums
    // (texts from the network may hold any number of digits).
    double numberInText (const juce::String& text);

    // A value as a number, converted as var converts it, but with texts read safely.
    double toDouble (const juce::var& value);

    // The same join for one text.
    juce::String joinSurrogatePairs (const juce::String& text);
}
