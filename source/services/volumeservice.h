#pragma once

#include "core/repeatedlinefilter.h"
#include "services/multicastreceiver.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>
#include <optional>

// Receives zone volume messages on the control group and stores them as the zones' volumes;
// its timer sends every known zone volume to the zones' devices again. The service manager
// creates it and never starts it: the socket is opened, and the timer started, only when the
// thread runs (with the configuration of that moment).
//
// The group is open to any host and nothing authenticates a message: whoever can send to it
// sets the zones' stored volumes.
//
// Threads: run() alone uses the socket; the timer runs on the message thread. The receive
// thread reaches the zones only through the registry's locked visit.
class VolumeService : public juce::Thread,
                      public juce::ChangeBroadcaster,
                      public juce::Timer
{
public:
    // receivePort: the control group's port; tests give another so they can run side by side.
    explicit VolumeService (int receivePort = defaultPort);
    ~VolumeService() override;

    // One volume command: {"vol": {"level": dB, "mute": bool, "zone": id}}. Without an integer
    // zone it is meant for every zone. Without a level it sets the mute alone.
    struct Message
    {
        std::optional<float> level;
        bool mute = false;
        std::optional<juce::int64> zone;
    };

    // The command in a datagram's text, or nothing (with the reason) when the text is not JSON,
    // holds no "vol" object, a level that is not finite, or neither a level nor a mute.
    enum class Refusal { none, notJson, noVolume, badLevel, noLevel };
    static std::optional<Message> parse (const juce::String& text, Refusal& refusal);

    // Handles one datagram's bytes as the receive loop does. Receive thread (or a test while
    // the thread is stopped).
    void handleDatagram (const uint8_t* data, int size);

    // Stores the message's volume in the zones it is meant for (the level kept within each
    // zone's range; without a level, the mute alone); sends nothing to the devices. Any thread.
    static void apply (const Message& message);

    // Sends every zone's known volume to its devices again. Message thread.
    void timerCallback() override;

    // The socket made by the last run, for tests.
    bool isSocketBound() const;
    // The receive thread has started the resend timer (readable from any thread, unlike the
    // timer's own state).
    bool hasStartedResendTimer() const noexcept { return resendTimerStarted.load(); }
    juce::String getGroup() const;

    // The last applied message's values (the level of the last one that carried a level).
    float getLevel() const noexcept { return level.load(); }
    bool getMute() const noexcept   { return mute.load(); }

    static constexpr int defaultPort = 49152;
    int getPort() const noexcept { return port; }
    static constexpr int bufferSize = 1000;
    static constexpr int receiveWaitMs = 1000;

    // The lowest level the zones' devices take; a zone's highest is its own.
    static constexpr float minimumLevel = -130.0f;

private:
    std::atomic<bool> resendTimerStarted { false };
    void run() override;
    void openSocket();
    void logRefusal (const juce::String& line);

    MulticastReceiver receiver { "VolumeService: sckt." };
    const int port;

    // The group of the last run; the receive thread replaces it.
    juce::String group { "239.0.0.2" };
    mutable std::mutex groupLock;

    std::atomic<float> level { 0.0f };
    std::atomic<bool> mute { false };

    // Receive thread only: anyone may send to the group, so a stream of broken datagrams is
    // logged once and then summed up.
    RepeatedLineFilter refusals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeService)
};
