#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// JSON reading shared by every reader of files and replies, which all come from outside.
//
// The reader accepts what JUCE's JSON::parse accepts (a top-level object or array, text after
// it ignored, single-quoted strings, trailing commas, whitespace after a minus sign) and makes
// the same values (int, int64 or double; strings; DynamicObjects), with these differences,
// each a failed read where JUCE's parser would crash, hang or store damage:
// - the bytes must be valid UTF-8 (a device or file holding Latin-1 text is refused, never
//   guessed at); the text ends at the first zero byte, as a juce::String would;
// - nesting deeper than maxDepth and more than maxNames different property names are refused;
// - every pass is linear in the input: numbers of any length are read as the double they
//   stand for (an infinity beyond its range), never summed digit by digit;
// - the UTF-16 surrogate pairs that the JSON writer produces for characters above U+FFFF are
//   joined; a lone half becomes U+FFFD.
namespace JsonUtil
{
    constexpr int maxDepth = 256;  // objects and arrays inside each other
    constexpr int maxNames = 512;  // different property names in one document

    juce::Result parse (const juce::String& text, juce::var& result);
    juce::Result parse (const void* data, size_t size, juce::var& result);
    juce::Result parse (const juce::MemoryBlock& bytes, juce::var& result);

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool isValidUtf8 (const void* data, size_t size) noexcept;

    // The text of bytes from outside, or empty text when they are not valid UTF-8.
    juce::String textFromUtf8 (const void* data, size_t size);

    // A number from outside stored as a 32-bit float: values beyond its range become
    // infinities instead of an undefined conversion.
    float toFloat (double value) noexcept;

    // A value as an int, converted as var converts it (a text gives the integer at its start,
    // anything else but a number 0), except that values beyond the int range are clamped to it
    // and NaN gives 0 instead of an undefined conversion.
    int toInt (const juce::var& value);

    // The number a text starts with, 0 when none, read without JUCE's unchecked digit sums
    // (texts from the network may hold any number of digits).
    double numberInText (const juce::String& text);

    // A value as a number, converted as var converts it, but with texts read safely.
    double toDouble (const juce::var& value);
}
