#pragma once

#include <juce_core/juce_core.h>

#include <map>

// Keeps a line that comes back again and again from filling a log: the first time it is
// written, then, while it keeps coming, at most one summary per period
// ("<line> ... repeated N times"). A line that has been quiet for a period is written afresh.
//
// Not thread-safe: the owner serialises the calls (and writes what they return in order).
class RepeatedLineFilter
{
public:
    explicit RepeatedLineFilter (juce::int64 periodMs = 60000, int maxHeldLines = 64);

    // What to write now that this line comes (nowMs from a steady clock): the line itself, its
    // summary, or nothing; preceded by the summaries of other lines that have stopped repeating.
    juce::StringArray pass (const juce::String& line, juce::int64 nowMs);

    // The summaries of repeats held back for at least a period (and forgets lines that have
    // gone quiet).
    juce::StringArray expire (juce::int64 nowMs);

    // The summaries of every repeat still held back; the filter starts empty.
    juce::StringArray flush();

    static juce::String summary (const juce::String& line, int repeats);

    // Milliseconds of a steady clock, for nowMs.
    static juce::int64 now();

private:
    struct Held
    {
        juce::int64 lastWritten = 0;   // the line itself or its summary
        juce::int64 lastSeen = 0;
        int repeats = 0;               // held back since lastWritten
    };

    const juce::int64 periodMs;
    const int maxHeldLines;
    std::map<juce::String, Held> held;
};
