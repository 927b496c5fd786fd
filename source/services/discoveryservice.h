#pragma once

#include "core/discoveryrecord.h"
#include "services/udpsocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Finds loudspeakers and controllers by multicast DNS: sends the query when asked, hears
// every answer on 224.0.0.251:5353, turns each into a DiscoveryRecord and hands the
// devices' records to its owner. Answers another application's query for our own service
// and warns the user about every other control application it sees, one open warning per sender.
class DiscoveryService : public juce::Thread
{
public:
    using DeviceHandler = std::function<void (const DiscoveryRecord&)>;
    // Shows the warning without blocking and calls closed once the user has dismissed it; runs
    // on the message thread. The application installs one; without it the warning is logged.
    using WarningPresenter = std::function<void (const juce::String& title, const juce::String& message,
                                                 std::function<void()> closed)>;

    DiscoveryService (const juce::String& threadName, int port, bool multicast);
    ~DiscoveryService() override;

    // Makes, binds and joins a new socket (replacing the last one), logging each step. Runs
    // on the message thread while the receive thread is stopped.
    void start();

    // Sends one query for our service types. Message thread.
    void sendQuery();

    // Where each device's record goes (called on the receive thread). Set before the thread
    // starts.
    void setDeviceHandler (DeviceHandler handler);
    void setWarningPresenter (WarningPresenter presenter);

    // Handles one received datagram as the receive thread does. Receive thread (or a test
    // while the thread is stopped).
    void handleDatagram (const uint8_t* data, size_t size, const juce::String& senderIp);

    // The socket's state, for the owner and tests.
    bool isSocketBound() const;
    int getBoundPort() const;
    juce::String getInterfaceAddress() const;
    int getNumAppAnnouncementsSent() const noexcept { return appAnnouncementsSent.load(); }

    static constexpr int bufferSize = 1000;
    static constexpr int receiveWaitMs = 1000;
    // Distinct (name, address, port) sightings remembered; the oldest is forgotten first.
    static constexpr size_t maxSeenRecords = 256;
    // Senders whose warning is open at one time (one each); others wait until one closes.
    static constexpr size_t maxOpenWarnings = 16;

    size_t getNumSeenRecords() const noexcept { return numSeen.load(); }

private:
    void run() override;
    void sendAppAnnouncement();
    void showWarning (const juce::String& ip);
    bool addIfNew (const DiscoveryRecord& record);
    static void remember (std::vector<DiscoveryRecord>& list, const DiscoveryRecord& record);

    std::unique_ptr<UdpSocket> socket;
    const juce::String group { "224.0.0.251" };
    const int port;
    const bool multicast;

    // Receive thread only.
    std::deque<DiscoveryRecord> seenRecords;
    std::vector<DiscoveryRecord> ravennaRecords;
    std::vector<DiscoveryRecord> modelRecords;

    // Held while the socket is made and while anything is sent through it.
    mutable std::mutex sendLock;

    std::mutex handlerLock;
    DeviceHandler deviceHandler;
    WarningPresenter warningPresenter;

    std::atomic<int> appAnnouncementsSent { 0 };
    std::atomic<size_t> numSeen { 0 };

    // Senders with a warning on screen (or logged, without a presenter). Shared with the
    // presenter's close callback, which may run after this service is gone.
    struct OpenWarnings
    {
        std::mutex lock;
        juce::StringArray senders;
    };
    std::shared_ptr<OpenWarnings> openWarnings = std::make_shared<OpenWarnings>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DiscoveryService)
};
