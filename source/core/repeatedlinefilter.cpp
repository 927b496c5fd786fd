/*
 * Implements the filter. pass() first collects the summaries expire() finds due, then writes a new
 * line or counts a repeat. When the map is full, the line seen longest ago is evicted. Lines are
 * matched exactly, as map keys.
 */
#include "repeatedlinefilter.h"

#include <chrono>

RepeatedLineFilter::RepeatedLineFilter (juce::int64 period, int maxLines)
    : periodMs (period), maxHeldLines (juce::jmax (1, maxLines))
{
}

juce::int64 RepeatedLineFilter::now()
{
    using namespace std::chrono;
    // A steady clock never goes back, so the period arithmetic stays non-negative across
    // wall-clock changes.
    return (juce::int64) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

juce::String RepeatedLineFilter::summary (const juce::String& line, int repeats)
{
    // For example, a line with 1 repeat gives "<line> ... repeated 1 time", and one with 3 repeats
    // gives "<line> ... repeated 3 times".
    return line + " ... repeated " + juce::String (repeats) + (repeats == 1 ? " time" : " times");
}

juce::StringArray RepeatedLineFilter::pass (const juce::String& line, juce::int64 nowMs)
{
    auto out = expire (nowMs);
    auto found = held.find (line);

    if (found == held.end())
    {
        // Bounded memory: the line seen longest ago makes room, its count said first.
        if ((int) held.size() >= maxHeldLines)
        {
            auto oldest = held.begin();
            for (auto i = held.begin(); i != held.end(); ++i)
                if (i->second.lastSeen < oldest->second.lastSeen)
                    oldest = i;

            // An evicted line with nothing held back goes without a summary.
            if (oldest->second.repeats > 0)
                out.add (summary (oldest->first, oldest->second.repeats));

            held.erase (oldest);
        }

        held[line] = { nowMs, nowMs, 0 };
        out.add (line);
        return out;
    }

    // Held back; expire() sums the repeats up once a period has passed since the line or its
    // last summary was written.
    auto& h = found->second;
    h.lastSeen = nowMs;

    if (h.repeats == 0 && nowMs - h.lastWritten >= periodMs)
    {
        out.add (line);
        h.lastWritten = nowMs;
    }
    else
    {
        ++h.repeats;
    }

    return out;
}

juce::StringArray RepeatedLineFilter::expire (juce::int64 nowMs)
{
    juce::StringArray out;

    for (auto i = held.begin(); i != held.end();)
    {
        auto& h = i->second;

        if (h.repeats > 0 && nowMs - h.lastWritten >= periodMs)
        {
            out.add (summary (i->first, h.repeats));
            // Restarting the period at the summary limits a line that keeps repeating to one
            // summary per period.
            h.repeats = 0;
            h.lastWritten = nowMs;
        }

        // A line is forgotten only when nothing is held back and it has been quiet for a period,
        // so its next occurrence is written afresh.
        if (h.repeats == 0 && nowMs - h.lastSeen >= periodMs)
            i = held.erase (i);
        else
            ++i;
    }

    return out;
}

juce::StringArray RepeatedLineFilter::flush()
{
    juce::StringArray out;

    for (auto& [line, h] : held)
        if (h.repeats > 0)
            out.add (summary (line, h.repeats));

    // Entries with nothing held back are cleared too, so every line is new afterwards.
    held.clear();
    return out;
}
