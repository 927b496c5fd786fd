/*
 * Wraps one nonblocking IPv4 datagram descriptor with POSIX calls. The constructor opens it, and
 * bindToPort always binds the wildcard address. bindToPort also records an optional interface
 * address, which changeMembership uses for group joins and IP_MULTICAST_IF uses for sends. waitFor
 * polls in slices of waitSliceMs so a stop check runs between them, and receiveOn combines that
 * wait with read for a service's receive loop. openSockets counts descriptors the constructor
 * opened and close has not yet released.
 */
#include "services/udpsocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef IP_MULTICAST_ALL
 // Defined here only when the system headers do not provide it.
 #define IP_MULTICAST_ALL 49
#endif

// Shared by every instance; atomic because sockets are opened and closed on different threads.
std::atomic<int> UdpSocket::openSockets { 0 };

namespace
{
    bool toAddress (const juce::String& ip, in_addr& out)
    {
        // An empty string is refused before inet_pton, which accepts only dotted IPv4 text, so
        // host names fail too.
        return ip.isNotEmpty() && ::inet_pton (AF_INET, ip.toRawUTF8(), &out) == 1;
    }

    bool setIntOption (int fd, int level, int name, int value)
    {
        // A closed socket fails without reaching setsockopt.
        return fd >= 0 && ::setsockopt (fd, level, name, &value, sizeof (value)) == 0;
    }
}

UdpSocket::UdpSocket()
{
    // Nonblocking so recvfrom never stalls; all waiting happens in poll inside waitFor.
    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

    if (fd >= 0)
    {
        // Counted only on success, matching close(), which decrements only for an open descriptor.
        ++openSockets;
        // Only the groups this socket joins, not every group some socket on the host joined.
        setIntOption (fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);
    }
}

UdpSocket::~UdpSocket()
{
    close();
}

int UdpSocket::getNumOpenSockets() noexcept
{
    return openSockets.load();
}

bool UdpSocket::isLocalAddress (const juce::String& ip)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;

    if (! toAddress (ip, addr.sin_addr))
        return false;

    // A throwaway socket on port 0, so the probe never occupies this object's descriptor or a real
    // port.
    const int probe = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;

    const bool ok = ::bind (probe, reinterpret_cast<const sockaddr*> (&addr), sizeof (addr)) == 0;
    ::close (probe);
    return ok;
}

bool UdpSocket::setReuseAddress (bool enabled)
{
    return setIntOption (fd, SOL_SOCKET, SO_REUSEADDR, enabled ? 1 : 0);
}

bool UdpSocket::bindToPort (int port, const juce::String& interface)
{
    // A second bind on the same object is refused; port 0 passes and lets the kernel choose.
    if (fd < 0 || bound || port < 0 || port > 65535)
        return false;

    in_addr chosen {};
    chosen.s_addr = htonl (INADDR_ANY);

    if (interface.isNotEmpty())
    {
        // Windows semantics: binding to an address that is not ours fails.
        if (! toAddress (interface, chosen) || ! isLocalAddress (interface))
            return false;
    }

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons ((uint16_t) port);
    // chosen is not bound; it only steers joins and outgoing multicast below.
    addr.sin_addr.s_addr = htonl (INADDR_ANY);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&addr), sizeof (addr)) != 0)
        return false;

    if (interface.isNotEmpty())
    {
        // Outgoing multicast leaves through the chosen interface, from its address.
        if (::setsockopt (fd, IPPROTO_IP, IP_MULTICAST_IF, &chosen, sizeof (chosen)) != 0)
            return false;
    }

    // bound and interfaceAddress are set only after every step has succeeded.
    bound = true;
    interfaceAddress = interface;
    return true;
}

int UdpSocket::getBoundPort() const
{
    if (fd < 0 || ! bound)
        return 0;

    sockaddr_in addr {};
    socklen_t len = sizeof (addr);
    // getsockname reports the port the kernel picked when 0 was bound.
    if (::getsockname (fd, reinterpret_cast<sockaddr*> (&addr), &len) != 0)
        return 0;

    return ntohs (addr.sin_port);
}

bool UdpSocket::changeMembership (const juce::String& group, int option)
{
    ip_mreq request {};
    if (fd < 0 || ! bound || ! toAddress (group, request.imr_multiaddr))
        return false;

    // INADDR_ANY lets the kernel pick the default multicast interface; a recorded interface
    // address replaces it.
    request.imr_interface.s_addr = htonl (INADDR_ANY);
    if (interfaceAddress.isNotEmpty() && ! toAddress (interfaceAddress, request.imr_interface))
        return false;

    return ::setsockopt (fd, IPPROTO_IP, option, &request, sizeof (request)) == 0;
}

bool UdpSocket::joinMulticast (const juce::String& group)  { return changeMembership (group, IP_ADD_MEMBERSHIP); }
bool UdpSocket::leaveMulticast (const juce::String& group) { return changeMembership (group, IP_DROP_MEMBERSHIP); }

bool UdpSocket::setMulticastLoopbackEnabled (bool enabled)
{
    if (! bound)
        return false;

    const unsigned char value = enabled ? 1 : 0;
    return ::setsockopt (fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof (value)) == 0;
}

bool UdpSocket::setMulticastTtl (int ttl)
{
    // Values outside 0..255 are refused without a system call.
    if (ttl < 0 || ttl > 255)
        return false;

    return setIntOption (fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

bool UdpSocket::setReceiveBufferSize (int bytes)
{
    // A zero or negative size is refused without a system call.
    return bytes > 0 && setIntOption (fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

int UdpSocket::getReceiveBufferSize() const
{
    int value = 0;
    socklen_t len = sizeof (value);
    if (fd < 0 || ::getsockopt (fd, SOL_SOCKET, SO_RCVBUF, &value, &len) != 0)
        return 0;

    return value;
}

UdpSocket::WaitResult UdpSocket::waitUntilReadable (int timeoutMs, const std::function<bool()>& shouldStop) const
{
    return waitFor (POLLIN, timeoutMs, shouldStop);
}

UdpSocket::WaitResult UdpSocket::waitUntilWritable (int timeoutMs, const std::function<bool()>& shouldStop) const
{
    return waitFor (POLLOUT, timeoutMs, shouldStop);
}

UdpSocket::WaitResult UdpSocket::waitFor (short events, int timeoutMs, const std::function<bool()>& shouldStop) const
{
    if (fd < 0)
        return WaitResult::failed;

    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (shouldStop && shouldStop())
            return WaitResult::stopped;

        // Unsigned subtraction of the counter keeps the difference right across a wrap.
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
        const auto remaining = timeoutMs - elapsed;
        // A timeoutMs of 0 or less returns timedOut after one stop check, without polling.
        if (remaining <= 0)
            return WaitResult::timedOut;

        pollfd p { fd, events, 0 };
        // Example: timeoutMs 1000 gives about 20 polls of 50 ms, with a stop check before each.
        const int r = ::poll (&p, 1, juce::jmin (remaining, waitSliceMs));

        // An error flag counts as failure only when the wanted event is not also set, so a
        // readable socket with a pending error still reports ready.
        if (r > 0)
            return (p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & events) == 0
                       ? WaitResult::failed
                       : WaitResult::ready;

        // A slice that timed out (r == 0) or an interrupted poll loops back to the stop check and
        // the remaining time.
        if (r < 0 && errno != EINTR)
            return WaitResult::failed;
    }
}

int UdpSocket::receiveOn (UdpSocket* socket, const juce::Thread& thread, int waitMs,
                          void* dest, int maxBytes, juce::String& senderIp)
{
    if (socket == nullptr || ! socket->isOpen())
    {
        // No socket until the next start: idle, but stop promptly.
        thread.wait (waitMs);
        return 0;
    }

    const auto waited = socket->waitUntilReadable (waitMs, [&thread] { return thread.threadShouldExit(); });

    // Returns at once without idling so the thread can exit.
    if (waited == WaitResult::stopped)
        return 0;

    if (waited == WaitResult::failed)
    {
        thread.wait (waitMs); // a broken socket would otherwise spin
        return 0;
    }

    int senderPort = 0;
    // Read errors become 0, so the caller sees a length or nothing; the sender's port is dropped.
    return std::max (0, socket->read (dest, maxBytes, senderIp, senderPort));
}

int UdpSocket::read (void* dest, int maxBytes, juce::String& senderIp, int& senderPort, bool* truncated)
{
    if (fd < 0 || dest == nullptr || maxBytes <= 0)
        return -1;

    sockaddr_in from {};
    socklen_t fromLen = sizeof (from);

    // MSG_TRUNC makes the result the datagram's real length.
    const auto n = ::recvfrom (fd, dest, (size_t) maxBytes, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*> (&from), &fromLen);

    // Readiness that found no datagram, or an interrupted call, counts as no datagram waiting.
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;

    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop (AF_INET, &from.sin_addr, text, sizeof (text));
    senderIp = text;
    senderPort = ntohs (from.sin_port);

    if (truncated != nullptr)
        *truncated = n > maxBytes;

    // Example: a 1500-byte datagram with maxBytes 1000 returns 1000 and sets truncated, since
    // MSG_TRUNC made n 1500.
    return (int) juce::jmin ((ssize_t) maxBytes, n);
}

int UdpSocket::write (const juce::String& ip, int port, const void* data, int numBytes)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons ((uint16_t) port);

    // The destination must be dotted IPv4 text and port 0 is refused; a zero-length datagram is
    // allowed.
    if (fd < 0 || data == nullptr || numBytes < 0 || port <= 0 || port > 65535 || ! toAddress (ip, to.sin_addr))
        return -1;

    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    const auto n = ::sendto (fd, data, (size_t) numBytes, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*> (&to), sizeof (to));
    return n < 0 ? -1 : (int) n;
}

void UdpSocket::close()
{
    if (fd >= 0)
    {
        ::shutdown (fd, SHUT_RDWR); // wakes a thread that is waiting on it
        ::close (fd);
        // Resetting fd makes a second close() or the destructor do nothing more, so the counter
        // falls once per socket.
        fd = -1;
        --openSockets;
    }

    // Reset even when the socket was already closed, so getBoundPort and the multicast calls fail
    // afterwards.
    bound = false;
    interfaceAddress.clear();
}
