#pragma once

#include "services/sappacket.h"
#include "services/udpsocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Listens for stream announcements (SAP with SDP text) on 239.255.255.255:9875 and keeps the
// sessions they describe. The application has one for the whole process, built before every
// other process-wide object (source/app/main.cpp); it does not follow the configuration and is
// never restarted.
//
// Announcements repeat for ever, so the list holds one entry per session: a session is its
// announcer's address with its SDP origin line (less the version field), or the message id
// hash when there is no origin line. A later announcement, a deletion included, replaces the
// entry and moves it to the end; beyond maxSessions the oldest entry goes.
//
// Threads: the receive thread alone uses the socket; the getters may be called from any thread.
class SapService : public juce::Thread
{
public:
    struct Session
    {
        juce::String sessionName;     // the description's session name
        juce::String sdpText;         // as received
        sap::SdpDescription description;
        juce::String originAddress;   // the announcement header's originating source
        int messageIdHash = 0;
        bool deletion = false;        // the last word about this session was its deletion
    };

    static constexpr int maxSessions = 256;
    static constexpr int bufferSize = 1000;     // longer datagrams are cut
    static constexpr int receiveWaitMs = 1000;
    static constexpr int passPauseMs = 10;      // also bounds what a flood costs
    static constexpr int stopTimeoutMs = 1000;

    // Binds the port on all interfaces (0: any free port, for tests), joins the group on the
    // default interface and starts the receive thread at once. A failed step leaves it silent.
    explicit SapService (int port = sap::port, const juce::String& group = sap::groupAddress);
    // Stops the thread (it ends within a wait slice) and closes the socket.
    ~SapService() override;

    // Handles one datagram as the receive loop does (receive thread, or a test's own thread).
    void handlePacket (const uint8_t* data, size_t size);

    std::vector<Session> getSessions() const;
    bool isSocketBound() const noexcept { return socket.isBound(); }
    int getBoundPort() const            { return socket.getBoundPort(); }

    struct Counters
    {
        juce::uint64 received = 0;   // datagrams read and handled
        juce::uint64 malformed = 0;  // of those, too short for their header: no session
    };
    Counters getCounters() const { return { received.load(), malformed.load() }; }

private:
    void run() override;

    UdpSocket socket;

    mutable std::mutex sessionsLock;
    std::vector<Session> sessions;   // oldest first
    std::vector<juce::String> keys;  // sessions[i]'s key

    std::atomic<juce::uint64> received { 0 }, malformed { 0 };

    JUCE_DECLARE_NON_COPYABLE (SapService)
};
