// The event receiver through its real socket: datagrams from loopback addresses reach the
// loudspeaker of the registry at that address; unknown senders are logged sparingly; a saved
// configuration moves the receiver. Simulated devices live in the loopback block the build gives
// this file (support/testaddress.h), and each test case uses its own hosts and port, so the
// cases can run side by side.

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "services/eventmonitor.h"
#include "services/networkservicemanager.h"
#include "support/loudspeakertestsupport.h"
#include "support/netnstestsupport.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::deviceAddress;

namespace
{
    using testsupport::CapturingLogger;

    // A device's datagrams, sent from its own loopback address (a plain socket: the
    // application's helper binds all interfaces, which would send from 127.0.0.1).
    class Sender
    {
    public:
        explicit Sender (const juce::String& ip)
        {
            fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            ::inet_pton (AF_INET, ip.toRawUTF8(), &a.sin_addr);
            ok = fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;
        }

        ~Sender() { if (fd >= 0) ::close (fd); }

        bool send (const std::string& bytes, int port, const juce::String& to = "127.0.0.1") const
        {
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons ((uint16_t) port);
            ::inet_pton (AF_INET, to.toRawUTF8(), &a.sin_addr);
            return ::sendto (fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == (ssize_t) bytes.size();
        }

        bool ok = false;

    private:
        int fd = -1;
    };

    // The registry the receiver looks senders up in, with one loudspeaker per address; never
    // initialised, so none of them sends a request.
    struct Registry
    {
        explicit Registry (const juce::StringArray& ips)
        {
            for (auto& ip : ips)
            {
                auto l = std::make_shared<Loudspeaker> (ip, "00:1A:2B:3C:4D:" + juce::String (ip.getTrailingIntValue()), "loudspeaker");
                l->stopTimer (Loudspeaker::writeBackTimer);
                registry.addDevice (l);
            }
        }

        std::shared_ptr<Loudspeaker> at (const juce::String& ip) const { return registry.findDeviceByIp (ip); }

        Published<DeviceManager> published { deviceManager };
        DeviceManager& registry = *published;
    };

    void configure (const juce::String& interfaceIp, int port)
    {
        appConfig->update ([&] (AppConfig::Values& v)
        {
            v.networkInterfaceIp = interfaceIp;
            v.monitorport = port;
        });
    }

    bool waitForReceived (const EventMonitor& monitor, juce::uint64 count, int timeoutMs = 3000)
    {
        return testsupport::pumpUntil ([&] { return monitor.getCounters().received >= count; }, timeoutMs);
    }

    bool sameMeters (const Loudspeaker::MeterValues& a, const Loudspeaker::MeterValues& b)
    {
        return a.inLevel == b.inLevel && a.twLevel == b.twLevel && a.bsLevel == b.bsLevel && a.meanLevel == b.meanLevel
            && a.cpuT == b.cpuT && a.cpuLoad == b.cpuLoad && a.psuAmp == b.psuAmp && a.psuMains == b.psuMains
            && a.potLevel == b.potLevel && a.micLevel == b.micLevel && a.nwInKbps == b.nwInKbps;
    }

    juce::StringArray eventTexts (const Loudspeaker& l)
    {
        juce::StringArray texts;
        for (auto& entry : l.getEventLog()) // "d Mon yyyy h:mm:ss text", newest first
            texts.insert (0, entry.fromFirstOccurrenceOf (":", false, false).fromFirstOccurrenceOf (":", false, false)
                                 .fromFirstOccurrenceOf (" ", false, false));
        return texts;
    }
}

TEST (EventMonitor, SocketSetUpFollowsTheConfiguration)
{
    struct Case
    {
        const char* name;
        juce::String interfaceIp;
        int monitorPort;
        bool bound;
        int expectedPort;
    };

    const Case cases[] = {
        { "no interface: the fixed port on all interfaces", "", 46121, true, 49154 },
        { "an interface: its address and the monitor port", deviceAddress (1), 46122, true, 46122 },
        // Not an address of this machine: the bind fails and no fallback is tried.
        { "a foreign interface address", "192.0.2.77", 46123, false, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CapturingLogger log;
        configure (c.interfaceIp, c.monitorPort);

        EventMonitor monitor;
        EXPECT_EQ (monitor.getThreadName(), "Event monitor??");
        monitor.startThread();
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return log.countContaining ("setEnablePortReuse") == 1; }, 5000));

        EXPECT_EQ (monitor.isSocketBound(), c.bound);
        EXPECT_EQ (monitor.getBoundPort(), c.expectedPort);
        EXPECT_EQ (monitor.getInterfaceAddress(), c.bound ? c.interfaceIp : juce::String());

        // The set-up lines, in their order, each ending in the step's result.
        juce::StringArray steps;
        for (auto& line : log.get())
            if (line.startsWith ("EventMonitor: tmpsckt->"))
                steps.add (line.fromFirstOccurrenceOf ("->", false, false));

        ASSERT_EQ (steps.size(), 5) << steps.joinIntoString ("\n");
        EXPECT_EQ (steps[0], juce::String ("bindToPort: ") + (c.bound ? "true" : "false"));
        EXPECT_TRUE (steps[1].startsWith ("joinMulticast: "));
        if (! c.bound)
        {
            EXPECT_EQ (steps[1], "joinMulticast: false");
        }
        EXPECT_EQ (steps[2], "waitUntilReady: true");
        EXPECT_EQ (steps[3], juce::String ("setMulticastLoopbackEnabled: ") + (c.bound ? "true" : "false"));
        EXPECT_EQ (steps[4], "setEnablePortReuse: true");

        // A burst from many devices must not overflow the system's small default.
        if (c.bound)
        {
            EXPECT_GT (monitor.getReceiveBufferSize(), 64 * 1024);
        }

        monitor.stopThread (1000);
    }

    configure ({}, 65001);
}

TEST (EventMonitor, DatagramsReachTheLoudspeakerAtTheSendersAddress)
{
    const int port = 46131;
    configure (deviceAddress (10), port);
    Registry devices ({ deviceAddress (11), deviceAddress (12), deviceAddress (13) });
    CapturingLogger log;

    EventMonitor monitor;
    monitor.startThread();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return monitor.getBoundPort() == port; }, 5000));

    using Meters = Loudspeaker::MeterValues;
    using Status = Loudspeaker::Status;

    struct Case
    {
        const char* name;
        juce::String from;
        std::string bytes;
        bool handed;     // reached the parser of the loudspeaker at `from`
        std::function<void (const Meters&, const Status&)> check;
        juce::StringArray newEvents;
        juce::String logged; // empty: nothing logged
    };

    std::string withZero ("{\"cpuT\": 50.5}");
    withZero += '\0';
    withZero += "{\"cpuT\": 99}";

    // A valid object cut by the 1000-byte read: the text left is broken JSON.
    std::string oversize ("{\"inLevel\": -1, \"pad\": \"");
    oversize += std::string (1200, 'x') + "\"}";

    const Case cases[] = {
        { "levels and their mean", deviceAddress (11), R"({"inLevel": -20.5, "twLevel": -30, "bsLevel": -10})", true,
          [] (auto& m, auto&) { EXPECT_EQ (m.inLevel, -20.5f); EXPECT_EQ (m.twLevel, -30.0f); EXPECT_EQ (m.meanLevel, -20.0f); }, {} },
        { "another device's meters stay its own", deviceAddress (12), R"({"inLevel": -6, "psuMains": 231.5, "nwInKbps": 1536})", true,
          [] (auto& m, auto&) { EXPECT_EQ (m.inLevel, -6.0f); EXPECT_EQ (m.psuMains, 231.5f); EXPECT_EQ (m.nwInKbps, 1536.0f); }, {} },
        { "a hot CPU warns", deviceAddress (11), R"({"cpuT": 90.5, "cpuLoad": 90})", true,
          [] (auto& m, auto& s) { EXPECT_EQ (m.cpuT, 90.5f); EXPECT_EQ (s.errorSeverity, Severity::warning); },
          { "Warning: Temperature: 90.5%" } },
        { "events and clip", deviceAddress (13), R"({"events": ["startup", "clip", "zone"]})", true,
          [] (auto&, auto& s) { EXPECT_TRUE (s.clipDetected); }, { "Device started", "Clip detected", "zone changed" } },
        { "standby silences the levels", deviceAddress (12), R"({"events": ["standby"]})", true,
          [] (auto& m, auto& s) { EXPECT_EQ (s.powerState, PowerState::standby); EXPECT_EQ (m.inLevel, -199.0f); EXPECT_EQ (m.meanLevel, -199.0f); },
          { "standby entered..." } },
        { "sleep", deviceAddress (13), R"({"events": ["issSleep"]})", true,
          [] (auto&, auto& s) { EXPECT_EQ (s.powerState, PowerState::sleep); EXPECT_FALSE (s.clipDetected); }, { "iss sleep entered..." } },
        // Beyond a 64-bit integer: read as the number it stands for, never wrapped around.
        { "a huge integer", deviceAddress (12), R"({"psuAmp": 99999999999999999999, "potLevel": -123456789012345678901234})", true,
          [] (auto& m, auto&) { EXPECT_EQ (m.psuAmp, 1e20f); EXPECT_EQ (m.potLevel, -1.2345679e23f); }, {} },
        { "cut at a zero byte", deviceAddress (11), withZero, true,
          [] (auto& m, auto&) { EXPECT_EQ (m.cpuT, 50.5f); }, {} },
        { "bytes above 0x7f are Latin-1 text", deviceAddress (13), "{\"x\": \"\xe9\xff\", \"events\": [\"prot\"]}", true,
          [] (auto&, auto&) {}, { "Protection detected" } },
        { "cut at 1000 bytes: not JSON, nothing changes", deviceAddress (11), oversize, true,
          [] (auto& m, auto&) { EXPECT_EQ (m.inLevel, -20.5f); }, {}, " parsing event message failed!" },
        { "three bytes reach the parser", deviceAddress (12), "abc", true,
          [] (auto&, auto&) {}, {}, " parsing event message failed!" },
        { "two bytes are dropped silently", deviceAddress (12), "{}", false,
          [] (auto&, auto&) {}, {} },
        { "an unknown sender is logged and dropped", deviceAddress (19), R"({"inLevel": -1})", false,
          [] (auto&, auto&) {}, {}, "Speaker not found in event monitor: " + deviceAddress (19) },
    };

    juce::uint64 sent = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Every loudspeaker's state before, to see that only the sender's changed.
        std::map<juce::String, juce::StringArray> eventsBefore;
        std::map<juce::String, Meters> metersBefore;
        for (const auto& ip : { deviceAddress (11), deviceAddress (12), deviceAddress (13) })
        {
            eventsBefore[ip] = eventTexts (*devices.at (ip));
            metersBefore[ip] = devices.at (ip)->getMeterValues();
        }

        const auto handedBefore = monitor.getCounters().handed;
        const auto loggedBefore = c.logged.isNotEmpty() ? log.countContaining (c.logged) : 0;

        Sender sender (c.from);
        ASSERT_TRUE (sender.ok);
        ASSERT_TRUE (sender.send (c.bytes, port, deviceAddress (10)));
        ASSERT_TRUE (waitForReceived (monitor, ++sent));

        EXPECT_EQ (monitor.getCounters().handed - handedBefore, c.handed ? 1u : 0u);
        if (c.logged.isNotEmpty())
        {
            EXPECT_EQ (log.countContaining (c.logged), loggedBefore + 1);
        }

        for (const auto& ip : { deviceAddress (11), deviceAddress (12), deviceAddress (13) })
        {
            auto& l = *devices.at (ip);
            auto events = eventTexts (l);

            if (juce::String (ip) == c.from)
            {
                c.check (l.getMeterValues(), l.getStatus());
                events.removeRange (0, eventsBefore[ip].size());
                EXPECT_EQ (events, c.newEvents);
            }
            else
            {
                SCOPED_TRACE (ip);
                EXPECT_EQ (events, eventsBefore[ip]);
                EXPECT_TRUE (sameMeters (metersBefore[ip], l.getMeterValues()));
            }
        }
    }

    EXPECT_EQ (monitor.getCounters().unknownSender, 1u);
    monitor.stopThread (1000);
    configure ({}, 65001);
}

TEST (EventMonitor, UnknownSendersAreLoggedSparingly)
{
    const int port = 46141;
    configure (deviceAddress (20), port);
    Registry devices (juce::StringArray (deviceAddress (21)));
    CapturingLogger log;

    EventMonitor monitor;
    // One window for the whole flood, however long a loaded machine takes to deliver it.
    monitor.setUnknownSenderLogWindow (600000);
    monitor.startThread();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return monitor.getBoundPort() == port; }, 5000));

    // A flood from one host, one datagram each from twelve others, and the known device.
    juce::uint64 sent = 0;
    Sender flood (deviceAddress (30));
    for (int i = 0; i < 300; ++i, ++sent)
    {
        ASSERT_TRUE (flood.send (R"({"inLevel": -1})", port));
        if (i % 50 == 49)
        {
            ASSERT_TRUE (waitForReceived (monitor, sent + 1)); // keep within the socket's buffer
        }
    }

    for (int i = 0; i < 12; ++i, ++sent)
        ASSERT_TRUE (Sender (deviceAddress (31 + i)).send (R"({"inLevel": -1})", port));

    ASSERT_TRUE (Sender (deviceAddress (21)).send (R"({"inLevel": -7})", port));
    ++sent;
    ASSERT_TRUE (waitForReceived (monitor, sent));

    // Each unknown address at most once, at most ten lines in the window; the device's
    // datagram went through all the same.
    EXPECT_EQ (log.countContaining ("Speaker not found in event monitor: " + deviceAddress (30)), 1);
    EXPECT_EQ (log.countContaining ("Speaker not found in event monitor: "), EventMonitor::unknownLinesPerWindow);
    EXPECT_EQ (devices.at (deviceAddress (21))->getMeterValues().inLevel, -7.0f);

    const auto counters = monitor.getCounters();
    EXPECT_EQ (counters.unknownSender, 312u);
    EXPECT_EQ (counters.unknownLogged, (juce::uint64) EventMonitor::unknownLinesPerWindow);

    // The next window says how many went unlogged, then names senders again: the window made
    // short, and the clock past it.
    monitor.setUnknownSenderLogWindow (1);
    for (const auto closed = juce::Time::getMillisecondCounter(); juce::Time::getMillisecondCounter() - closed < 2;)
        juce::Thread::sleep (1);
    ASSERT_TRUE (flood.send (R"({"inLevel": -1})", port));
    ASSERT_TRUE (waitForReceived (monitor, ++sent));
    EXPECT_EQ (log.countContaining ("EventMonitor: 302 more datagrams from unknown senders were not logged"), 1);
    EXPECT_EQ (log.countContaining ("Speaker not found in event monitor: " + deviceAddress (30)), 2);

    monitor.stopThread (1000);
    configure ({}, 65001);
}

TEST (EventMonitor, ASavedConfigurationMovesTheReceiver)
{
    const int firstPort = 46151, secondPort = 46152;
    configure (deviceAddress (40), firstPort);
    Registry devices (juce::StringArray (deviceAddress (41)));
    const auto device = devices.at (deviceAddress (41));
    Sender sender (deviceAddress (41));

    NetworkServiceManager manager;
    manager.startServices();
    ASSERT_NE (eventMonitor, nullptr);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return eventMonitor->getBoundPort() == firstPort; }, 5000));

    ASSERT_TRUE (sender.send (R"({"cpuT": 41})", firstPort, deviceAddress (40)));
    ASSERT_TRUE (waitForReceived (*eventMonitor, 1));
    EXPECT_EQ (device->getMeterValues().cpuT, 41.0f);

    // Two saves in quick succession: the receiver ends up on the new address and port, with
    // one socket of its own (the other is discovery's).
    configure (deviceAddress (42), secondPort);
    appConfig->save();
    appConfig->save();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return eventMonitor->getBoundPort() == secondPort
                                                      && eventMonitor->getInterfaceAddress() == deviceAddress (42); }, 5000));
    ASSERT_TRUE (testsupport::flushMessages()); // the second save's restart too
    EXPECT_EQ (eventMonitor->getBoundPort(), secondPort);
    EXPECT_EQ (UdpSocket::getNumOpenSockets(), 2);

    // Nothing arrives on the old port: the datagram sent after it to the new port is the
    // marker that it would have been received by now.
    const auto before = eventMonitor->getCounters().received;
    ASSERT_TRUE (sender.send (R"({"cpuT": 42})", firstPort, deviceAddress (40)));
    ASSERT_TRUE (sender.send (R"({"cpuT": 43})", secondPort, deviceAddress (42)));
    ASSERT_TRUE (waitForReceived (*eventMonitor, before + 1));
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (eventMonitor->getCounters().received, before + 1);
    EXPECT_EQ (device->getMeterValues().cpuT, 43.0f);

    manager.stopServices();
    configure ({}, 65001);
}

//==================================================================================================
// End to end on a virtual network (tools/netns/testnet.sh): the application side with the real
// receiver and real loudspeakers that subscribe through their own requests, simulated devices
// in the other namespace sending from their own addresses. Needs root and `ip netns`; skipped
// otherwise. Each test process builds a network of its own name and removes it afterwards.

namespace
{
    const juce::File sourceDir (CORVALI_SOURCE_DIR);

    using testsupport::runTestnet;
    using testsupport::ScopedNetns;

    // The simulator in the device namespace (through `ip netns exec`), and its control API,
    // which only a thread inside that namespace can reach.
    class DeviceSide
    {
    public:
        DeviceSide (const juce::String& ns, const juce::StringArray& devices) : devNs (ns)
        {
            juce::StringArray args { "ip", "netns", "exec", devNs, "python3",
                                     sourceDir.getChildFile ("tools/simloudspeaker/simloudspeaker.py").getFullPathName(),
                                     "--control", "127.0.0.1:0", "--lifetime", "120" };
            for (auto& d : devices)
                args.addArray ({ "--device", d });

            if (! process.start (args, juce::ChildProcess::wantStdOut))
                return;

            // The READY line; the pipe stays open (unread) until the tool ends.
            juce::String line;
            const auto end = juce::Time::getMillisecondCounter() + 20000;
            char c = 0;
            while (juce::Time::getMillisecondCounter() < end && process.readProcessOutput (&c, 1) == 1 && c != '\n')
                line += c;

            if (line.startsWith ("READY control="))
                controlPort = line.fromLastOccurrenceOf (":", false, false).trim().getIntValue();
        }

        ~DeviceSide()
        {
            if (controlPort > 0)
                control ("POST", "/shutdown");
            if (! process.waitForProcessToFinish (5000))
                process.kill();
        }

        bool ready() const { return controlPort > 0; }

        juce::var control (const juce::String& method, const juce::String& path, const juce::var& body = {}) const
        {
            ScopedNetns inside (devNs);
            if (! inside.ok())
                return {};

            return testsupport::controlRequest (controlPort, method, path,
                                                body.isVoid() ? juce::String() : juce::JSON::toString (body, true));
        }

    private:
        juce::String devNs;
        juce::ChildProcess process;
        int controlPort = 0;
    };

    using testsupport::object;
}

TEST (EventNetwork, SubscribedDevicesReachTheirLoudspeakers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for ip netns";

    const auto name = "cve" + juce::String (::getpid() % 1000000);
    int rc = 0;
    const auto output = runTestnet ({ "up", "-n", name, "-d", "3" }, rc);
    struct Down { juce::String n; ~Down() { int r = 0; runTestnet ({ "down", "-n", n }, r); } } down { name };
    if (rc != 0)
        GTEST_SKIP() << "ip netns is not available here: " << output;

    const juce::StringArray ips { "169.254.77.11", "169.254.77.12", "169.254.77.13" };
    DeviceSide devices (name + "-dev", { "ip=169.254.77.11,mac=00:1A:2B:3C:4D:11",
                                         "ip=169.254.77.12,mac=00:1A:2B:3C:4D:12",
                                         "ip=169.254.77.13,type=controller,mac=00:1A:2B:3C:4D:13" });
    ASSERT_TRUE (devices.ready()) << "the simulator did not start";

    // Each device reports meters of its own, so a datagram at the wrong object shows.
    for (int i = 0; i < ips.size(); ++i)
        devices.control ("POST", "/state?ip=" + ips[i] + "&path=events", object ({ { "cpuT", 41.0 + i }, { "psuMains", 221.0 + i } }));
    devices.control ("POST", "/events/rate", object ({ { "perSecond", 20 } }));

    configure ("169.254.77.1", 65001);
    {
        // Everything below that makes sockets or threads does it on the application side. The
        // loudspeakers' timers are stopped and their requests made on this thread, as the pool's
        // threads live outside this namespace.
        ScopedNetns appSide (name + "-app");
        ASSERT_TRUE (appSide.ok());

        Registry registry ({});
        std::vector<std::shared_ptr<Loudspeaker>> speakers;
        for (int i = 0; i < ips.size(); ++i)
        {
            auto l = std::make_shared<Loudspeaker> (ips[i], "00:1A:2B:3C:4D:1" + juce::String (i + 1), i == 2 ? "controller" : "loudspeaker");
            l->stopTimer (Loudspeaker::writeBackTimer);
            l->stopTimer (Loudspeaker::eventsSetupTimer);
            l->initialize (ips[i]);
            registry.registry.addDevice (l);
            speakers.push_back (l);
        }

        NetworkServiceManager manager;
        manager.startServices();
        ASSERT_TRUE (testsupport::pumpUntil ([] { return eventMonitor->getBoundPort() == 65001; }, 5000));

        // The real subscription: the full refresh of a loudspeaker ends with it; the controller
        // subscribes through its renewal.
        ASSERT_TRUE (speakers[0]->refreshAll());
        ASSERT_TRUE (speakers[1]->refreshAll());
        ASSERT_TRUE (speakers[2]->checkConnection());
        ASSERT_TRUE (speakers[2]->setupEvents());

        for (auto& ip : ips)
        {
            SCOPED_TRACE (ip);
            const auto setup = devices.control ("GET", "/state?ip=" + ip + "&path=events/setup");
            EXPECT_EQ (setup["ip"].toString(), "169.254.77.1");
            EXPECT_EQ ((int) setup["port"], 65001);
            EXPECT_EQ ((int) setup["duration"], 60);
        }

        // Meters arrive at the object of the sending address.
        ASSERT_TRUE (testsupport::pumpUntil ([&]
        {
            for (int i = 0; i < 3; ++i)
                if (speakers[(size_t) i]->getMeterValues().psuMains != 221.0f + (float) i)
                    return false;
            return true;
        }, 5000));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (speakers[(size_t) i]->getMeterValues().cpuT, 41.0f + (float) i);

        // A power change on one device arrives as its event; a raw datagram as it was sent.
        ASSERT_TRUE (speakers[1]->writePowerState (PowerState::standby));
        EXPECT_EQ (devices.control ("POST", "/events/send", object ({ { "ip", ips[2] }, { "data", R"({"events": ["clip", "zone"]})" } }))["sent"].toString(), "28");

        auto hasEvent = [] (const Loudspeaker& l, const juce::String& text)
        {
            for (auto& entry : l.getEventLog())
                if (entry.endsWith (" " + text))
                    return true;
            return false;
        };

        EXPECT_TRUE (testsupport::pumpUntil ([&] { return hasEvent (*speakers[1], "standby entered..."); }, 5000));
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return hasEvent (*speakers[2], "Clip detected") && hasEvent (*speakers[2], "zone changed"); }, 5000));
        EXPECT_FALSE (hasEvent (*speakers[0], "standby entered..."));
        EXPECT_FALSE (hasEvent (*speakers[0], "Clip detected"));
        EXPECT_FALSE (hasEvent (*speakers[2], "standby entered..."));
        EXPECT_EQ (eventMonitor->getCounters().unknownSender, 0u);

        // The renewal names the address and port of the moment: after a save that moves the
        // receiver, the next subscription follows it and datagrams keep arriving.
        speakers[0]->runPendingWrites(); // the work its start marked, subscription included
        configure ("169.254.77.1", 65002);
        appConfig->save();
        ASSERT_TRUE (testsupport::pumpUntil ([] { return eventMonitor->getBoundPort() == 65002; }, 5000));
        const auto subscriptions = [&] { return devices.control ("GET", "/log?ip=169.254.77.11&path=events/setup").size(); };
        const auto subscribed = subscriptions();
        EXPECT_EQ ((int) devices.control ("GET", "/state?ip=169.254.77.11&path=events/setup")["port"], 65001);
        speakers[0]->timerCallback (Loudspeaker::eventsSetupTimer);
        speakers[0]->runPendingWrites();
        EXPECT_EQ (subscriptions(), subscribed + 1) << "the renewal goes out with the next job";
        speakers[0]->runPendingWrites();
        EXPECT_EQ (subscriptions(), subscribed + 1) << "once";
        EXPECT_EQ ((int) devices.control ("GET", "/state?ip=169.254.77.11&path=events/setup")["port"], 65002);

        const auto before = eventMonitor->getCounters().handed;
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return eventMonitor->getCounters().handed >= before + 5; }, 5000));

        manager.stopServices();
    }

    configure ({}, 65001);
}
