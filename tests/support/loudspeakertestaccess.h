#pragma once

// The one way tests (and the scale bench) reach a loudspeaker's private fields: to set what a
// device would have reported without talking to one, to watch and steer the write-back job's
// marks, and to look at the network log. Loudspeaker names this struct its friend; keep every
// such accessor here.

#include "core/loudspeaker.h"
#include "support/devicestatesprint.h"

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
    static ConnectionStatus& connectionStatus (Loudspeaker& l) { return l.deviceStatus.connectionStatus; }
    static juce::String& inputMode (Loudspeaker& l)          { return l.inputMode; }
    static PowerState& powerState (Loudspeaker& l)           { return l.deviceStatus.powerState; }
    static UpdateState& updateStatus (Loudspeaker& l)        { return l.deviceStatus.updateStatus; }
    static juce::String& availableUpdate (Loudspeaker& l)    { return l.deviceStatus.availableUpdate; }
    static Severity& errorSeverity (Loudspeaker& l)          { return l.deviceStatus.errorSeverity; }
    static float& level (Loudspeaker& l)                     { return l.level; }
    static bool& mute (Loudspeaker& l)                       { return l.mute; }
    static bool& levelKnown (Loudspeaker& l)                 { return l.levelKnown; }
    static std::array<Filter, 20>& filters (Loudspeaker& l)  { return l.filters; }

    // The connection status with its event entry and announcement, as the loudspeaker's own
    // stores set it; use inside set().
    static void setConnectionStatusLocked (Loudspeaker& l, ConnectionStatus status)
    {
        l.setConnectionStatusLocked (status);
    }

    // The write-back job's marks (const for a const loudspeaker): to look at, and to set or
    // clear as the loudspeaker's own code does (set() as a timer or the event parser,
    // clearIfUnchanged as the job).
    template <typename L> static auto& fullRefresh (L& l)             { return l.mark (Loudspeaker::Mark::fullRefresh); }
    template <typename L> static auto& eventsPoll (L& l)              { return l.mark (Loudspeaker::Mark::eventsPoll); }
    template <typename L> static auto& eventsSetup (L& l)             { return l.mark (Loudspeaker::Mark::eventsSetup); }
    template <typename L> static auto& audioRefresh (L& l)            { return l.mark (Loudspeaker::Mark::audioRefresh); }
    template <typename L> static auto& volumePending (L& l)           { return l.mark (Loudspeaker::Mark::volumePending); }
    template <typename L> static auto& profileRestore (L& l)          { return l.mark (Loudspeaker::Mark::profileRestore); }
    template <typename L> static auto& inputsPending (L& l)           { return l.mark (Loudspeaker::Mark::inputsPending); }
    template <typename L> static auto& delayPending (L& l)            { return l.mark (Loudspeaker::Mark::delayPending); }
    template <typename L> static auto& sensitivityPending (L& l)      { return l.mark (Loudspeaker::Mark::sensitivityPending); }
    template <typename L> static auto& ledPending (L& l)              { return l.mark (Loudspeaker::Mark::ledPending); }
    template <typename L> static auto& firmwareUpload (L& l)          { return l.mark (Loudspeaker::Mark::firmwareUpload); }
    template <typename L> static auto& powerPending (L& l)            { return l.mark (Loudspeaker::Mark::powerPending); }
    template <typename L> static auto& issPending (L& l)              { return l.mark (Loudspeaker::Mark::issPending); }
    template <typename L> static auto& roomFiltersPending (L& l)      { return l.mark (Loudspeaker::Mark::roomFiltersPending); }

    // A write-back job is posted and has not ended yet.
    static bool jobRunning (const Loudspeaker& l)           { return l.jobRunning.load(); }

    // The room filters the write-back job would send now, with the mark's token.
    static auto changedFilters (const Loudspeaker& l)       { return l.getChangedFilters(); }

    static juce::FileLogger* networkLog (Loudspeaker& l)     { return l.networkLog.get(); }

    // The file of the per-device network log, or none while the log is closed.
    static juce::File networkLogFile (Loudspeaker& l)
    {
        std::lock_guard<std::mutex> lock (l.logLock);
        return l.networkLog != nullptr ? l.networkLog->getLogFile() : juce::File();
    }

    // set(), then the state announcement a device reply would bring, for views that follow it.
    static void setAndAnnounce (Loudspeaker& l, const std::function<void (Loudspeaker&)>& change)
    {
        set (l, change);
        l.stateBroadcaster->sendChangeMessage();
    }

    // The request layer itself, under the request lock as every endpoint sends.
    static int put (Loudspeaker& l, const juce::String& path, const juce::String& body,
                    const Loudspeaker::RequestOptions& options = {})
    {
        std::lock_guard<std::mutex> request (l.requestLock);
        return l.putRequest (juce::URL (l.getBaseUrl() + path), body, options);
    }

    static juce::String get (Loudspeaker& l, const juce::String& path, int timeoutMs = Loudspeaker::readTimeoutMs,
                             const Loudspeaker::RequestOptions& options = {})
    {
        std::lock_guard<std::mutex> request (l.requestLock);
        return l.getRequest (juce::URL (l.getBaseUrl() + path), timeoutMs, options);
    }

    // One tick of the write-back timer, as the loudspeaker's own timer makes it: the job goes to
    // the pool when something is marked and the device may be sent to.
    static void writeBackTick (Loudspeaker& l) { l.timerCallback (Loudspeaker::writeBackTimer); }

    // Holds the request lock, as a request under way does, until the returned lock is released.
    static std::unique_lock<std::mutex> holdRequests (Loudspeaker& l)
    {
        return std::unique_lock<std::mutex> (l.requestLock);
    }

    // No request holds the request lock now.
    static bool requestsIdle (Loudspeaker& l)
    {
        std::unique_lock<std::mutex> probe (l.requestLock, std::try_to_lock);
        return probe.owns_lock();
    }
};
