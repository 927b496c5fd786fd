#pragma once

// Set-up shared by the fuzz targets that drive the loudspeaker model.

#include "core/loudspeaker.h"
#include "core/sharedobjects.h"

namespace fuzzsupport
{
    // The pool, configuration and cloud login that the model and the services reach, made on
    // first use (after the process-wide constants) and kept for the whole run.
    inline void makeSharedObjects()
    {
        static SharedObjects shared;
    }

    // The readers log their failures; a fuzzer run would otherwise write a line per input.
    inline void silenceLog()
    {
        struct SilentLogger : juce::Logger
        {
            void logMessage (const juce::String&) override {}
        };

        static SilentLogger logger;
        juce::Logger::setCurrentLogger (&logger);
    }

    // A loudspeaker whose polling timers do not run, so that only the input reaches it. It
    // lives until exit.
    inline Loudspeaker* makeQuietLoudspeaker()
    {
        makeSharedObjects();
        auto* made = new Loudspeaker ("10.0.0.2", "00:1A:2B:3C:4D:5E", "loudspeaker");
        made->stopTimer (Loudspeaker::writeBackTimer);
        made->stopTimer (Loudspeaker::eventsSetupTimer);
        return made;
    }

    // One such loudspeaker for the whole run, with the log silenced.
    inline Loudspeaker& sharedLoudspeaker()
    {
        static Loudspeaker* l = []
        {
            silenceLog();
            return makeQuietLoudspeaker();
        }();
        return *l;
    }
}
