// End to end on a virtual network (tools/netns/testnet.sh): the real discovery service in one
// network namespace, simulated devices answering by multicast in the other. Needs root and
// `ip netns`; skipped otherwise. Each test process builds a network of its own name, so
// test cases may run side by side, and removes it afterwards.

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/globals.h"
#include "services/discoveryservice.h"
#include "services/mdnspacket.h"
#include "services/networkservicemanager.h"
#include "support/netnstestsupport.h"
#include "support/simulator.h"
#include "support/testsupport.h"

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    // The application namespace's address; a query or announcement from the application must come
    // from it.
    const juce::String appIp ("169.254.77.1");

    using testsupport::runTestnet;
    using testsupport::ScopedNetns;

    // The simulated devices with their multicast DNS responder, in the device namespace.
    class DeviceSide
    {
    public:
        // The simulator runs under "ip netns exec" in the device namespace. Its first line carries
        // the control port, and if that line is missing, controlPort stays 0.
        DeviceSide (const juce::String& devNs, const juce::StringArray& devices)
            : tool ("tools/simloudspeaker/simloudspeaker.py", arguments (devices), { "ip", "netns", "exec", devNs })
        {
            // "READY control=127.0.0.1:<port>"
            if (tool.readyText().startsWith ("READY control="))
                controlPort = tool.readyText().fromLastOccurrenceOf (":", false, false).trim().getIntValue();
        }

        // Ready only once a control port was read from the simulator's first line.
        bool ready() const { return controlPort > 0; }
        juce::String startError() const { return tool.startError(); }

        // A control API request; call from a thread inside the device namespace.
        juce::var control (const juce::String& method, const juce::String& path, const juce::String& body = {}) const
        {
            return testsupport::controlRequest (controlPort, method, path, body);
        }

    private:
        // Port 0 lets the system pick the control port, which the READY line then reports; each
        // device gets its own "--device" pair.
        static juce::StringArray arguments (const juce::StringArray& devices)
        {
            juce::StringArray args { "--mdns", "--control", "127.0.0.1:0", "--lifetime", "120" };
            for (auto& d : devices)
                args.addArray ({ "--device", d });
            return args;
        }

        testsupport::ToolProcess tool;
        int controlPort = 0;
    };

    // The discovery handler adds records from another thread, so every access takes the mutex, and
    // get hands back a copy.
    struct Collector
    {
        std::mutex mutex;
        std::vector<DiscoveryRecord> records;

        void add (const DiscoveryRecord& r)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            records.push_back (r);
        }

        std::vector<DiscoveryRecord> get()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return records;
        }

        // Repeated records from one address are all counted, which is how a second handover is
        // seen.
        size_t countFrom (const juce::String& ip)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return (size_t) std::count_if (records.begin(), records.end(), [&] (auto& r) { return r.ip == ip; });
        }
    };

    class DiscoveryNetwork : public ::testing::TestWithParam<const char*>
    {
    protected:
        void SetUp() override
        {
            if (::geteuid() != 0)
                GTEST_SKIP() << "needs root for ip netns";

            // The name is made from the process id, so processes running at once build networks
            // that do not clash.
            name = "cvd" + juce::String (::getpid() % 1000000);
            int rc = 0;
            const auto output = runTestnet ({ "up", "-n", name, "-d", "3" }, rc);
            if (rc != 0)
            {
                // A partly built network is taken down before the test is skipped.
                runTestnet ({ "down", "-n", name }, rc);
                GTEST_SKIP() << "ip netns is not available here: " << output;
            }
            // Set only after a successful build, so TearDown removes only what SetUp made.
            built = true;
        }

        void TearDown() override
        {
            if (built)
            {
                int rc = 0;
                const auto output = runTestnet ({ "down", "-n", name }, rc);
                // A failed teardown fails the test and prints the tool's output.
                EXPECT_EQ (rc, 0) << output;
            }
        }

        juce::String name;
        bool built = false;
    };
}

TEST_P (DiscoveryNetwork, ThreeDevicesFoundByOneQuery)
{
    // The parameter is an interface address, or empty, in which case the namespace's multicast
    // route chooses the interface.
    const juce::String interfaceIp (GetParam());

    DeviceSide devices (name + "-dev", { "ip=169.254.77.11,type=loudspeaker,mac=00:1A:2B:3C:4D:11,name=Lobby",
                                         "ip=169.254.77.12,type=loudspeaker,mac=00:1A:2B:3C:4D:12,name=Stage",
                                         "ip=169.254.77.13,type=controller,mac=00:1A:2B:3C:4D:13,name=Rack" });
    ASSERT_TRUE (devices.ready()) << "the simulator did not start: " << devices.startError();

    // The interface is set before the services start, so they bind with it.
    appConfig->update ([&] (AppConfig::Values& v) { v.networkInterfaceIp = interfaceIp; });

    Collector found;
    {
        // The services, and so their sockets, are created while appSide is in scope.
        ScopedNetns appSide (name + "-app");
        ASSERT_TRUE (appSide.ok());

        NetworkServiceManager manager;
        discoveryService->setDeviceHandler ([&] (const DiscoveryRecord& r) { found.add (r); });
        manager.startServices();
        ASSERT_TRUE (discoveryService->isSocketBound());

        discoveryService->sendQuery();

        // Waits up to 10 s for three records, then pumps another 300 ms, so any extra record shows
        // in the size check below.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return found.get().size() >= 3; }, 10000))
            << "records handed over: " << found.get().size();
        testsupport::pumpMessages (300);

        // As expected, the controller's name gains "-ctrl", every record carries port 9000, and
        // the service name is left empty.
        struct Expected { const char* ip; const char* mac; const char* name; };
        const Expected expected[] = {
            { "169.254.77.11", "00:1A:2B:3C:4D:11", "Lobby._corvali._tcp.local" },
            { "169.254.77.12", "00:1A:2B:3C:4D:12", "Stage._corvali._tcp.local" },
            { "169.254.77.13", "00:1A:2B:3C:4D:13", "Rack-ctrl._corvali._tcp.local" },
        };

        const auto records = found.get();
        EXPECT_EQ (records.size(), 3u);
        for (auto& e : expected)
        {
            SCOPED_TRACE (e.ip);
            const auto it = std::find_if (records.begin(), records.end(), [&] (auto& r) { return r.ip == e.ip; });
            ASSERT_NE (it, records.end());
            EXPECT_EQ (it->mac, e.mac);
            EXPECT_EQ (it->name, e.name);
            EXPECT_EQ (it->port, 9000);
            EXPECT_TRUE (it->serviceName.isEmpty());
        }

        {
            // Each device heard exactly one query, from our address, with our three questions.
            ScopedNetns deviceSide (name + "-dev");
            ASSERT_TRUE (deviceSide.ok());
            const auto log = devices.control ("GET", "/mdns/log");
            for (auto* ip : { "169.254.77.11", "169.254.77.12", "169.254.77.13" })
            {
                SCOPED_TRACE (ip);
                const auto queries = log[ip];
                ASSERT_EQ (queries.size(), 1);
                EXPECT_EQ (queries[0]["from"].toString(), appIp);
                // Three questions per query, the second of which names the service.
                ASSERT_EQ (queries[0]["questions"].size(), 3);
                EXPECT_EQ (queries[0]["questions"][1]["name"].toString(), "_corvali._tcp.local");
            }

            // A device that reboots announces itself unsolicited: handed over again.
            EXPECT_EQ (devices.control ("POST", "/mdns/announce", "{\"ip\": \"169.254.77.12\"}")["announced"].toString(),
                       "169.254.77.12");
        }

        // The announcement yields a second record from that device without any new query.
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return found.countFrom ("169.254.77.12") == 2; }, 10000));

        // A restart on a configuration change sends no query.
        appConfig->save();
        testsupport::pumpMessages (500);
        {
            ScopedNetns deviceSide (name + "-dev");
            EXPECT_EQ (devices.control ("GET", "/mdns/log", {})["169.254.77.11"].size(), 1);
        }

        // The services are stopped while still inside the application namespace.
        manager.stopServices();
    }

    // The interface is cleared, so tests that follow do not inherit it.
    appConfig->update ([&] (AppConfig::Values& v) { v.networkInterfaceIp = {}; });
}

// Another application asks for "dodiro_app": the fixed announcement goes out by multicast.
TEST_P (DiscoveryNetwork, AnswersTheAppQuery)
{
    appConfig->update ([&] (AppConfig::Values& v) { v.networkInterfaceIp = GetParam(); });

    ScopedNetns appSide (name + "-app");
    ASSERT_TRUE (appSide.ok());
    NetworkServiceManager manager;
    manager.startServices();

    // A peer on the device side (its socket is made there).
    std::unique_ptr<UdpSocket> peerSocket;
    {
        ScopedNetns deviceSide (name + "-dev");
        ASSERT_TRUE (deviceSide.ok());
        peerSocket = std::make_unique<UdpSocket>();
        // Reusing the address lets the peer share the multicast DNS port with the simulator
        // already listening there.
        peerSocket->setReuseAddress (true);
        ASSERT_TRUE (peerSocket->bindToPort (mdns::port, "169.254.77.11"));
    }
    auto& peer = *peerSocket;
    ASSERT_TRUE (peer.joinMulticast (mdns::groupAddress));

    // A DNS query: a 12-byte header with a question count of 1, then the name as length-prefixed
    // labels, then type 12 (PTR) and class 1 (IN).
    const uint8_t query[] = { 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                              11, '_', 'd', 'o', 'd', 'i', 'r', 'o', '_', 'a', 'p', 'p',
                              4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 1 };
    ASSERT_EQ (peer.write (mdns::groupAddress, mdns::port, query, (int) sizeof (query)), (int) sizeof (query));

    const auto expected = mdns::makeAppAnnouncement();
    bool heard = false;
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    // Waits up to 5 s in 200 ms slices. A packet counts only if it comes from the application's
    // address and matches the announcement byte for byte, so the peer's own looped-back query is
    // passed over.
    while (! heard && juce::Time::getMillisecondCounter() < end)
    {
        if (peer.waitUntilReadable (200) != UdpSocket::WaitResult::ready)
            continue;
        uint8_t buffer[1500];
        juce::String from;
        int fromPort = 0;
        const int n = peer.read (buffer, sizeof (buffer), from, fromPort);
        heard = from == appIp && n == (int) expected.getSize() && std::memcmp (buffer, expected.getData(), (size_t) n) == 0;
    }

    EXPECT_TRUE (heard);
    // (Counted once the send has returned, which may be after the peer heard it.)
    EXPECT_TRUE (testsupport::pumpUntil ([] { return discoveryService->getNumAppAnnouncementsSent() >= 1; }, 2000));
    testsupport::pumpMessages (100);
    // After more pumping the count is still 1: a single query gets a single announcement.
    EXPECT_EQ (discoveryService->getNumAppAnnouncementsSent(), 1);
    manager.stopServices();
    // The interface is cleared, so tests that follow do not inherit it.
    appConfig->update ([&] (AppConfig::Values& v) { v.networkInterfaceIp = {}; });
}

// With an interface address, and with none (the namespace's multicast route picks it).
INSTANTIATE_TEST_SUITE_P (Interfaces, DiscoveryNetwork, ::testing::Values ("169.254.77.1", ""));
