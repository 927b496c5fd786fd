#pragma once

#include <juce_core/juce_core.h>

// Whether the worker running on the calling thread has been asked to stop, so that its blocking
// calls can end promptly instead of outliving the stop's time-out (a juce::Thread that has not
// ended in time is cancelled, and the unwind aborts the process inside JUCE's own thread entry).
//
// The worker is the juce::ThreadPoolJob running on this thread (removeJob or removeAllJobs with
// interrupt), otherwise the juce::Thread itself (stopThread, signalThreadShouldExit). Threads
// JUCE does not know (the message thread, std::thread) never read as stopped: their owners
// pass a flag of their own to what they call. HttpClient consults this for every request.
namespace WorkerStop
{
    bool requested();

    // Sleeps up to ms in short slices; false when a stop request ended it early.
    bool sleep (int ms);
}
