// Publishing a process-wide object: its accessor finds it only while it is complete.

#include <gtest/gtest.h>

#include "core/globals.h"

#include <stdexcept>

namespace
{
    struct Probe;
    Probe* probeAccessor = nullptr;

    // What the accessor pointed at while a probe was built and while it went.
    struct Seen
    {
        const Probe* whileBuilt = nullptr;
        const Probe* whileGoing = nullptr;
    };

    struct Probe
    {
        Probe (Seen& seenToFill, int valueToKeep, bool fail) : seen (seenToFill), value (valueToKeep)
        {
            seen.whileBuilt = probeAccessor;
            if (fail)
                throw std::runtime_error ("not built");
        }

        ~Probe() { seen.whileGoing = probeAccessor; }

        Seen& seen;
        int value;
    };
}

TEST (Globals, PublishedPointsTheAccessorAtTheObjectOnlyWhileItIsComplete)
{
    Seen seen;
    {
        Published<Probe> probe { probeAccessor, seen, 7, false };
        EXPECT_EQ (seen.whileBuilt, nullptr);
        ASSERT_EQ (probeAccessor, &*probe);
        EXPECT_EQ (probeAccessor->value, 7);
    }
    EXPECT_EQ (seen.whileGoing, nullptr);
    EXPECT_EQ (probeAccessor, nullptr);

    Seen failed;
    EXPECT_THROW ((Published<Probe> { probeAccessor, failed, 8, true }), std::runtime_error);
    EXPECT_EQ (probeAccessor, nullptr) << "an object that was never complete is never published";
}
