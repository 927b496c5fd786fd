// The write-back job's mark: a change made while a request is under way keeps it, and a token
// read before any later set or clear never matches again.

#include <gtest/gtest.h>

#include "core/dirtyflag.h"

#include <atomic>
#include <functional>
#include <set>
#include <thread>

TEST (DirtyFlag, KeepsAChangeMadeWhileARequestIsUnderWay)
{
    DirtyFlag flag;
    EXPECT_FALSE (flag.isSet());
    EXPECT_FALSE (flag.clearIfUnchanged (flag.token())) << "nothing to clear";

    flag.set();
    const auto sent = flag.token();
    flag.set(); // the user changes the value again while the first one is on its way
    EXPECT_FALSE (flag.clearIfUnchanged (sent));
    EXPECT_TRUE (flag.isSet());

    const auto next = flag.token();
    EXPECT_TRUE (flag.clearIfUnchanged (next));
    EXPECT_FALSE (flag.isSet());
}

// A job reads the token with the value it sends; by the time the device answers, the mark may
// have been cleared (a merge, a drop) and set again any number of times. The job's token then
// clears nothing, whatever happened in between.
TEST (DirtyFlag, AStaleTokenNeverClearsALaterMark)
{
    struct Case
    {
        const char* what;
        std::function<void (DirtyFlag&)> meanwhile;
    };

    const Case cases[] = {
        { "set again",                        [] (DirtyFlag& f) { f.set(); } },
        { "cleared, then set again",          [] (DirtyFlag& f) { f.clear(); f.set(); } },
        { "cleared twice, then set again",    [] (DirtyFlag& f) { f.clear(); f.clear(); f.set(); } },
        { "cleared by its own token, then set again",
                                              [] (DirtyFlag& f) { f.clearIfUnchanged (f.token()); f.set(); } },
        { "set and cleared many times, set last",
                                              [] (DirtyFlag& f) { for (int i = 0; i < 100; ++i) { f.set(); f.clear(); } f.set(); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        for (int earlierRounds : { 0, 1, 5 })
        {
            SCOPED_TRACE (earlierRounds);
            DirtyFlag flag;

            for (int i = 0; i < earlierRounds; ++i)
            {
                flag.set();
                ASSERT_TRUE (flag.clearIfUnchanged (flag.token()));
            }

            flag.set();
            const auto sent = flag.token();
            c.meanwhile (flag);

            EXPECT_NE (flag.token(), sent) << "a token came back";
            EXPECT_FALSE (flag.clearIfUnchanged (sent));
            EXPECT_TRUE (flag.isSet()) << "the later mark was lost";

            // The later mark's own token still clears it.
            EXPECT_TRUE (flag.clearIfUnchanged (flag.token()));
            EXPECT_FALSE (flag.isSet());
        }
    }
}

TEST (DirtyFlag, NoTokenRepeatsAcrossSetsAndClears)
{
    DirtyFlag flag;
    std::set<juce::uint64> seen { flag.token() };
    juce::uint64 lastSet = 0;

    for (int round = 0; round < 200; ++round)
    {
        // A set's token is greater than every earlier one: a choice can be told from those before.
        const auto made = flag.set();
        EXPECT_EQ (made, flag.token());
        EXPECT_GT (made, lastSet);
        lastSet = made;
        EXPECT_TRUE (seen.insert (flag.token()).second) << "round " << round << ": set";

        // Cleared one way or the other: by the job's token, or whatever set it.
        if (round % 2 == 0)
            flag.clear();
        else
            flag.clearIfUnchanged (flag.token());

        EXPECT_FALSE (flag.isSet());
        EXPECT_TRUE (seen.insert (flag.token()).second) << "round " << round << ": clear";
    }
}

TEST (DirtyFlag, ClearDropsTheMarkWhateverSetIt)
{
    DirtyFlag flag;

    // Nothing set: a clear changes nothing, and the token read before still clears nothing.
    const auto unset = flag.token();
    flag.clear();
    EXPECT_FALSE (flag.isSet());
    EXPECT_FALSE (flag.clearIfUnchanged (unset));

    // Set any number of times: one clear drops the mark, and a token read while it was set is
    // stale from then on.
    flag.set();
    flag.set();
    const auto marked = flag.token();
    flag.clear();
    EXPECT_FALSE (flag.isSet());
    EXPECT_FALSE (flag.clearIfUnchanged (marked));
    EXPECT_FALSE (flag.isSet());

    // A token read after the clear is not a mark: it clears nothing either.
    const auto cleared = flag.token();
    EXPECT_FALSE (flag.clearIfUnchanged (cleared));
    flag.set();
    EXPECT_FALSE (flag.clearIfUnchanged (cleared));
    EXPECT_TRUE (flag.isSet());
}

// The job on one thread, the user on another, as the loudspeaker has them (a value and its mark;
// the job reads the token before the value it sends): once both have stopped and the mark is
// clear, the newest value is the one the job sent last.
TEST (DirtyFlag, TheNewestValueIsSentLastWhileSetsAndClearsRace)
{
    constexpr int values = 20000;
    DirtyFlag flag;
    std::atomic<int> value { 0 };
    std::atomic<bool> userDone { false };
    int sentLast = 0;
    int sends = 0;

    std::thread user ([&]
    {
        for (int v = 1; v <= values; ++v)
        {
            value = v;
            flag.set();

            // Now and then something drops the mark and a new choice sets it again.
            if (v % 97 == 0)
            {
                flag.clear();
                flag.set();
            }
        }

        userDone = true;
    });

    std::thread job ([&]
    {
        while (! userDone || flag.isSet())
        {
            if (! flag.isSet())
            {
                std::this_thread::yield();
                continue;
            }

            const auto token = flag.token();
            const auto sent = value.load();
            ++sends;

            if (flag.clearIfUnchanged (token))
                sentLast = sent;
        }
    });

    user.join();
    job.join();

    EXPECT_FALSE (flag.isSet());
    EXPECT_GT (sends, 0);
    EXPECT_EQ (sentLast, values) << "the newest value was never sent, or an older one cleared its mark";
}
