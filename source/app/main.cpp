#include "app/corvaliapplication.h"
#include "services/sapservice.h"

// Built before any other object of static storage (so before the application object), in
// whatever order the linker puts the files, and destroyed after them all (core/globals.h).
__attribute__ ((init_priority (101))) static Published<SapService> streamAnnouncementListener = []
{
    // JUCE's per-thread bookkeeping, made first so that it outlives the listener's thread.
    juce::Thread::getCurrentThread();
    return Published<SapService> (sapService);
}();

START_JUCE_APPLICATION (CorvaliApplication)
