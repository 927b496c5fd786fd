#pragma once

// The one way tests reach a loudspeaker's private fields: to set what a device would have
// reported without talking to one, and to look at the network log. Loudspeaker names this
// struct its friend; keep every such accessor here.

#include "core/loudspeaker.h"

#include <functional>
#include <mutex>
#include <shared_mutex>

struct LoudspeakerTestAccess
{
    // Runs the change under the exclusive data lock, as the loudspeaker's own stores do.
    static void set (Loudspeaker& l, const std::function<void (Loudspeaker&)>& change)
    {
        std::unique_lock<std::shared_mutex> lock (l.dataLock);
        change (l);
    }

    // Use these inside set().
    static Loudspeaker::Settings& settings (Loudspeaker& l)  { return l.settings; }
    static juce::String& connectionStatus (Loudspeaker& l)   { return l.connectionStatus; }
    static juce::String& inputMode (Loudspeaker& l)          { return l.inputMode; }
    static juce::String& powerState (Loudspeaker& l)         { return l.powerState; }
    static juce::String& updateStatus (Loudspeaker& l)       { return l.updateStatus; }
    static juce::String& availableUpdate (Loudspeaker& l)    { return l.availableUpdate; }
    static juce::String& errorSeverity (Loudspeaker& l)      { return l.errorSeverity; }
    static float& level (Loudspeaker& l)                     { return l.level; }
    static bool& mute (Loudspeaker& l)                       { return l.mute; }
    static std::array<Filter, 20>& filters (Loudspeaker& l)  { return l.filters; }

    static juce::FileLogger* networkLog (Loudspeaker& l)     { return l.networkLog.get(); }
};
