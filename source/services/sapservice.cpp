/*
 * Receives SAP datagrams on its own thread and keeps a bounded, ordered list of sessions. run()
 * gets each datagram through UdpSocket::receiveOn and passes it to handlePacket, which parses it,
 * builds a session key and puts the entry with that key at the end of the list. getSessions copies
 * the list under the same mutex. keys runs parallel to sessions, so the two are erased and
 * appended together.
 */
#include "services/sapservice.h"

#include "core/exceptionreport.h"

namespace
{
    // What makes two announcements the same session: the announcer and the SDP origin without
    // its version field (which changes with every edit), else the message id hash.
    juce::String sessionKey (const sap::Announcement& a)
    {
        juce::StringArray origin;
        origin.addTokens (a.description.origin, " ", {});
        origin.removeEmptyStrings();

        // With no o= line the key falls back to the hash, so two announcements from one address
        // with the same hash count as one session.
        if (origin.isEmpty())
            return a.originAddress + "#" + juce::String (a.messageIdHash);

        if (origin.size() > 2)
            origin.remove (2);

        return a.originAddress + "|" + origin.joinIntoString (" ");
    }
}

SapService::SapService (int port, const juce::String& group)
    : juce::Thread ("Thread for receiving sap messages")
{
    socket.setReuseAddress (true);

    // The join and the loopback setting only follow a successful bind; the thread starts either
    // way.
    if (socket.bindToPort (port))
    {
        socket.joinMulticast (group);
        socket.setMulticastLoopbackEnabled (false);
    }

    startThread();
}

SapService::~SapService()
{
    // The thread is stopped before the socket closes, so the receive loop never uses a closed
    // descriptor.
    stopThread (stopTimeoutMs);
    socket.close();
}

void SapService::handlePacket (const uint8_t* data, size_t size)
{
    auto announcement = sap::parseAnnouncement (data, size);

    if (! announcement.complete)
    {
        ++malformed;
        return;
    }

    const auto key = sessionKey (announcement);

    Session session;
    session.sessionName = announcement.description.sessionName;
    session.sdpText = std::move (announcement.sdpText);
    session.description = std::move (announcement.description);
    session.originAddress = std::move (announcement.originAddress);
    session.messageIdHash = announcement.messageIdHash;
    session.deletion = announcement.deletion;

    // Parsing and key building run before the lock is taken; only the list update is held under
    // it.
    const std::lock_guard<std::mutex> lock (sessionsLock);

    for (size_t i = 0; i < keys.size(); ++i)
    {
        if (keys[i] == key)
        {
            keys.erase (keys.begin() + (std::ptrdiff_t) i);
            sessions.erase (sessions.begin() + (std::ptrdiff_t) i);
            break;
        }
    }

    // The matching entry is removed first, so an eviction only happens when a new key reaches a
    // full list: with 256 entries, a new key drops sessions[0].
    if ((int) sessions.size() >= maxSessions)
    {
        keys.erase (keys.begin());
        sessions.erase (sessions.begin());
    }

    keys.push_back (key);
    sessions.push_back (std::move (session));
}

std::vector<SapService::Session> SapService::getSessions() const
{
    const std::lock_guard<std::mutex> lock (sessionsLock);
    return sessions;
}

void SapService::run()
{
    while (! threadShouldExit())
    {
        ExceptionReport::guard ("sapservice", __LINE__, [this]
        {
            // Datagrams longer than bufferSize are cut to it by the read.
            uint8_t buffer[bufferSize];
            juce::String senderIp;
            const int bytesRead = UdpSocket::receiveOn (&socket, *this, receiveWaitMs, buffer, bufferSize, senderIp);

            if (bytesRead <= 0)
                return;

            handlePacket (buffer, (size_t) bytesRead);
            ++received; // after the session is held, so a reader that sees the count sees it
            // Pausing after each handled datagram limits the loop to at most one datagram per 10
            // ms.
            wait (passPauseMs);
        });
    }
}
