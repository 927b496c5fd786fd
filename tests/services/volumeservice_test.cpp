// The zone volume service: what a volume message means, datagrams through the real socket
// against the registry's zones and the log, the timer that sends known zone volumes again to
// simulated devices, and the service manager that creates the service without starting it.

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/zone.h"
#include "services/networkservicemanager.h"
#include "services/volumeservice.h"
#include "services/udpsocket.h"
#include "support/loudspeakertestsupport.h"
#include "support/netnstestsupport.h"
#include "support/registrytestsupport.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <optional>

using testsupport::CapturingLogger;
using testsupport::deviceAddress;
using testsupport::pumpUntil;

namespace
{
    // Datagrams from a plain socket of its own.
    class Sender
    {
    public:
        Sender()  { fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
        ~Sender() { if (fd >= 0) ::close (fd); }

        bool send (const std::string& bytes, const juce::String& to, int port) const
        {
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons ((uint16_t) port);
            ::inet_pton (AF_INET, to.toRawUTF8(), &a.sin_addr);
            return ::sendto (fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == (ssize_t) bytes.size();
        }

    private:
        int fd = -1;
    };

    // A UDP port that was free a moment ago.
    int freePort()
    {
        const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        socklen_t len = sizeof (a);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &len);
        ::close (fd);
        return ntohs (a.sin_port);
    }

    using testsupport::Registry;
}

// What a datagram's text means. Read with plain conversions, a document without "vol", or a
// "vol" without a level, would mean 0 dB (the loudest), and a record command on the same group
// would set that on every zone. A message without a level may still set the mute alone.
TEST (VolumeService, MessageTexts)
{
    using R = VolumeService::Refusal;

    struct Case
    {
        const char* text;
        R refusal;
        std::optional<float> level;
        bool mute;
        std::optional<juce::int64> zone;
    };

    const auto none = std::nullopt;
    const Case cases[] = {
        { R"({"vol":{"level":-30,"mute":true,"zone":5}})",     R::none, -30.0f, true, 5 },
        { R"({"vol":{"level":-12.5,"mute":false}})",           R::none, -12.5f, false, none },
        { R"({"vol":{"level":-30,"mute":true,"zone":"5"}})",   R::none, -30.0f, true, none },
        { R"({"vol":{"level":-30,"zone":5.0}})",               R::none, -30.0f, false, none },
        { R"({"vol":{"level":"-6","mute":1,"zone":8}})",       R::none, -6.0f, true, 8 },
        { R"({"vol":{"level":" .5dB"}})",                      R::none, 0.5f, false, none },
        { R"({"vol":{"level":-1,"zone":99999999999}})",        R::none, -1.0f, false, 99999999999LL },
        { R"({"vol":{"mute":true}})",                          R::none, none, true, none },
        { R"({"vol":{"level":"abc","mute":false,"zone":3}})",  R::none, none, false, 3 },
        { R"({"vol":{"level":null,"mute":true}})",             R::none, none, true, none },
        { R"({"vol":{"zone":7}})",                             R::noLevel, none, false, none },
        { R"({"vol":{}})",                                     R::noLevel, none, false, none },
        { R"({"vol":{"level":"abc"}})",                        R::noLevel, none, false, none },
        { R"({"vol":{"level":"-"}})",                          R::noLevel, none, false, none },
        { R"({"vol":{"level":true,"zone":7}})",                R::noLevel, none, false, none },
        { R"({"vol":{"level":[-30]}})",                        R::noLevel, none, false, none },
        { R"({"vol":{"mute":1}})",                             R::noLevel, none, false, none },
        { R"({"rec":{"start":true}})",                         R::noVolume, none, false, none },
        { R"({"vol":-30})",                                    R::noVolume, none, false, none },
        { R"([1,2])",                                          R::noVolume, none, false, none },
        { R"({"vol":{"level":1e999}})",                        R::badLevel, none, false, none },
        { R"({"vol":{"level":-1e999}})",                       R::badLevel, none, false, none },
        { R"({"vol":{"level":-30)",                            R::notJson, none, false, none },
        { "not json at all",                                   R::notJson, none, false, none },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        R refusal = R::none;
        const auto m = VolumeService::parse (c.text, refusal);
        EXPECT_EQ (refusal, c.refusal);
        ASSERT_EQ (m.has_value(), c.refusal == R::none);
        if (! m.has_value())
            continue;
        EXPECT_EQ (m->level, c.level);
        EXPECT_EQ (m->mute, c.mute);
        EXPECT_EQ (m->zone, c.zone);
    }
}

// Datagrams through the running service's socket, in order: each one's effect on three zones,
// their change messages and the log. A message for no zone follows every step, so a step that
// must change nothing is seen to have been handled.
TEST (VolumeService, DatagramsSetZoneVolumes)
{
    CapturingLogger log;
    Registry registry;
    auto* lobby = registry.manager.createZone ("Lobby", 5);
    auto* hall = registry.manager.createZone ("Hall", 6);
    auto* bar = registry.manager.createZone ("Bar", 7);
    ASSERT_TRUE (lobby != nullptr && hall != nullptr && bar != nullptr);
    Zone* zones[] = { lobby, hall, bar };

    const auto address = deviceAddress (1);
    appConfig->update ([&] (AppConfig::Values& v) { v.networkInterfaceIp = address; v.multicastaddress = "239.0.69.2"; });

    const int port = freePort();
    VolumeService service (port);
    testsupport::ChangeCounter applied (service);
    service.startThread();

    ASSERT_TRUE (pumpUntil ([&] { return log.countContaining ("VolumeService: sckt.setMulticastLoopbackEnabled: ") == 1; }, 15000))
        << log.text();
    EXPECT_EQ (log.count ("Volume service started..."), 1);
    EXPECT_EQ (log.count ("VolumeService: sckt.bindToPort: true"), 1) << log.text();
    EXPECT_EQ (log.countContaining ("VolumeService: sckt.joinMulticast: "), 1);
    EXPECT_EQ (log.count ("VolumeService: sckt.waitUntilReady: true"), 1);
    EXPECT_TRUE (service.isSocketBound());
    EXPECT_EQ (service.getGroup(), "239.0.69.2");
    EXPECT_TRUE (pumpUntil ([&] { return service.hasStartedResendTimer(); }, 5000));

    struct Step
    {
        const char* name;
        std::string datagram;
        float level[3];  // Lobby, Hall, Bar afterwards
        bool mute[3];
        int changes[3];  // zone change messages this step
        int failedLines; // " parsing volume message failed!" lines this step
    };

    const float u = Zone::unknownLevel;
    const Step steps[] = {
        { "zone matched", R"({"vol":{"level":-30,"mute":true,"zone":5}})", { -30, u, u }, { true, false, false }, { 1, 0, 0 }, 0 },
        { "unchanged values", R"({"vol":{"level":-30,"mute":true,"zone":5}})", { -30, u, u }, { true, false, false }, { 0, 0, 0 }, 0 },
        { "zone as text: every zone", R"({"vol":{"level":-20,"mute":false,"zone":"6"}})", { -20, -20, -20 }, { false, false, false }, { 1, 1, 1 }, 0 },
        { "zone as float: every zone", R"({"vol":{"level":-25,"zone":6.0}})", { -25, -25, -25 }, { false, false, false }, { 1, 1, 1 }, 0 },
        { "no vol object", R"({"rec":{"start":true}})", { -25, -25, -25 }, { false, false, false }, { 0, 0, 0 }, 0 },
        { "invalid JSON", R"({"vol":{"level":-3)", { -25, -25, -25 }, { false, false, false }, { 0, 0, 0 }, 1 },
        { "level out of range, clamped", R"({"vol":{"level":40,"zone":6}})", { -25, 0, -25 }, { false, false, false }, { 0, 1, 0 }, 0 },
        { "level below range, clamped", R"({"vol":{"level":-500,"zone":7}})", { -25, 0, -130 }, { false, false, false }, { 0, 0, 1 }, 0 },
        { "infinite level refused", R"({"vol":{"level":1e999,"mute":true}})", { -25, 0, -130 }, { false, false, false }, { 0, 0, 0 }, 0 },
        { "no level: nothing changes", R"({"vol":{"zone":7}})", { -25, 0, -130 }, { false, false, false }, { 0, 0, 0 }, 0 },
        { "empty vol: nothing changes", R"({"vol":{}})", { -25, 0, -130 }, { false, false, false }, { 0, 0, 0 }, 0 },
        { "text level: nothing changes", R"({"vol":{"level":"abc"}})", { -25, 0, -130 }, { false, false, false }, { 0, 0, 0 }, 0 },
        { "mute alone keeps the level", R"({"vol":{"mute":true,"zone":6}})", { -25, 0, -130 }, { false, true, false }, { 0, 1, 0 }, 0 },
        { "mute alone, every zone", R"({"vol":{"level":"abc","mute":true}})", { -25, 0, -130 }, { true, true, true }, { 1, 0, 1 }, 0 },
        { "bytes after a zero byte ignored", std::string (R"({"vol":{"level":-40,"zone":7}})") + std::string (1, '\0') + "garbage", { -25, 0, -40 }, { true, true, false }, { 0, 0, 1 }, 0 },
    };

    Sender sender;

    // A message for no zone, with a level of its own: once the service holds that level, every
    // datagram sent before it has been handled (loopback keeps their order).
    float marker = -60.0f;
    auto sendMarker = [&]
    {
        marker -= 1.0f;
        const auto level = marker;
        return sender.send ("{\"vol\":{\"level\":" + std::to_string ((int) level) + ",\"zone\":1}}", address, port)
            && pumpUntil ([&] { return service.getLevel() == level; }, 5000)
            && testsupport::flushMessages();
    };

    for (auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        std::vector<std::unique_ptr<testsupport::ChangeCounter>> counters;
        for (auto* z : zones)
            counters.push_back (std::make_unique<testsupport::ChangeCounter> (*z));
        const int failedBefore = log.countContaining (" parsing volume message failed!");

        ASSERT_TRUE (sender.send (step.datagram, address, port));
        ASSERT_TRUE (sendMarker());
        for (int z = 0; z < 3; ++z)
        {
            SCOPED_TRACE (zones[z]->getName());
            EXPECT_FLOAT_EQ (zones[z]->getLevel(), step.level[z]);
            EXPECT_EQ (zones[z]->getMute(), step.mute[z]);
            EXPECT_EQ (counters[(size_t) z]->count(), step.changes[z]);
        }
        EXPECT_EQ (log.countContaining (" parsing volume message failed!") - failedBefore, step.failedLines);
    }

    EXPECT_GT (applied.count(), 0) << "a change message after applied messages";

    // A stream of broken datagrams is written once, then summed up, not once per datagram.
    const int failedBefore = log.countContaining ("volume message failed!");
    for (int n = 0; n < 50; ++n)
        ASSERT_TRUE (sender.send ("{", address, port));
    ASSERT_TRUE (sendMarker());
    EXPECT_LE (log.countContaining ("volume message failed!") - failedBefore, 1);

    service.stopThread (2000);
    appConfig->update ([] (AppConfig::Values& v) { v.networkInterfaceIp = {}; v.multicastaddress = "239.0.0.2"; });
}

// The service hears the control group on the network, not only datagrams sent to its own
// address: on a virtual network (tools/netns/testnet.sh; root and ip netns, else skipped) a host
// on the other side of the link sends to the group, while the service is bound to the
// interface's address and then to all interfaces.
TEST (VolumeService, HearsTheGroupOnTheNetwork)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for ip netns";

    const juce::String net = "cvv" + juce::String (::getpid() % 1000000);
    int rc = 0;
    const auto output = testsupport::runTestnet ({ "up", "-n", net, "-d", "1" }, rc);
    struct Down
    {
        juce::String net;
        ~Down() { int code = 0; testsupport::runTestnet ({ "down", "-n", net }, code); }
    } down { net };
    if (rc != 0)
        GTEST_SKIP() << "ip netns is not available here: " << output;

    const juce::String group ("239.0.0.2");
    Registry registry;
    auto* lobby = registry.manager.createZone ("Lobby", 5);
    ASSERT_NE (lobby, nullptr);

    // A host on the device side; its socket stays there.
    std::unique_ptr<UdpSocket> peer;
    {
        testsupport::ScopedNetns deviceSide (net + "-dev");
        ASSERT_TRUE (deviceSide.ok());
        peer = std::make_unique<UdpSocket>();
        ASSERT_TRUE (peer->bindToPort (0, "169.254.77.11"));
    }

    testsupport::ScopedNetns appSide (net + "-app");
    ASSERT_TRUE (appSide.ok());

    float level = -40.0f;
    for (auto* interfaceIp : { "169.254.77.1", "" })
    {
        SCOPED_TRACE (interfaceIp);
        appConfig->update ([&] (AppConfig::Values& v) { v.networkInterfaceIp = interfaceIp; v.multicastaddress = group; });

        VolumeService service;
        service.startThread();
        ASSERT_TRUE (pumpUntil ([&] { return service.hasStartedResendTimer(); }, 15000));
        ASSERT_TRUE (service.isSocketBound());

        level -= 1.0f;
        const auto datagram = "{\"vol\":{\"level\":" + std::to_string ((int) level) + ",\"mute\":true,\"zone\":5}}";

        // Sent again until heard: nothing promises that the first one finds the membership in place.
        EXPECT_TRUE (pumpUntil ([&]
        {
            peer->write (group, service.getPort(), datagram.data(), (int) datagram.size());
            return lobby->getLevel() == level && lobby->getMute();
        }, 5000));

        service.stopThread (2000);
    }

    appConfig->update ([] (AppConfig::Values& v) { v.networkInterfaceIp = {}; v.multicastaddress = "239.0.0.2"; });
}

// The timer sends each zone's known volume to the zone's devices again, and skips a zone whose
// level is still unknown.
TEST (VolumeService, TimerResendsKnownZoneVolumes)
{
    const auto a = deviceAddress (11), b = deviceAddress (12), c = deviceAddress (13);
    testsupport::Simulator sim ({ "ip=" + a + ",zone=5,zonename=Lobby,name=Alpha",
                                  "ip=" + b + ",zone=5,zonename=Lobby,name=Bravo",
                                  "ip=" + c + ",zone=6,zonename=Hall,name=Charlie" });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    testsupport::Registry registry;
    ASSERT_TRUE (registry.discover ({ a, b, c }, { "Alpha", "Bravo", "Charlie" }));
    auto* lobby = registry.manager.getZone (5);
    auto* hall = registry.manager.getZone (6);
    ASSERT_TRUE (lobby != nullptr && hall != nullptr);

    auto settledSends = [&] { return registry.sent(); };

    lobby->updateVolume (true, -33.5f);
    hall->updateVolume (false, Zone::unknownLevel);
    ASSERT_TRUE (settledSends());
    sim.clearLog();

    VolumeService service;
    service.timerCallback();
    ASSERT_TRUE (settledSends());

    for (auto ip : { a, b })
    {
        SCOPED_TRACE (ip);
        const auto body = juce::JSON::parse (testsupport::lastRequest (sim, ip, "audio/volume", "PUT")["body"].toString());
        EXPECT_DOUBLE_EQ ((double) body["level"], -33.5);
        EXPECT_TRUE ((bool) body["mute"]);
    }
    EXPECT_EQ (testsupport::requestCount (sim, c, "audio/volume", "PUT"), 0) << "the placeholder never reaches a device";
    EXPECT_FALSE (service.isThreadRunning());
}

// The service manager creates the service and never starts it, however often the services
// restart; it goes with the manager.
TEST (VolumeService, CreatedButNeverStarted)
{
    CapturingLogger log;
    appConfig->update ([] (AppConfig::Values& v) { v.networkInterfaceIp = "127.0.0.1"; });

    {
        NetworkServiceManager manager;
        ASSERT_NE (volumeService, nullptr);
        EXPECT_EQ (volumeService->getThreadName(), "Volume service");
        EXPECT_EQ (volumeService->getPort(), VolumeService::defaultPort);
        EXPECT_EQ (volumeService->getGroup(), "239.0.0.2");

        manager.startServices();
        appConfig->save();
        ASSERT_TRUE (pumpUntil ([&] { return log.count ("Starting Discovery service...") >= 2; }, 5000)) << log.text();
        ASSERT_TRUE (testsupport::flushMessages());

        EXPECT_FALSE (volumeService->isThreadRunning());
        EXPECT_FALSE (volumeService->isTimerRunning());
        EXPECT_FALSE (volumeService->isSocketBound());
        EXPECT_EQ (log.count ("Volume service started..."), 0);
        manager.stopServices();
    }

    EXPECT_EQ (volumeService, nullptr);
    appConfig->update ([] (AppConfig::Values& v) { v.networkInterfaceIp = {}; });
}
