#include "services/eventmonitor.h"

#include "core/appconfig.h"
#include "core/devicemanager.h"
#include "core/exceptionreport.h"
#include "core/globals.h"
#include "core/logtext.h"
#include "core/loudspeaker.h"

#include <algorithm>

EventMonitor::EventMonitor()
    : juce::Thread ("Event monitor??")
{
}

EventMonitor::~EventMonitor()
{
    stopThread (1000);
}

bool EventMonitor::isSocketBound() const            { return receiver.isBound(); }
int EventMonitor::getBoundPort() const              { return receiver.getBoundPort(); }
juce::String EventMonitor::getInterfaceAddress() const { return receiver.getInterfaceAddress(); }
int EventMonitor::getReceiveBufferSize() const      { return receiver.getReceiveBufferSize(); }

EventMonitor::Counters EventMonitor::getCounters() const
{
    Counters c;
    c.received = received.load();
    c.handed = handed.load();
    c.unknownSender = unknownSender.load();
    c.unknownLogged = unknownLogged.load();
    return c;
}

void EventMonitor::openSocket()
{
    const auto config = appConfig->get();

    // With a chosen interface the configured monitor port, otherwise the event group's own.
    const bool onInterface = config.networkInterfaceIp.isNotEmpty();
    receiver.open (onInterface ? config.monitorport : port, config.networkInterfaceIp, group, *this);

    auto* socket = receiver.getSocket();
    receiver.logStep ("setEnablePortReuse", socket->setReuseAddress (true));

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
    device->parseEventMessage (MulticastReceiver::latin1Text (data, size, bufferSize));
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
    receiver.close();

    ExceptionReport::guard ("eventmonitor", __LINE__, [this] { openSocket(); });

    while (! threadShouldExit())
    {
        ExceptionReport::guard ("eventmonitor", __LINE__, [this]
        {
            uint8_t buffer[bufferSize] = {};
            juce::String senderIp;
            // A longer datagram is cut at the buffer's end; the parser then sees broken JSON.
            const int bytesRead = receiver.receive (*this, receiveWaitMs, buffer, bufferSize, senderIp);

            if (bytesRead <= 0)
                return;

            handleDatagram (buffer, bytesRead, senderIp);
            ++received;
        });
    }
}
