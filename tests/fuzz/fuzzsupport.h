#pragma once

// Set-up shared by the fuzz targets that drive the loudspeaker model.

#include "core/loudspeaker.h"
#include "core/sharedobjects.h"

#include <memory>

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

    // A loudspeaker whose polling timers do not run, so that only the input reaches it. A MAC
    // that names no file gives it no network log, so it may be initialised on every input.
    inline std::unique_ptr<Loudspeaker> quietLoudspeaker (const juce::String& mac)
    {
        makeSharedObjects();
        auto made = std::make_unique<Loudspeaker> ("10.0.0.2", mac, "loudspeaker");
        made->stopTimer (Loudspeaker::writeBackTimer);
        made->stopTimer (Loudspeaker::eventsSetupTimer);
        return made;
    }

    // One with a MAC address; it lives until exit.
    inline Loudspeaker* makeQuietLoudspeaker()
    {
        return quietLoudspeaker ("00:1A:2B:3C:4D:5E").release();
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
