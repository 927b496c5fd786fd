#include "services/eventmonitor.h"

#include "core/appconfig.h"
#include "core/devicemanager.h"
#include "core/exceptionreport.h"
#include "core/globals.h"
#include "core/logtext.h"
#include "core/loudspeaker.h"

#include <algorithm>
#include <poll.h>

namespace
{
    juce::String boolText (bool value) { return value ? "true" : "false"; }

    // Each byte one character (bytes from 0x80 taken as Latin-1), up to the first zero byte.
    juce::String latin1Text (const uint8_t* data, int size)
    {
        juce::juce_wchar chars[EventMonitor::bufferSize + 1];
        int n = 0;

        while (n < size && n < EventMonitor::bufferSize && data[n] != 0)
        {
            chars[n] = (juce::juce_wchar) data[n];
            ++n;
        }

        chars[n] = 0;
        return juce::String (juce::CharPointer_UTF32 (chars));
    }
}

EventMonitor::EventMonitor()
    : juce::Thread ("Event monitor??")
{
}

EventMonitor::~EventMonitor()
{
    stopThread (1000);

    const std::lock_guard<std::mutex> lock (socketLock);
    socket.reset();
}

bool EventMonitor::isSocketBound() const
{
    const std::lock_guard<std::mutex> lock (socketLock);
    return socket != nullptr && socket->isBound();
}

int EventMonitor::getBoundPort() const
{
    const std::lock_guard<std::mutex> lock (socketLock);
    return socket != nullptr ? socket->getBoundPort() : 0;
}

juce::String EventMonitor::getInterfaceAddress() const
{
    const std::lock_guard<std::mutex> lock (socketLock);
    return socket != nullptr ? socket->getInterfaceAddress() : juce::String();
}

int EventMonitor::getReceiveBufferSize() const
{
    const std::lock_guard<std::mutex> lock (socketLock);
    return socket != nullptr ? socket->getReceiveBufferSize() : 0;
}

EventMonitor::Counters EventMonitor::getCounters() const
{
    Counters c;
    c.received = received.load();
    c.handed = handed.load();
    c.unknownSender = unknownSender.load();
    c.unknownLogged = unknownLogged.load();
    return c;
}

bool EventMonitor::waitUntilWritable (int timeoutMs)
{
    const int fd = socket != nullptr ? socket->getRawHandle() : -1;
    if (fd < 0)
        return false;

    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        pollfd p { fd, POLLOUT, 0 };
        const int r = ::poll (&p, 1, juce::jmin (UdpSocket::waitSliceMs, timeoutMs));

        if (r > 0)
            return (p.revents & POLLOUT) != 0;

        if (threadShouldExit() || (int) (juce::Time::getMillisecondCounter() - start) >= timeoutMs)
            return false;
    }
}

void EventMonitor::openSocket()
{
    auto newSocket = std::make_unique<UdpSocket>();
    // Address reuse from the start: the bind below must not fail because an earlier socket
    // of this port has not quite gone yet.
    newSocket->setReuseAddress (true);

    const auto config = appConfig.get();

    const bool bound = config.networkInterfaceIp.isNotEmpty()
                           ? newSocket->bindToPort (config.monitorport, config.networkInterfaceIp)
                           : newSocket->bindToPort (port);
    juce::Logger::writeToLog ("EventMonitor: tmpsckt->bindToPort: " + boolText (bound));

    const bool joined = newSocket->isBound() && newSocket->joinMulticast (group);
    juce::Logger::writeToLog ("EventMonitor: tmpsckt->joinMulticast: " + boolText (joined));

    {
        const std::lock_guard<std::mutex> lock (socketLock);
        socket = std::move (newSocket);
    }

    juce::Logger::writeToLog ("EventMonitor: tmpsckt->waitUntilReady: " + boolText (waitUntilWritable (writableWaitMs)));

    const bool loopbackOff = socket->isBound() && socket->setMulticastLoopbackEnabled (false);
    juce::Logger::writeToLog ("EventMonitor: tmpsckt->setMulticastLoopbackEnabled: " + boolText (loopbackOff));

    juce::Logger::writeToLog ("EventMonitor: tmpsckt->setEnablePortReuse: " + boolText (socket->setReuseAddress (true)));

    // The kernel caps this at its own maximum; whatever we get is better than the default.
    socket->setReceiveBufferSize (receiveBufferBytes);
}

void EventMonitor::handleDatagram (const uint8_t* data, int size, const juce::String& senderIp)
{
    if (size < 3)
        return;

    std::shared_ptr<Loudspeaker> device;
    if (auto* registry = deviceManager)
        device = registry->findDeviceByIp (senderIp);

    if (device == nullptr)
    {
        ++unknownSender;
        logUnknownSender (senderIp);
        return;
    }

    ++handed;
    device->parseEventMessage (latin1Text (data, size));
}

void EventMonitor::setUnknownSenderLogWindow (int milliseconds)
{
    unknownWindowMs = juce::jmax (1, milliseconds);
}

void EventMonitor::logUnknownSender (const juce::String& ip)
{
    // Any host may send to this port: the log names a sender at most once per window and
    // only a few senders per window, so a flood cannot fill the disk.
    const auto now = juce::Time::getMillisecondCounter();

    if (! unknownWindowOpen || now - unknownWindowStart >= (juce::uint32) unknownWindowMs.load())
    {
        if (unknownSuppressed > 0)
            juce::Logger::writeToLog ("EventMonitor: " + juce::String (unknownSuppressed)
                                      + " more datagrams from unknown senders were not logged");

        unknownWindowOpen = true;
        unknownWindowStart = now;
        unknownLoggedInWindow.clear();
        unknownSuppressed = 0;
    }

    const bool seen = std::find (unknownLoggedInWindow.begin(), unknownLoggedInWindow.end(), ip) != unknownLoggedInWindow.end();

    if (seen || (int) unknownLoggedInWindow.size() >= unknownLinesPerWindow)
    {
        ++unknownSuppressed;
        return;
    }

    unknownLoggedInWindow.push_back (ip);
    ++unknownLogged;
    juce::Logger::writeToLog ("Speaker not found in event monitor: " + LogText::clean (ip));
}

void EventMonitor::run()
{
    // Every start opens a new socket with the configuration of this moment; the one of the
    // last run has stayed open, unread, until now.
    {
        const std::lock_guard<std::mutex> lock (socketLock);
        socket.reset();
    }

    ExceptionReport::guard ("eventmonitor", __LINE__, [this] { openSocket(); });

    while (! threadShouldExit())
    {
        ExceptionReport::guard ("eventmonitor", __LINE__, [this]
        {
            uint8_t buffer[bufferSize] = {};
            juce::String senderIp;
            // A longer datagram is cut at the buffer's end; the parser then sees broken JSON.
            const int bytesRead = UdpSocket::receiveOn (socket.get(), *this, receiveWaitMs, buffer, bufferSize, senderIp);

            if (bytesRead <= 0)
                return;

            handleDatagram (buffer, bytesRead, senderIp);
            ++received;
        });
    }
}
