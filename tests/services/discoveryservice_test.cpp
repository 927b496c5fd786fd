#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/globals.h"
#include "services/discoveryservice.h"
#include "services/mdnspacket.h"
#include "services/mdnstestpackets.h"
#include "services/networkservicemanager.h"
#include "support/loudspeakertestsupport.h"
#include "support/testsupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace mdnstest;

namespace
{
    using testsupport::CapturingLogger;

    // What a service handed over and warned about.
    struct Observer
    {
        std::mutex mutex;
        std::vector<DiscoveryRecord> devices;
        juce::StringArray warnings;
        std::vector<std::function<void()>> closers; // the user's dismissal of each box
        std::atomic<int> warningCount { 0 };

        void attach (DiscoveryService& service)
        {
            service.setDeviceHandler ([this] (const DiscoveryRecord& r)
            {
                const std::lock_guard<std::mutex> lock (mutex);
                devices.push_back (r);
            });
            service.setWarningPresenter ([this] (const juce::String& title, const juce::String& message,
                                                 std::function<void()> closed)
            {
                EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                EXPECT_EQ (title, "Warning");
                const std::lock_guard<std::mutex> lock (mutex);
                warnings.add (message);
                closers.push_back (std::move (closed));
                ++warningCount;
            });
        }

        // Dismisses every box shown so far.
        void closeAll()
        {
            std::vector<std::function<void()>> toClose;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                toClose.swap (closers);
            }
            for (auto& c : toClose)
                c();
        }

        size_t deviceCount()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return devices.size();
        }

        // A copy taken under the lock: the receive thread may be adding the next one.
        DiscoveryRecord device (size_t index)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return index < devices.size() ? devices[index] : DiscoveryRecord {};
        }
    };

    void setInterface (const juce::String& ip)
    {
        appConfig->update ([&] (AppConfig::Values& v) { v.networkInterfaceIp = ip; });
    }

    void handle (DiscoveryService& service, const Bytes& b, const juce::String& sender)
    {
        service.handleDatagram (b.data(), b.size(), sender);
    }

    Packet managerAnswer (bool withSrv)
    {
        Packet p (0, withSrv ? 2 : 1, 0, 0);
        p.record (name ("_corvali_manager._tcp.local"), 12, name ("Desk._corvali_manager._tcp.local"));
        if (withSrv)
            p.record (name ("Desk._corvali_manager._tcp.local"), 33, srvData (5353, name ("desk.local")));
        return p;
    }

    // Inodes of the UDP sockets of this process bound to the port (from /proc).
    int countOwnUdpSockets (int port)
    {
        std::set<std::string> ownInodes;
        if (auto* dir = ::opendir ("/proc/self/fd"))
        {
            while (auto* entry = ::readdir (dir))
            {
                char target[256] = {};
                const auto path = std::string ("/proc/self/fd/") + entry->d_name;
                const auto n = ::readlink (path.c_str(), target, sizeof (target) - 1);
                const std::string link (target, n > 0 ? (size_t) n : 0);
                if (link.rfind ("socket:[", 0) == 0)
                    ownInodes.insert (link.substr (8, link.size() - 9));
            }
            ::closedir (dir);
        }

        // Counted by inode: the kernel lists the table in chunks, and a socket can appear twice
        // when other processes open and close sockets meanwhile.
        std::set<std::string> counted;
        std::ifstream udp ("/proc/net/udp");
        std::string line;
        std::getline (udp, line);
        while (std::getline (udp, line))
        {
            std::istringstream fields (line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            const auto portHex = local.substr (local.find (':') + 1);
            if (std::stoi (portHex, nullptr, 16) == port && ownInodes.count (inode) > 0)
                counted.insert (inode);
        }
        return (int) counted.size();
    }

    // A plain socket on loopback that sends datagrams to the service.
    struct Sender
    {
        int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ~Sender() { ::close (fd); }

        bool send (const Bytes& b, int port)
        {
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons ((uint16_t) port);
            to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            return ::sendto (fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*> (&to), sizeof (to)) == (ssize_t) b.size();
        }
    };
}

// The decisions made for each datagram: what is handed over, when the user is warned.
TEST (DiscoveryService, HandOverAndWarnings)
{
    DiscoveryService service ("test", 0, true);
    Observer seen;
    seen.attach (service);

    const auto device = deviceAnswer ("LS-1", 9000, "00:11:22:33:44:55", { 10, 0, 0, 21 });
    handle (service, device.bytes, "10.0.0.99");
    handle (service, device.bytes, "10.0.0.99"); // the same device again is handed over again

    Packet noSrv (0, 1, 0, 0);
    noSrv.record (name ("_corvali._tcp.local"), 12, name ("LS-2._corvali._tcp.local"));
    handle (service, noSrv.bytes, "10.0.0.22");

    handle (service, Packet (0, 0, 0, 0).bytes, "10.0.0.23");

    Packet otherService (0, 2, 0, 0);
    otherService.record (name ("_http._tcp.local"), 12, name ("Printer._http._tcp.local"));
    otherService.record (name ("Printer._http._tcp.local"), 33, srvData (80, name ("p.local")));
    handle (service, otherService.bytes, "10.0.0.24");

    Packet dodiro (0, 2, 0, 0);
    dodiro.record (name ("_dodiro._tcp.local"), 12, name ("Amp ctrl._dodiro._tcp.local"));
    dodiro.record (name ("Amp ctrl._dodiro._tcp.local"), 33, srvData (9000, name ("amp.local")));
    handle (service, dodiro.bytes, "10.0.0.25");

    // Another control application, with and without SRV, answering several times and from
    // two addresses: one warning per sighting while none is open for the sender, never a device.
    for (int i = 0; i < 3; ++i)
    {
        handle (service, managerAnswer (true).bytes, "10.0.0.50");
        handle (service, managerAnswer (false).bytes, "10.0.0.50");
    }
    handle (service, managerAnswer (true).bytes, "10.0.0.51");

    ASSERT_EQ (seen.deviceCount(), 3u);
    EXPECT_EQ (seen.device (0).name, "LS-1._corvali._tcp.local");
    EXPECT_EQ (seen.device (0).ip, "10.0.0.21");
    EXPECT_EQ (seen.device (0).port, 9000);
    EXPECT_EQ (seen.device (0).mac, "00:11:22:33:44:55");
    EXPECT_TRUE (seen.device (0).serviceName.isEmpty());
    EXPECT_EQ (seen.device (1).name, seen.device (0).name);
    EXPECT_EQ (seen.device (2).name, "Amp ctrl._dodiro._tcp.local");
    EXPECT_EQ (seen.device (2).ip, "10.0.0.25");

    // The warnings are posted, never shown from the calling thread. The second sighting at
    // 10.0.0.50 came while that sender's box was open: it is shown once the box is closed and
    // the sender is seen anew.
    EXPECT_EQ (seen.warningCount.load(), 0);
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return seen.warningCount.load() >= 2; }, 5000));
    testsupport::flushMessages();
    EXPECT_EQ (seen.warningCount.load(), 2);

    seen.closeAll();
    Packet renamed (0, 1, 0, 0);
    renamed.record (name ("_corvali_manager._tcp.local"), 12, name ("Desk 2._corvali_manager._tcp.local"));
    handle (service, renamed.bytes, "10.0.0.50");
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return seen.warningCount.load() >= 3; }, 5000));
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (seen.warningCount.load(), 3);
    EXPECT_EQ (seen.warnings.joinIntoString ("|"),
               "There is another control application running at: 10.0.0.50|"
               "There is another control application running at: 10.0.0.51|"
               "There is another control application running at: 10.0.0.50");
}

// Any host may answer with ever new names: the remembered sightings stay bounded, devices are
// still handed over every time, and another control application opens at most one box per
// sender (and a bounded number in all) however many names it announces.
TEST (DiscoveryService, FloodOfNewNamesStaysBounded)
{
    DiscoveryService service ("test", 0, true);
    Observer seen;
    seen.attach (service);

    const int devices = (int) DiscoveryService::maxSeenRecords * 4;
    for (int i = 0; i < devices; ++i)
        handle (service, deviceAnswer ("LS-" + std::to_string (i), 9000, "00:11:22:33:44:55", { 10, 0, 1, 1 }).bytes, "10.0.1.1");

    EXPECT_EQ (seen.deviceCount(), (size_t) devices);
    EXPECT_EQ (service.getNumSeenRecords(), DiscoveryService::maxSeenRecords);

    auto managerNamed = [] (const std::string& instance)
    {
        Packet p (0, 1, 0, 0);
        p.record (name ("_corvali_manager._tcp.local"), 12, name (instance + "._corvali_manager._tcp.local"));
        return p;
    };

    for (int i = 0; i < 200; ++i)
        handle (service, managerNamed ("Desk " + std::to_string (i)).bytes, "10.0.2.1");
    for (int sender = 2; sender < 40; ++sender)
        handle (service, managerNamed ("Desk").bytes, "10.0.2." + juce::String (sender));

    testsupport::flushMessages();
    EXPECT_EQ (seen.warningCount.load(), (int) DiscoveryService::maxOpenWarnings);
    EXPECT_EQ (seen.warnings[0], "There is another control application running at: 10.0.2.1");
    EXPECT_EQ (seen.deviceCount(), (size_t) devices);
    EXPECT_LE (service.getNumSeenRecords(), DiscoveryService::maxSeenRecords);

    // Closed boxes make room again.
    seen.closeAll();
    handle (service, managerNamed ("Desk").bytes, "10.0.3.1");
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return seen.warningCount.load() > (int) DiscoveryService::maxOpenWarnings; }, 5000));
}

// Without a presenter (no window) the warning is a log line, once per sender; names from the
// network reach the log as one clean line each.
TEST (DiscoveryService, LogLinesFromTheNetworkAreBoundedAndClean)
{
    CapturingLogger log;
    DiscoveryService service ("test", 0, true);
    service.setDeviceHandler (&NetworkServiceManager::logDiscoveredDevice);

    for (int i = 0; i < 50; ++i)
    {
        Packet p (0, 1, 0, 0);
        p.record (name ("_corvali_manager._tcp.local"), 12, name ("Desk " + std::to_string (i) + "._corvali_manager._tcp.local"));
        handle (service, p.bytes, "10.0.4.1");
    }
    EXPECT_EQ (log.count ("There is another control application running at: 10.0.4.1"), 1) << log.text();

    log.clear();
    handle (service, deviceAnswer ("LS\r\nStarting Corvali (version: 9)", 9000, "00:11\n22", { 10, 0, 4, 2 }).bytes, "10.0.4.2");
    const auto lines = log.get();
    ASSERT_EQ (lines.size(), 1) << log.text();
    EXPECT_FALSE (lines[0].containsAnyOf ("\r\n")) << lines[0];
    EXPECT_TRUE (lines[0].startsWith ("Discovered LS??Starting Corvali")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" mac 00:11?22")) << lines[0];
}

TEST (DiscoveryService, SocketSetUpLogLines)
{
    CapturingLogger log;

    {
        setInterface ("127.0.0.1");
        DiscoveryService service ("test", 0, true);
        service.start();
        EXPECT_TRUE (service.isSocketBound());
        EXPECT_EQ (service.getInterfaceAddress(), "127.0.0.1");
        EXPECT_EQ (log.get().joinIntoString ("\n"),
                   "Starting Discovery service...\n"
                   "Trying to bind to Adapter IP: 127.0.0.1\n"
                   "DiscoveryService: sckt->setEnablePortReuse: true\n"
                   "DiscoveryService: sckt->joinMulticast ip 224.0.0.251 result: true\n"
                   "DiscoveryService: sckt->setMulticastLoopbackEnabled: true");
    }

    {
        // An address that is not this machine's: the fallback to all interfaces. (Without
        // multicast, so that nothing joins a group on a real interface.)
        log.clear();
        setInterface ("192.0.2.254");
        DiscoveryService service ("test", 0, false);
        service.start();
        EXPECT_TRUE (service.isSocketBound());
        EXPECT_EQ (service.getInterfaceAddress(), "");
        EXPECT_EQ (log.get().joinIntoString ("\n"),
                   "Starting Discovery service...\n"
                   "Trying to bind to Adapter IP: 192.0.2.254\n"
                   "bind failed, trying with default adapter ip");
    }

    {
        // The port is held by a socket that shares nothing: every step says false.
        const int blocker = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        socklen_t len = sizeof (addr);
        ASSERT_EQ (::bind (blocker, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)), 0);
        ASSERT_EQ (::getsockname (blocker, reinterpret_cast<sockaddr*> (&addr), &len), 0);

        log.clear();
        setInterface ("127.0.0.1");
        DiscoveryService service ("test", ntohs (addr.sin_port), true);
        service.start();
        EXPECT_FALSE (service.isSocketBound());
        EXPECT_EQ (log.get().joinIntoString ("\n"),
                   "Starting Discovery service...\n"
                   "Trying to bind to Adapter IP: 127.0.0.1\n"
                   "bind failed, trying with default adapter ip\n"
                   "DiscoveryService: sckt->setEnablePortReuse: true\n"
                   "DiscoveryService: sckt->joinMulticast ip 224.0.0.251 result: false\n"
                   "DiscoveryService: sckt->setMulticastLoopbackEnabled: false");

        // The thread still runs, fails every read, and stops promptly.
        service.startThread();
        juce::Thread::sleep (100);
        const auto before = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (service.stopThread (1000));
        EXPECT_LT (juce::Time::getMillisecondCounter() - before, 500u);
        ::close (blocker);
    }

    setInterface ({});
}

// Datagrams through the real socket and receive thread (unicast on loopback).
TEST (DiscoveryService, ReceiveThread)
{
    setInterface ("127.0.0.1");
    DiscoveryService service ("multicast mdns receiver", 0, true);
    Observer seen;
    seen.attach (service);
    service.start();
    const int port = service.getBoundPort();
    ASSERT_GT (port, 0);
    service.startThread();

    Sender sender;
    ASSERT_TRUE (sender.send (deviceAnswer ("LS-9", 9000, "AA:BB:CC:DD:EE:FF", { 127, 0, 0, 1 }).bytes, port));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return seen.deviceCount() == 1; }, 5000));
    EXPECT_EQ (seen.device (0).mac, "AA:BB:CC:DD:EE:FF");

    // Longer than the 1000-byte buffer: the records inside it still count.
    auto big = deviceAnswer ("LS-10", 9001, "11:22:33:44:55:66", { 127, 0, 0, 1 });
    big.bytes[11] = 4; // ARCOUNT: one more additional record, 1200 bytes long
    big.record (name ("h.local"), 99, Bytes (1200, 'z'));
    ASSERT_TRUE (sender.send (big.bytes, port));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return seen.deviceCount() == 2; }, 5000));
    EXPECT_EQ (seen.device (1).port, 9001);

    // Another manager: one warning, no device; the app query is answered (multicast on loopback).
    ASSERT_TRUE (sender.send (managerAnswer (true).bytes, port));
    ASSERT_TRUE (sender.send (managerAnswer (true).bytes, port));
    Packet appQuery (2, 0, 0, 0, 0);
    appQuery.question (name ("_dodiro_app._tcp.local")).question (name ("_dodiro_app._udp.local"));
    ASSERT_TRUE (sender.send (appQuery.bytes, port));
    ASSERT_TRUE (sender.send (deviceAnswer ("LS-11", 9002, "00:00:00:00:00:01", { 127, 0, 0, 1 }).bytes, port));

    // The last datagram sent has been handled, so every warning is posted by now.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return seen.deviceCount() == 3 && seen.warningCount.load() == 1; }, 5000));
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (seen.warningCount.load(), 1);
    EXPECT_EQ (seen.deviceCount(), 3u);
    EXPECT_EQ (service.getNumAppAnnouncementsSent(), 1);

    const auto before = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (service.stopThread (1000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 500u);
    setInterface ({});
}

// Every configuration change restarts the services; after two quick saves exactly one
// discovery socket is open, bound to port 5353 on the configured interface.
TEST (NetworkServiceManager, RestartOnConfigurationChange)
{
    CapturingLogger log;
    setInterface ("127.0.0.1");
    const int before = UdpSocket::getNumOpenSockets();

    {
        NetworkServiceManager manager;
        ASSERT_NE (discoveryService, nullptr);
        ASSERT_NE (eventMonitor, nullptr);
        ASSERT_NE (fwUpdateManager, nullptr);
        EXPECT_EQ (discoveryService->getThreadName(), "multicast mdns receiver");
        EXPECT_FALSE (discoveryService->isThreadRunning());
        EXPECT_EQ (UdpSocket::getNumOpenSockets(), before); // nothing opened by construction

        manager.startServices();
        EXPECT_TRUE (discoveryService->isThreadRunning());
        EXPECT_EQ (countOwnUdpSockets (5353), 1);

        // (Change messages sent before the first is delivered merge into one, so each save
        // waits for its restart.)
        for (int starts : { 2, 3 })
        {
            appConfig->save();
            ASSERT_TRUE (testsupport::pumpUntil ([&] { return log.count ("Starting Discovery service...") >= starts; }, 5000))
                << log.get().joinIntoString ("\n");
        }
        ASSERT_TRUE (testsupport::flushMessages());

        EXPECT_EQ (log.count ("Starting Discovery service..."), 3);
        EXPECT_TRUE (discoveryService->isThreadRunning());
        EXPECT_EQ (countOwnUdpSockets (5353), 1);
        EXPECT_EQ (UdpSocket::getNumOpenSockets(), before + 2); // discovery's and the event receiver's
        EXPECT_EQ (discoveryService->getBoundPort(), 5353);
        EXPECT_EQ (discoveryService->getInterfaceAddress(), "127.0.0.1");

        manager.stopServices();
        EXPECT_FALSE (discoveryService->isThreadRunning());

        // Stopped services no longer follow the configuration.
        appConfig->save();
        ASSERT_TRUE (testsupport::flushMessages());
        EXPECT_EQ (log.count ("Starting Discovery service..."), 3);
    }

    EXPECT_EQ (discoveryService, nullptr);
    EXPECT_EQ (eventMonitor, nullptr);
    EXPECT_EQ (fwUpdateManager, nullptr);
    EXPECT_EQ (countOwnUdpSockets (5353), 0);
    EXPECT_EQ (UdpSocket::getNumOpenSockets(), before);
    setInterface ({});
}

// The model and the services are window-free: nothing in their libraries refers to a GUI
// class; the application brings the warning box. (Their JUCE include folder has no window
// module either, so such code would not compile in the first place.)
TEST (NetworkServiceManager, CoreLibraryNeedsNoWindowCode)
{
    const auto buildFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                 .getParentDirectory().getParentDirectory();

    for (const char* name : { "libcorvali_core.a", "libcorvali_services.a" })
    {
        SCOPED_TRACE (name);
        const auto library = buildFolder.getChildFile (name);
        if (! library.existsAsFile())
            GTEST_SKIP() << "no " << library.getFullPathName();

        juce::ChildProcess nm;
        ASSERT_TRUE (nm.start (juce::StringArray { "nm", "-C", "--undefined-only", library.getFullPathName() }));
        const auto symbols = nm.readAllProcessOutput();
        ASSERT_TRUE (symbols.contains ("juce::")) << "nm printed nothing useful";

        for (const char* guiClass : { "juce::Component::", "juce::AlertWindow::", "juce::ModalComponentManager",
                                      "juce::LookAndFeel", "juce::Desktop::" })
            EXPECT_FALSE (symbols.contains (guiClass)) << guiClass;
    }
}
