// The filter that keeps a line repeating for ever from filling a log: what it lets through,
// and when, on a clock the test sets.

#include <gtest/gtest.h>

#include "core/repeatedlinefilter.h"

namespace
{
    constexpr juce::int64 minute = 60000;
}

TEST (RepeatedLineFilter, FirstLineThenOneSummaryPerMinuteWhileItRepeats)
{
    RepeatedLineFilter filter (minute);
    juce::StringArray written;

    // "Not found" every 100 ms for three and a half minutes, "Online" alongside it.
    for (juce::int64 t = 0; t <= 210000; t += 100)
    {
        written.addArray (filter.pass ("Connection status: Online", t));
        written.addArray (filter.pass ("Not found: http://127.0.0.1:9000/device/features", t));
    }

    EXPECT_EQ (written.joinIntoString ("\n"), juce::StringArray ({
        "Connection status: Online",
        "Not found: http://127.0.0.1:9000/device/features",
        "Connection status: Online ... repeated 599 times",
        "Not found: http://127.0.0.1:9000/device/features ... repeated 599 times",
        "Connection status: Online ... repeated 600 times",
        "Not found: http://127.0.0.1:9000/device/features ... repeated 600 times",
        "Connection status: Online ... repeated 600 times",
        "Not found: http://127.0.0.1:9000/device/features ... repeated 600 times",
    }).joinIntoString ("\n"));

    // The last half minute of repeats is summed up a minute after the last summary, and the
    // line forgotten once it has been quiet for a minute:
    // the next one is written as it is.
    EXPECT_TRUE (filter.expire (230000).isEmpty());
    EXPECT_EQ (filter.expire (240000), juce::StringArray ({ "Connection status: Online ... repeated 301 times",
                                                            "Not found: http://127.0.0.1:9000/device/features ... repeated 301 times" }));
    EXPECT_TRUE (filter.expire (400000).isEmpty());
    EXPECT_EQ (filter.pass ("Connection status: Online", 400000), juce::StringArray ({ "Connection status: Online" }));
}

TEST (RepeatedLineFilter, CasesByTiming)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, juce::int64>> lines;   // line, time
        juce::StringArray written;
    };

    const Case cases[] = {
        { "different lines all pass", { { "a", 0 }, { "b", 1 }, { "c", 2 } }, { "a", "b", "c" } },
        { "a repeat within the minute is held back", { { "a", 0 }, { "a", 59999 } }, { "a" } },
        { "a line back after a quiet minute is written as it is", { { "a", 0 }, { "a", 60000 } }, { "a", "a" } },
        { "a held repeat is told a minute after the line", { { "a", 0 }, { "a", 30000 }, { "a", 60000 } },
          { "a", "a ... repeated 1 time" } },
        // Another line's arrival writes the summary of one that stopped repeating.
        { "quiet line summed up when another comes", { { "a", 0 }, { "a", 1000 }, { "b", 61000 } },
          { "a", "a ... repeated 1 time", "b" } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RepeatedLineFilter filter (minute);
        juce::StringArray written;

        for (auto& [line, t] : c.lines)
            written.addArray (filter.pass (line, t));

        EXPECT_EQ (written.joinIntoString ("|"), c.written.joinIntoString ("|"));
    }
}

TEST (RepeatedLineFilter, HoldsFewLinesAndFlushesWhatItHeldBack)
{
    // Many different lines: the least recently seen makes room, and its held repeats are told.
    RepeatedLineFilter filter (minute, 3);
    EXPECT_EQ (filter.pass ("a", 0), juce::StringArray ({ "a" }));
    EXPECT_TRUE (filter.pass ("a", 1).isEmpty());
    filter.pass ("b", 2);
    filter.pass ("c", 3);
    EXPECT_EQ (filter.pass ("d", 4), juce::StringArray ({ "a ... repeated 1 time", "d" }));
    EXPECT_EQ (filter.pass ("a", 5), juce::StringArray ({ "a" })) << "forgotten, so written again";

    // Going away: every held repeat is told, and the filter starts afresh.
    EXPECT_TRUE (filter.pass ("a", 6).isEmpty());
    EXPECT_TRUE (filter.pass ("c", 7).isEmpty());
    auto rest = filter.flush();
    rest.sort (false);
    EXPECT_EQ (rest, juce::StringArray ({ "a ... repeated 1 time", "c ... repeated 1 time" }));
    EXPECT_TRUE (filter.flush().isEmpty());
    EXPECT_EQ (filter.pass ("c", 8), juce::StringArray ({ "c" }));
}
