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

    // The same join for one text.
    juce::String joinSurrogatePairs (const juce::String& text);
}
