/*
 * Checks for a stop request on the calling thread's pool job first, then on its juce::Thread.
 * sleep() waits in slices of at most 50 ms, so a stop request ends a wait within one slice.
 */
#include "core/workerstop.h"

namespace WorkerStop
{
    bool requested()
    {
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            if (job->shouldExit())
                return true;

        auto* thread = juce::Thread::getCurrentThread();
        return thread != nullptr && thread->threadShouldExit();
    }

    bool sleep (int ms)
    {
        constexpr int sliceMs = 50;
        // A negative ms counts as zero, so sleep returns true at once unless a stop was already
        // requested.
        const auto end = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, ms);

        for (;;)
        {
            if (requested())
                return false;

            const auto left = end - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0.0)
                return true;

            // The remaining time is rounded up and at least 1 ms is slept, so a fraction of a
            // millisecond left never makes the loop spin.
            juce::Thread::sleep (juce::jlimit (1, sliceMs, (int) std::ceil (left)));
        }
    }
}
