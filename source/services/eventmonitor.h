#pragma once

#include "services/multicastreceiver.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

// Receives the event datagrams that subscribed loudspeakers send (meters, temperatures,
// events as JSON text) and hands each to the loudspeaker of the registry whose address sent
// it. The socket is made anew every time the thread starts, with the interface address and
// monitor port configured at that moment; it also joins the event group.
//
// Threads: run() alone uses the socket. The getters may be called from any thread.
class EventMonitor : public juce::Thread,
                     public juce::ChangeBroadcaster
{
public:
    EventMonitor();
    ~EventMonitor() override;

    // Handles one datagram's bytes as the receive loop does. Receive thread (or a test while
    // the thread is stopped).
    void handleDatagram (const uint8_t* data, int size, const juce::String& senderIp);

    // The socket made by the last start, for the owner and tests.
    bool isSocketBound() const;
    int getBoundPort() const;
    juce::String getInterfaceAddress() const;
    int getReceiveBufferSize() const;

    // What the receive loop has seen since construction.
    struct Counters
    {
        juce::uint64 received = 0;      // datagrams read (any length) and dealt with
        juce::uint64 handed = 0;        // given to a loudspeaker's parser
        juce::uint64 unknownSender = 0; // dropped: no loudspeaker at that address
        juce::uint64 unknownLogged = 0; // of those, logged by name
    };
    Counters getCounters() const;

    static constexpr int bufferSize = 1000;
    static constexpr int receiveWaitMs = 1000;
    // A burst from many devices overflows the system's default buffer; the kernel may cap it.
    static constexpr int receiveBufferBytes = 4 << 20;

    // Unknown senders: at most this many lines per window, each address at most once per
    // window, then one line that says how many went unlogged.
    static constexpr int unknownLogWindowMs = 10000;
    static constexpr int unknownLinesPerWindow = 10;
    void setUnknownSenderLogWindow (int milliseconds);

private:
    void run() override;
    void openSocket();
    void logUnknownSender (const juce::String& ip);

    MulticastReceiver receiver { "EventMonitor: tmpsckt->" };
    const juce::String group { "239.0.0.3" };
    const int port = 49154;

    std::atomic<juce::uint64> received { 0 }, handed { 0 }, unknownSender { 0 }, unknownLogged { 0 };

    std::atomic<int> unknownWindowMs { unknownLogWindowMs };

    // Receive thread only.
    juce::uint32 unknownWindowStart = 0;
    bool unknownWindowOpen = false;
    std::vector<juce::String> unknownLoggedInWindow;
    juce::uint64 unknownSuppressed = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EventMonitor)
};
