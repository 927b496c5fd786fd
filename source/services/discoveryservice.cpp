#include "services/discoveryservice.h"

#include "core/appconfig.h"
#include "core/exceptionreport.h"
#include "core/globals.h"
#include "core/logtext.h"
#include "services/mdnspacket.h"

#include <juce_events/juce_events.h>

namespace
{
    juce::String boolText (bool value) { return value ? "true" : "false"; }
}

DiscoveryService::DiscoveryService (const juce::String& nameOfThread, int portToBind, bool useMulticast)
    : juce::Thread (nameOfThread), port (portToBind), multicast (useMulticast)
{
}

DiscoveryService::~DiscoveryService()
{
    stopThread (100);

    const std::lock_guard<std::mutex> lock (sendLock);
    socket.reset();
}

void DiscoveryService::setDeviceHandler (DeviceHandler handler)
{
    const std::lock_guard<std::mutex> lock (handlerLock);
    deviceHandler = std::move (handler);
}

void DiscoveryService::setWarningPresenter (WarningPresenter presenter)
{
    const std::lock_guard<std::mutex> lock (handlerLock);
    warningPresenter = std::move (presenter);
}

void DiscoveryService::start()
{
    // The receive thread reads the socket without the lock, so it must not run while the
    // socket is replaced.
    jassert (! isThreadRunning());
    if (isThreadRunning())
        stopThread (1000);

    const std::lock_guard<std::mutex> lock (sendLock);

    juce::Logger::writeToLog ("Starting Discovery service...");

    socket.reset();
    auto newSocket = std::make_unique<UdpSocket>();

    const auto interfaceIp = appConfig->get().networkInterfaceIp;

    // Port 5353 is often shared with the system's own mDNS daemon: reuse must be on before
    // the bind, or the bind fails.
    newSocket->setReuseAddress (true);

    if (interfaceIp.isNotEmpty())
    {
        juce::Logger::writeToLog ("Trying to bind to Adapter IP: " + LogText::clean (interfaceIp));

        if (! newSocket->bindToPort (port, interfaceIp))
        {
            juce::Logger::writeToLog ("bind failed, trying with default adapter ip");
            newSocket->bindToPort (port);
        }
    }
    else
    {
        newSocket->bindToPort (port);
    }

    if (multicast)
    {
        juce::Logger::writeToLog ("DiscoveryService: sckt->setEnablePortReuse: " + boolText (newSocket->setReuseAddress (true)));

        const bool joined = newSocket->isBound() && newSocket->joinMulticast (group);
        juce::Logger::writeToLog ("DiscoveryService: sckt->joinMulticast ip " + group + " result: " + boolText (joined));

        const bool loopbackOff = newSocket->isBound() && newSocket->setMulticastLoopbackEnabled (false);
        juce::Logger::writeToLog ("DiscoveryService: sckt->setMulticastLoopbackEnabled: " + boolText (loopbackOff));
    }

    socket = std::move (newSocket);
}

bool DiscoveryService::isSocketBound() const
{
    const std::lock_guard<std::mutex> lock (sendLock);
    return socket != nullptr && socket->isBound();
}

int DiscoveryService::getBoundPort() const
{
    const std::lock_guard<std::mutex> lock (sendLock);
    return socket != nullptr ? socket->getBoundPort() : 0;
}

juce::String DiscoveryService::getInterfaceAddress() const
{
    const std::lock_guard<std::mutex> lock (sendLock);
    return socket != nullptr ? socket->getInterfaceAddress() : juce::String();
}

void DiscoveryService::sendQuery()
{
    const auto query = mdns::makeQuery();

    const std::lock_guard<std::mutex> lock (sendLock);
    if (socket != nullptr)
        socket->write (group, mdns::port, query.getData(), (int) query.getSize());
}

void DiscoveryService::sendAppAnnouncement()
{
    const auto announcement = mdns::makeAppAnnouncement();

    const std::lock_guard<std::mutex> lock (sendLock);
    if (socket != nullptr && socket->write (group, mdns::port, announcement.getData(), (int) announcement.getSize()) > 0)
        ++appAnnouncementsSent;
}

bool DiscoveryService::addIfNew (const DiscoveryRecord& record)
{
    for (auto& seen : seenRecords)
        if (seen.sameSighting (record))
            return false;

    // Any host may answer with ever new names: remember a bounded number of sightings.
    if (seenRecords.size() >= maxSeenRecords)
        seenRecords.pop_front();

    seenRecords.push_back (record);
    numSeen = seenRecords.size();
    return true;
}

void DiscoveryService::remember (std::vector<DiscoveryRecord>& list, const DiscoveryRecord& record)
{
    if (list.size() >= maxSeenRecords)
        list.erase (list.begin());

    list.push_back (record);
}

void DiscoveryService::handleDatagram (const uint8_t* data, size_t size, const juce::String& senderIp)
{
    const auto parsed = mdns::parsePacket (data, size, senderIp);

    if (parsed.isQuery)
    {
        if (parsed.asksForApp)
            sendAppAnnouncement();
        return;
    }

    const auto& record = parsed.record;

    // Another control application: warn once per sighting, and never take it for a device.
    if (record.name.contains ("corvali_manager"))
    {
        if (addIfNew (record))
            showWarning (record.ip);
        return;
    }

    if (record.name.isEmpty() || record.ip.isEmpty() || record.port == 0)
        return;

    if (addIfNew (record))
    {
        if (record.name.contains ("_ravenna_session"))
            remember (ravennaRecords, record);
        else if (record.name.contains ("Q3620"))
            remember (modelRecords, record);
    }

    // Handed over every time: a device that answers again may have rebooted.
    if (record.name.contains ("corvali") || record.name.contains ("_dodiro"))
    {
        DeviceHandler handler;
        {
            const std::lock_guard<std::mutex> lock (handlerLock);
            handler = deviceHandler;
        }

        if (handler)
            handler (record);
    }
}

void DiscoveryService::showWarning (const juce::String& ip)
{
    // One open warning per sender: a sender that keeps announcing new names must not stack
    // up boxes on the user's screen.
    {
        const std::lock_guard<std::mutex> lock (openWarnings->lock);
        if (openWarnings->senders.contains (ip) || (size_t) openWarnings->senders.size() >= maxOpenWarnings)
            return;
        openWarnings->senders.add (ip);
    }

    const juce::String title ("Warning");
    const auto message = "There is another control application running at: " + LogText::clean (ip);

    WarningPresenter presenter;
    {
        const std::lock_guard<std::mutex> lock (handlerLock);
        presenter = warningPresenter;
    }

    // Without a presenter the warning is logged once and the sender's warning stays open.
    if (! presenter || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        juce::Logger::writeToLog (message);
        return;
    }

    // Never from this thread: a box would block its caller until the message thread runs it.
    // The lambda holds copies and shared state only, so it may outlive this service.
    std::weak_ptr<OpenWarnings> open = openWarnings;
    auto closed = [open, ip]
    {
        if (auto warnings = open.lock())
        {
            const std::lock_guard<std::mutex> lock (warnings->lock);
            warnings->senders.removeString (ip);
        }
    };

    if (! juce::MessageManager::callAsync ([presenter, title, message, closed] { presenter (title, message, closed); }))
        closed();
}

void DiscoveryService::run()
{
    while (! threadShouldExit())
    {
        ExceptionReport::guard ("discoveryservice", __LINE__, [this]
        {
            uint8_t buffer[bufferSize] = {};
            juce::String senderIp;
            // A longer datagram is cut at the buffer's end; the parser stops at the first
            // record that does not fit.
            const int bytesRead = UdpSocket::receiveOn (socket.get(), *this, receiveWaitMs, buffer, bufferSize, senderIp);

            if (bytesRead > 0)
                handleDatagram (buffer, (size_t) bytesRead, senderIp);
        });
    }
}
