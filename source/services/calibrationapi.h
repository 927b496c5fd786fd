#pragma once

#include "core/cloudsettings.h"

#include <juce_core/juce_core.h>

#include <functional>

// The conversation with the cloud calibration service: sixteen calls, each blocking the calling
// thread, in the order runCloudCalibration makes them. All traffic goes over HTTPS through the
// shared cloud settings; query and form values are always encoded, so an answer (the session
// id) cannot add parameters to a later request. Every failure is logged (outside text cleaned)
// and ends the conversation with false; a call that gets no answer is a failure unless its
// result is never looked at (checkMicFile, updateAutocalDuration, updateInUseField).
//
// Each call's time-out limits connecting and any pause in its transfer (CloudSettings), so a
// large upload on an ordinary link is not cut. A call ends early, as a failure that is not
// logged, when the worker running it is asked to stop (HttpClient) or shouldStop says so.
class CalibrationApi
{
public:
    static constexpr const char* servicePath = "/SorvaneCloud/CloudServices/1.2/CloudAutocal/";
    static constexpr const char* microphoneSerial = "942580";

    struct Settings
    {
        CloudSettings cloud = CloudSettings::fromEnvironment();
        juce::String userId, macAddress, computer, location;
        juce::String cloudVersion { "3.1.0  Build 128" };
        juce::String loginStatus { "nonlogged" };
        juce::String userName { "corvali" };
        int loudspeakerCount = 0;
        juce::File uploadArchive;      // sent by uploadUserData
        juce::File downloadArchive;    // written by downloadResults
        juce::File autocalText;        // written by downloadAutocalText
        int calibrationTimeoutMs = 200000;
        juce::int64 maxArchiveBytes = 256 * 1024 * 1024;
    };

    explicit CalibrationApi (Settings settings, std::function<bool()> shouldStop = {});

    // The whole conversation; status receives the progress texts.
    bool runCloudCalibration (const std::function<void (const juce::String&)>& status = {});

    bool ping();
    bool checkMicFile (const juce::String& serial);
    bool queryServerStatus();
    bool queryNumberOfRequests();
    bool upsertMachineAndSession();
    bool startSession();
    bool createFolder();
    bool updateStatus (const juce::String& status);
    bool uploadUserData();
    bool downloadAutocalText();
    bool runAutocal();
    bool keepSessionAlive();
    bool updateAutocalDuration();
    bool downloadResults();
    bool destroySession();
    bool updateInUseField();

    juce::String getSessionId() const { return sessionId; }
    const Settings& getSettings() const noexcept { return settings; }

private:
    struct Answer
    {
        bool received = false;     // a complete reply arrived (any status)
        bool stopped = false;      // ended by a stop: nothing to log
        int status = 0;
        juce::String text;
    };

    using Parameters = juce::StringPairArray;

    juce::URL endpoint (const juce::String& name, const Parameters& query = {}) const;
    Answer get (const juce::URL& url, int timeoutMs);
    Answer post (const juce::URL& url, const juce::String& contentType, juce::MemoryBlock body, int timeoutMs);
    Answer perform (HttpClient::Request request, const juce::URL& url);
    // A GET whose 200 reply is written to target (deleted first); false, with target removed,
    // for anything else.
    bool download (const juce::URL& url, int timeoutMs, const juce::File& target);

    // The two log lines of a call: no answer, and an answer that failed its test.
    static void logNoAnswer (const juce::URL& url);
    static void logAnswer (const juce::URL& url, const juce::String& answer);
    // Logs the answer when passed is false (unless the call was stopped); returns passed.
    static bool check (const juce::URL& url, const Answer& answer, bool passed);

    static juce::String formBody (const Parameters& fields);

    // A request of these settings, with the stop hook.
    HttpClient::Request request (const juce::URL& url, int timeoutMs, juce::int64 maxBytes) const;

    Settings settings;
    std::function<bool()> shouldStop;
    juce::String sessionId;
};
