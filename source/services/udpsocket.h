#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// The one UDP socket that every datagram service uses.
//
// It keeps the meaning the services were written for: "bind to the chosen interface" means
// the socket hears that interface's multicast too. On Linux a socket bound to a unicast
// address hears no multicast at all, so binding to an interface address checks that the
// address is one of this machine's (a probe bind to addr:0), then binds 0.0.0.0:port, joins
// groups on that interface and sends multicast through it. IP_MULTICAST_ALL is off so the
// socket only hears the groups it joined itself.
//
// Every set-up call returns whether it took effect, so the services' "... true/false" log
// lines say what really happened.
//
// Threads: one thread may wait and read while another writes. close() and the set-up calls
// must not race with a thread that uses the socket; the owners stop their receive thread
// (or hold their send lock) around them.
class UdpSocket
{
public:
    UdpSocket();
    ~UdpSocket();

    UdpSocket (const UdpSocket&) = delete;
    UdpSocket& operator= (const UdpSocket&) = delete;

    bool isOpen() const noexcept      { return fd >= 0; }
    bool isBound() const noexcept     { return bound; }
    int getRawHandle() const noexcept { return fd; }

    // True when an IPv4 socket can be bound to ip:0, i.e. the address belongs to this machine.
    static bool isLocalAddress (const juce::String& ip);

    // SO_REUSEADDR; several sockets may then share a port (and hear the same multicast).
    bool setReuseAddress (bool enabled);

    // Binds to the port (0: any free one). An empty interface address means all interfaces
    // and the system's default multicast interface; otherwise the address must be local, and
    // it becomes the interface for joins and for outgoing multicast.
    bool bindToPort (int port, const juce::String& interfaceAddress = {});

    // The port actually bound (useful after binding port 0); 0 when unbound.
    int getBoundPort() const;
    // The interface chosen at bind time; empty for all interfaces.
    juce::String getInterfaceAddress() const { return interfaceAddress; }

    // IP_ADD_MEMBERSHIP on the chosen interface. False when not bound.
    bool joinMulticast (const juce::String& group);
    bool leaveMulticast (const juce::String& group);

    // Whether our own outgoing multicast is looped back to this host (a sending-side
    // option on Linux). False when not bound.
    bool setMulticastLoopbackEnabled (bool enabled);
    bool setMulticastTtl (int ttl);

    // SO_RCVBUF; the kernel may round or cap it, see getReceiveBufferSize().
    bool setReceiveBufferSize (int bytes);
    int getReceiveBufferSize() const;

    enum class WaitResult { ready, timedOut, stopped, failed };

    // Waits up to timeoutMs for a datagram, in short slices, and returns early with
    // `stopped` as soon as shouldStop() says so (e.g. Thread::threadShouldExit).
    WaitResult waitUntilReadable (int timeoutMs, const std::function<bool()>& shouldStop = {}) const;
    // The same until a datagram can be sent without blocking.
    WaitResult waitUntilWritable (int timeoutMs, const std::function<bool()>& shouldStop = {}) const;

    // One turn of a service's receive thread: waits up to waitMs, in short slices, for a
    // datagram and reads it into dest (a longer one is cut). With no open socket, or a broken
    // one, it idles for waitMs instead, so the loop neither spins nor misses a stop request.
    // The datagram's length with its sender in senderIp, or 0 when none was read.
    static int receiveOn (UdpSocket* socket, const juce::Thread& thread, int waitMs,
                          void* dest, int maxBytes, juce::String& senderIp);

    // One datagram without blocking: its length (at most maxBytes; a longer one is cut),
    // 0 when none is waiting, -1 on error or a closed socket. senderIp/senderPort are filled
    // when a datagram was read. truncated (optional) tells whether the datagram was longer.
    int read (void* dest, int maxBytes, juce::String& senderIp, int& senderPort, bool* truncated = nullptr);

    // One datagram; the number of bytes sent or -1.
    int write (const juce::String& ip, int port, const void* data, int numBytes);

    void close();

    // How many of these sockets are open in this process right now.
    static int getNumOpenSockets() noexcept;

    // The slice in which waitUntilReadable() checks shouldStop.
    static constexpr int waitSliceMs = 50;

private:
    WaitResult waitFor (short events, int timeoutMs, const std::function<bool()>& shouldStop) const;

    // IP_ADD_MEMBERSHIP or IP_DROP_MEMBERSHIP for the group on the chosen interface.
    bool changeMembership (const juce::String& group, int option);

    int fd = -1;
    bool bound = false;
    juce::String interfaceAddress;

    static std::atomic<int> openSockets;
};
