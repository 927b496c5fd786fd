/*
 * Owns the multicast socket of one receive thread. open() replaces it with a newly bound and
 * joined socket, receive() and waitUntilWritable use it without the lock on that thread, and the
 * getters read it under socketLock from any thread. open() goes through every set-up step even
 * after one fails and logs each result.
 */
#include "services/multicastreceiver.h"
#include "services/packettext.h"

#include <poll.h>

MulticastReceiver::MulticastReceiver (juce::String logPrefix)
    : prefix (std::move (logPrefix))
{
}

void MulticastReceiver::logStep (const juce::String& step, bool result) const
{
    juce::Logger::writeToLog (prefix + step + ": " + (result ? "true" : "false"));
}

void MulticastReceiver::open (int port, const juce::String& interfaceAddress, const juce::String& group,
                              const juce::Thread& owner)
{
    // The previous socket is released before the new one binds to the same port.
    close();

    auto newSocket = std::make_unique<UdpSocket>();
    // Address reuse from the start: the bind below must not fail because an earlier socket
    // of this port has not quite gone yet.
    newSocket->setReuseAddress (true);

    logStep ("bindToPort", newSocket->bindToPort (port, interfaceAddress));
    // Joining is tried only on a bound socket; otherwise the step is logged as false.
    logStep ("joinMulticast", newSocket->isBound() && newSocket->joinMulticast (group));

    {
        // Only the pointer swap is locked, so getters on other threads never see a half-replaced
        // socket; the set-up after it runs unlocked, as only this thread replaces it.
        const std::lock_guard<std::mutex> lock (socketLock);
        socket = std::move (newSocket);
    }

    logStep ("waitUntilReady", waitUntilWritable (writableWaitMs, owner));
    logStep ("setMulticastLoopbackEnabled", socket->isBound() && socket->setMulticastLoopbackEnabled (false));
}

void MulticastReceiver::close()
{
    const std::lock_guard<std::mutex> lock (socketLock);
    socket.reset();
}

int MulticastReceiver::receive (const juce::Thread& owner, int waitMs, void* dest, int maxBytes, juce::String& senderIp)
{
    // No lock is taken here; this is allowed only on the receive thread, which alone replaces the
    // socket.
    return UdpSocket::receiveOn (socket.get(), owner, waitMs, dest, maxBytes, senderIp);
}

bool MulticastReceiver::waitUntilWritable (int timeoutMs, const juce::Thread& owner) const
{
    const int fd = socket != nullptr ? socket->getRawHandle() : -1;
    if (fd < 0)
        return false;

    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        pollfd p { fd, POLLOUT, 0 };
        // Polls in slices of at most waitSliceMs, so an exit request is noticed within one slice,
        // and the whole wait ends once timeoutMs has passed.
        const int r = ::poll (&p, 1, juce::jmin (UdpSocket::waitSliceMs, timeoutMs));

        // An event other than POLLOUT, such as an error, gives false.
        if (r > 0)
            return (p.revents & POLLOUT) != 0;

        // The unsigned counter difference stays right even when the millisecond counter wraps
        // around.
        if (owner.threadShouldExit() || (int) (juce::Time::getMillisecondCounter() - start) >= timeoutMs)
            return false;
    }
}

bool MulticastReceiver::isBound() const
{
    const std::lock_guard<std::mutex> lock (socketLock);
    return socket != nullptr && socket->isBound();
}

int MulticastReceiver::getBoundPort() const
{
    const std::lock_guard<std::mutex> lock (socketLock);
    return socket != nullptr ? socket->getBoundPort() : 0;
}

juce::String MulticastReceiver::getInterfaceAddress() const
{
    const std::lock_guard<std::mutex> lock (socketLock);
    return socket != nullptr ? socket->getInterfaceAddress() : juce::String();
}

int MulticastReceiver::getReceiveBufferSize() const
{
    const std::lock_guard<std::mutex> lock (socketLock);
    return socket != nullptr ? socket->getReceiveBufferSize() : 0;
}

juce::String MulticastReceiver::latin1Text (const uint8_t* data, int size, int maxChars)
{
    // A negative size reads as zero bytes, and no more than maxChars bytes are passed on.
    return ::latin1Text (data, (size_t) juce::jmax (0, juce::jmin (size, maxChars)));
}
