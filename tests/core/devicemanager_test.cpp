// The device registry: discovery entries, the state timer, creation and re-initialisation of
// devices, zone placement, zones, the export and the device files, against simulated devices.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/jsonutil.h"
#include "core/loudspeaker.h"
#include "core/zone.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

using testsupport::deviceAddress;

using testsupport::pumpUntil;

namespace
{
    using testsupport::CapturingLogger;
    using testsupport::settled;

    // One step of the state machine, without the real timer going on by itself.
    void tick (DeviceManager& dm)
    {
        // The callback can restart the timer, as shown by the running timer after the first tick
        // in the first test. Stopping it at once keeps real ticks from interleaving with the ticks
        // the test makes by hand.
        dm.timerCallback();
        dm.stopTimer();
    }

    // A registry in its scanning state whose ticks the test makes.
    void startScanning (DeviceManager& dm)
    {
        // queryDevices sets the state to scanning and starts a 2000 ms timer. Stopping the timer
        // leaves the registry scanning until the test ticks it.
        dm.queryDevices();
        dm.stopTimer();
    }

    // An empty registry counts as settled.
    bool allSettled (const DeviceManager& dm)
    {
        for (auto& d : dm.getDevices())
            if (! settled (*d))
                return false;
        return true;
    }

    // Each initialisation adds one event-log entry ending in this text, so the count gives the
    // number of times the device was initialised.
    int initialisations (const Loudspeaker& d)
    {
        int n = 0;
        for (auto& e : d.getEventLog())
            n += e.endsWith ("Connection status: Initializing") ? 1 : 0;
        return n;
    }

    // A null zone gives "(no zone)", so a contains() check fails cleanly instead of dereferencing
    // null. The addresses are sorted, so comparisons against joined strings do not depend on
    // insertion order.
    juce::String members (const Zone* z)
    {
        if (z == nullptr)
            return "(no zone)";

        juce::StringArray ips;
        for (auto& d : z->getDevices())
            ips.add (d->getSettings().ip);
        ips.sort (false);
        return ips.joinIntoString (",");
    }

    // Only reorders the arguments for requestCount, so that call sites read as ip, method,
    // endpoint.
    int requestsTo (const testsupport::Simulator& sim, const juce::String& ip, const juce::String& method,
                    const juce::String& endpoint)
    {
        return testsupport::requestCount (sim, ip, endpoint, method);
    }

    // Keys come back in the object's property order, which lets tests assert the key order of
    // saved JSON. Anything that is not an object yields an empty list.
    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        if (auto* o = object.getDynamicObject())
            for (auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys;
    }
}

// Trace of the expected sequence: queryDevices sends one query, enters scanning and arms 2000 ms;
// the first tick moves to connecting and re-arms 3000 ms; the next tick moves to found and keeps
// 3000 ms.
TEST (DeviceManager, QueryThenFirstTickAfterTwoSecondsThenEveryThree)
{
    DeviceManager dm;
    testsupport::ChangeCounter changes (dm);
    int queries = 0;
    dm.setQuerySender ([&] { ++queries; });

    EXPECT_EQ (dm.getState(), DeviceManager::notStarted);
    EXPECT_FALSE (dm.isTimerRunning());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    dm.queryDevices();

    EXPECT_EQ (queries, 1);
    EXPECT_EQ (dm.getState(), DeviceManager::scanning);
    EXPECT_TRUE (dm.isTimerRunning());
    EXPECT_EQ (dm.getTimerInterval(), 2000);

    // The timer's own first tick: never early. How late it may come on a loaded machine is
    // not this test's business, so the deadline is generous.
    ASSERT_TRUE (pumpUntil ([&] { return dm.getState() == DeviceManager::connecting; }, 30000));
    // The bound sits just under the 2000 ms interval, so only a tick that is clearly early fails.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 1900.0);
    EXPECT_TRUE (dm.isTimerRunning());
    EXPECT_EQ (dm.getTimerInterval(), 3000);

    // The next tick, made by hand, keeps the three-second period.
    dm.timerCallback();
    EXPECT_EQ (dm.getState(), DeviceManager::found);
    EXPECT_TRUE (dm.isTimerRunning());
    EXPECT_EQ (dm.getTimerInterval(), 3000);

    ASSERT_TRUE (testsupport::flushMessages());
    // "At least two" allows for broadcasts beyond the two state changes checked here.
    EXPECT_GE (changes.count(), 2);

    // A new query starts over from scanning.
    dm.queryDevices();
    EXPECT_EQ (queries, 2);
    EXPECT_EQ (dm.getState(), DeviceManager::scanning);
    EXPECT_EQ (dm.getTimerInterval(), 2000);

    // Nothing starts the thread of its own.
    EXPECT_FALSE (dm.isThreadRunning());

    // Without a sender a query sends nothing and the registry works all the same.
    DeviceManager quiet;
    // With no query sender installed, queryDevices still moves the registry to scanning.
    quiet.queryDevices();
    EXPECT_EQ (quiet.getState(), DeviceManager::scanning);
}

TEST (DeviceManager, DiscoveredEntriesKeepTheNameAsServiceName)
{
    DeviceManager dm;
    // The string overload and the DiscoveryRecord overload both queue an entry. In each, the
    // announced name goes into serviceName and name stays empty; the entries keep arrival order.
    dm.addDiscoveredDevice (deviceAddress (200), "00:1A:2B:3C:8D:C8", 9000, "LS-8-200._dodiro._tcp.local");

    DiscoveryRecord record;
    record.name = "CTRL-8-201._dodiro_ctrl._tcp.local";
    record.ip = deviceAddress (201);
    record.port = 9000;
    record.mac = "00:1A:2B:3C:8D:C9";
    dm.addDiscoveredDevice (record);

    const auto pending = dm.getPendingDevices();
    ASSERT_EQ (pending.size(), 2u);
    EXPECT_EQ (pending[0].name, "");
    EXPECT_EQ (pending[0].serviceName, "LS-8-200._dodiro._tcp.local");
    EXPECT_EQ (pending[0].ip, deviceAddress (200));
    EXPECT_EQ (pending[0].mac, "00:1A:2B:3C:8D:C8");
    EXPECT_EQ (pending[0].port, 9000);
    EXPECT_EQ (pending[1].name, "");
    EXPECT_EQ (pending[1].serviceName, record.name);
}

TEST (DeviceManager, BatchesCreateReinitialiseOrLeaveDevicesAlone)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (1) + ",mac=00:1A:2B:3C:8D:01,zone=3",
                                 "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:8D:02,zone=3,type=controller",
                                 "ip=" + deviceAddress (3) + ",mac=00:1A:2B:3C:8D:03,zone=3,power=STANDBY",
                                 "ip=" + deviceAddress (4) + ",mac=00:1A:2B:3C:8D:04,zone=3,password=other",
                                 "ip=" + deviceAddress (5) + ",mac=00:1A:2B:3C:8D:05,zone=3" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // "refuse" makes device 5 unreachable during the first batch, so it ends offline until
    // clearFaults.
    sim.setFault (deviceAddress (5), "refuse");

    CapturingLogger log;
    DeviceManager dm;
    startScanning (dm);

    struct Device
    {
        juce::String ip;
        const char* mac;          // as the second batch reports it
        const char* type;
        ConnectionStatus afterFirst; // connection status once the first refresh is over
        int zoneAfterFirst;
        bool reinitialised;       // by the second batch
        int zoneAtEnd;
    };

    // Device 4's different password gives unauthorized and zone -1. Device 5 is offline in zone -1
    // at first, then returns to zone 3. Only device 3 (STANDBY) and device 5 are initialised
    // again. Device 1's lower-case MAC in the second batch must still match the held device.
    const Device table[] = {
        { deviceAddress (1), "00:1a:2b:3c:8d:01", "loudspeaker", ConnectionStatus::online,       3,  false, 3 },  // case differs only
        { deviceAddress (2), "00:1A:2B:3C:8D:02", "controller",  ConnectionStatus::online,       3,  false, 3 },
        { deviceAddress (3), "00:1A:2B:3C:8D:03", "loudspeaker", ConnectionStatus::online,       3,  true,  3 },  // STANDBY
        { deviceAddress (4), "00:1A:2B:3C:8D:04", "loudspeaker", ConnectionStatus::unauthorized, -1, false, -1 },
        { deviceAddress (5), "00:1A:2B:3C:8D:05", "loudspeaker", ConnectionStatus::offline,      -1, true,  3 },
    };

    // The "_dodiro_ctrl" service name is what gives device 2 the type "controller", which is
    // checked after the first tick.
    auto serviceName = [] (const Device& d)
    {
        return juce::String (d.type) == "controller" ? juce::String ("CC-2 ctrl._dodiro_ctrl._tcp.local")
                                                     : juce::String ("CL-8._dodiro._tcp.local");
    };

    // First batch: every device is new; the first one is reported twice.
    for (auto& d : table)
        dm.addDiscoveredDevice (d.ip, juce::String (d.mac).toUpperCase(), 9000, serviceName (d));
    // The duplicate entry in the same batch is logged as a second init start, yet the registry
    // still holds five devices.
    dm.addDiscoveredDevice (table[0].ip, juce::String (table[0].mac).toUpperCase(), 9000, serviceName (table[0]));

    // One tick consumes every pending entry, creates the devices and leaves each of them
    // initializing while the state moves to connecting.
    tick (dm);
    EXPECT_EQ (dm.getState(), DeviceManager::connecting);
    ASSERT_EQ (dm.getDevices().size(), 5u);
    EXPECT_TRUE (dm.getPendingDevices().empty());
    EXPECT_EQ (log.count ("Starting init device of " + deviceAddress (1)), 2);

    for (auto& d : table)
    {
        auto device = dm.findDeviceByIp (d.ip);
        ASSERT_NE (device, nullptr) << d.ip;
        EXPECT_EQ (device->getSettings().type, d.type) << d.ip;
        EXPECT_EQ (device->getStatus().connectionStatus, ConnectionStatus::initializing) << d.ip;
    }

    ASSERT_TRUE (pumpUntil ([&] { return allSettled (dm); }, 15000));

    // The next tick after all initialisations finish moves to found and places devices in zones;
    // the offline and unauthorized devices go to zone -1.
    tick (dm);
    EXPECT_EQ (dm.getState(), DeviceManager::found);

    for (auto& d : table)
    {
        SCOPED_TRACE (d.ip);
        auto device = dm.findDeviceByIp (d.ip);
        EXPECT_EQ (device->getStatus().connectionStatus, d.afterFirst);
        EXPECT_EQ (device->getSettings().zoneId, d.zoneAfterFirst);
        EXPECT_TRUE (members (dm.getZone (d.zoneAfterFirst)).contains (d.ip));
    }

    // Second batch: the same devices answer again, the one that was away is back.
    sim.clearFaults();
    // Faults and the request log are cleared, so the request counts below cover only the second
    // batch.
    sim.clearLog();
    std::map<juce::String, int> before;
    for (auto& d : table)
    {
        // The initialisation count is taken before re-announcing, so the difference shows whether
        // this batch initialised the device again.
        before[d.ip] = initialisations (*dm.findDeviceByIp (d.ip));
        dm.addDiscoveredDevice (d.ip, d.mac, 9000, serviceName (d));
    }

    tick (dm);
    ASSERT_EQ (dm.getDevices().size(), 5u) << "no device is created twice";

    for (auto& d : table)
    {
        SCOPED_TRACE (d.ip);
        auto device = dm.findDeviceByIp (d.ip);
        // The difference is 1 only for the STANDBY device and the one that was offline; devices
        // that are online and active are left alone.
        EXPECT_EQ (initialisations (*device) - before[d.ip], d.reinitialised ? 1 : 0);
        EXPECT_EQ (device->getStatus().connectionStatus, d.reinitialised ? ConnectionStatus::initializing : d.afterFirst);
    }

    ASSERT_TRUE (pumpUntil ([&] { return allSettled (dm); }, 15000));

    // What reached the devices: only the re-initialised ones were read again.
    for (auto& d : table)
        EXPECT_EQ (requestsTo (sim, d.ip, "GET", "device/info") > 0, d.reinitialised) << d.ip;

    // The device that came back is placed in its zone on the next tick.
    tick (dm);

    // Device 5 has moved from zone -1 back to zone 3, and device 4 stays in -1.
    for (auto& d : table)
        EXPECT_TRUE (members (dm.getZone (d.zoneAtEnd)).contains (d.ip)) << d.ip;

    // Zone 3 now holds both loudspeakers in good order, the STANDBY one, the returned one and the
    // controller, which is checked next as the zone's controller.
    EXPECT_EQ (members (dm.getZone (3)), deviceAddress (1) + "," + deviceAddress (2) + "," + deviceAddress (3) + "," + deviceAddress (5));
    EXPECT_EQ (members (dm.getZone (-1)), deviceAddress (4));
    EXPECT_EQ (dm.getZone (3)->getController(), dm.findDeviceByIp (deviceAddress (2)));
}

TEST (DeviceManager, ZonePlacementWaitsForTheDeviceSettings)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (10) + ",mac=00:1A:2B:3C:8D:10,zone=6,zonename=Lobby",
                                 "ip=" + deviceAddress (11) + ",mac=00:1A:2B:3C:8D:11,zone=7,zonename=Bar" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // The volume set here is what the lobby zone later reports as its level.
    sim.setState (deviceAddress (10), "audio/volume", juce::JSON::parse (R"({"level": -17.5, "mute": false})"));

    DeviceManager dm;
    testsupport::ChangeCounter changes (dm);
    startScanning (dm);

    dm.addDiscoveredDevice (deviceAddress (10), "00:1A:2B:3C:8D:10", 9000, "CL-8._dodiro._tcp.local");
    tick (dm);

    // Still initialising at the connecting pass: held, but in no zone.
    tick (dm);
    EXPECT_EQ (dm.getState(), DeviceManager::found);
    EXPECT_EQ (dm.getDevices().size(), 1u);
    EXPECT_TRUE (dm.getZones().empty());

    ASSERT_TRUE (pumpUntil ([&] { return allSettled (dm); }, 10000));
    // The change count is recorded first so that the wait below sees a broadcast caused by this
    // placement.
    const auto beforePlacement = changes.count();
    tick (dm);

    auto* lobby = dm.getZone (6);
    ASSERT_NE (lobby, nullptr);
    EXPECT_EQ (lobby->getName(), "Lobby");
    EXPECT_EQ (members (lobby), deviceAddress (10));
    ASSERT_TRUE (pumpUntil ([&] { return changes.count() > beforePlacement; }, 1000));

    // Refreshed at a connecting pass only, but a zone shows what its devices hold all the same.
    EXPECT_FALSE (lobby->isRefreshed());
    // The level is known from the placed device even though the zone has not yet been refreshed.
    EXPECT_TRUE (lobby->hasKnownLevel());

    // A new scan cycle runs a connecting pass, and that pass refreshes existing zones, so the
    // lobby becomes refreshed as a side effect of adding device 11.
    startScanning (dm);
    dm.addDiscoveredDevice (deviceAddress (11), "00:1A:2B:3C:8D:11", 9000, "CL-8._dodiro._tcp.local");
    tick (dm);
    ASSERT_TRUE (pumpUntil ([&] { return allSettled (dm); }, 10000));
    tick (dm);

    EXPECT_TRUE (lobby->isRefreshed());
    EXPECT_FLOAT_EQ (lobby->getLevel(), -17.5f);
    EXPECT_EQ (lobby->getActiveProfile()->getStatus(), "Active");

    auto* bar = dm.getZone (7);
    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (members (bar), deviceAddress (11));
    EXPECT_TRUE (bar->isRefreshed());
    // Bar's device had no volume state set in the simulator and reports -20.
    EXPECT_FLOAT_EQ (bar->getLevel(), -20.0f);

    // Sorted by name.
    const auto zones = dm.getZones();
    // Ordered by name, so "Bar" comes before "Lobby", although the lobby zone was created first.
    ASSERT_EQ (zones.size(), 2u);
    EXPECT_EQ (zones[0], bar);
    EXPECT_EQ (zones[1], lobby);
}

TEST (DeviceManager, ZoneMinusOneWithAnotherNameIsAConfigurationError)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (20) + ",mac=00:1A:2B:3C:8D:20,zone=-1,zonename=Lobby",
                                 "ip=" + deviceAddress (21) + ",mac=00:1A:2B:3C:8D:21,zone=2" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.setFault (deviceAddress (21), "refuse"); // its first refresh fails: zone -1, "unknown"

    DeviceManager dm;
    startScanning (dm);
    dm.addDiscoveredDevice (deviceAddress (21), "00:1A:2B:3C:8D:21", 9000, "CL-8._dodiro._tcp.local");
    dm.addDiscoveredDevice (deviceAddress (20), "00:1A:2B:3C:8D:20", 9000, "CL-8._dodiro._tcp.local");
    tick (dm);
    ASSERT_TRUE (pumpUntil ([&] { return allSettled (dm); }, 10000));

    auto offline = dm.findDeviceByIp (deviceAddress (21));
    auto named = dm.findDeviceByIp (deviceAddress (20));
    ASSERT_EQ (offline->getStatus().connectionStatus, ConnectionStatus::offline);
    ASSERT_EQ (named->getSettings().zoneName, "Lobby");

    // Collects the text after "ConfigurationError: " from each event-log entry, in the log's
    // order.
    auto errors = [] (const std::shared_ptr<Loudspeaker>& d)
    {
        juce::StringArray found;
        for (auto& e : d->getEventLog())
            if (e.contains ("ConfigurationError: "))
                found.add (e.fromFirstOccurrenceOf ("ConfigurationError: ", false, false));
        return found;
    };

    // The offline device makes zone -1 "unknown"; the named one then finds it under another name.
    tick (dm);
    auto* unknown = dm.getZone (-1);
    ASSERT_NE (unknown, nullptr);
    EXPECT_EQ (unknown->getName(), "unknown");
    // Both devices share zone -1 despite the name mismatch; the offline device itself logs no
    // error.
    EXPECT_EQ (members (unknown), deviceAddress (20) + "," + deviceAddress (21));
    EXPECT_TRUE (errors (offline).isEmpty());

    const auto reported = errors (named);
    ASSERT_EQ (reported.size(), 2);
    // Newest first.
    EXPECT_EQ (reported[1], "Multiple Zones with same id are found from device network!");
    EXPECT_EQ (reported[0], "z->name: unknown settings.zonename: Lobby");
    EXPECT_EQ (named->getStatus().errorSeverity, Severity::configurationError);

    // Each placement reports it again; the device stays placed.
    tick (dm);
    // A second placement adds the same two errors again, 2 + 2 = 4, and still leaves a single
    // zone.
    EXPECT_EQ (errors (named).size(), 4);
    EXPECT_EQ (members (dm.getZone (-1)), deviceAddress (20) + "," + deviceAddress (21));
    EXPECT_EQ (dm.getZones().size(), 1u);

    // clearAllErrors empties these entries and resets the severity to none.
    dm.clearAllErrors();
    EXPECT_TRUE (errors (named).isEmpty());
    EXPECT_EQ (named->getStatus().errorSeverity, Severity::none);
}

TEST (DeviceManager, AnEntryWithoutMacIsTheDeviceAtThatAddress)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (30) + ",mac=00:1A:2B:3C:8D:30,zone=4" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    DeviceManager dm;
    startScanning (dm);

    // Batches of one empty MAC, two empty MACs, then the real MAC in lower case must all resolve
    // to the one device at that address.
    const juce::StringArray batches[] = { { "" }, { "", "" }, { "00:1a:2b:3c:8d:30" } };

    for (auto& batch : batches)
    {
        for (auto& mac : batch)
            dm.addDiscoveredDevice (deviceAddress (30), mac, 9000, "CL-8._dodiro._tcp.local");

        tick (dm);
        ASSERT_TRUE (pumpUntil ([&] { return allSettled (dm); }, 10000));
        ASSERT_EQ (dm.getDevices().size(), 1u);
    }

    // The MAC is read from the device in upper case, and the device was initialised only by the
    // first batch.
    auto d = dm.getDevices().front();
    EXPECT_EQ (d->getSettings().mac, "00:1A:2B:3C:8D:30") << "learned from the device";
    EXPECT_EQ (initialisations (*d), 1) << "online and active: never initialised again";
    EXPECT_EQ (members (dm.getZone (4)), deviceAddress (30));
}

TEST (DeviceManager, ZoneAssignmentThatTheDeviceRefusesKeepsItsProfile)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (40) + ",mac=00:1A:2B:3C:8D:40,zone=3",
                                 "ip=" + deviceAddress (41) + ",mac=00:1A:2B:3C:8D:41,zone=3" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // Only PUT network/zone on device 40 answers 400; its other requests behave normally.
    sim.setFault (deviceAddress (40), "status", { { "path", "network/zone" }, { "method", "PUT" }, { "status", 400 } });

    DeviceManager dm;
    startScanning (dm);
    dm.addDiscoveredDevice (deviceAddress (40), "00:1A:2B:3C:8D:40", 9000, "CL-8._dodiro._tcp.local");
    dm.addDiscoveredDevice (deviceAddress (41), "00:1A:2B:3C:8D:41", 9000, "CL-8._dodiro._tcp.local");
    tick (dm);
    ASSERT_TRUE (pumpUntil ([&] { return allSettled (dm); }, 10000));
    tick (dm);
    ASSERT_EQ (members (dm.getZone (3)), deviceAddress (40) + "," + deviceAddress (41));

    auto* hall = dm.createZone ("Hall", 5);
    ASSERT_NE (hall, nullptr);
    // The log is cleared so that the profile/restore counts below come only from the assignments.
    sim.clearLog();

    struct Case { juce::String ip; bool accepted; int zoneAtDevice; };
    const Case cases[] = { { deviceAddress (40), false, 3 }, { deviceAddress (41), true, 5 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.ip);
        auto d = dm.findDeviceByIp (c.ip);

        // A refused assignment returns false and leaves zone 3 both in the local settings and in
        // the simulator's state.
        EXPECT_EQ (hall->assignLoudspeaker (d), c.accepted);
        EXPECT_EQ (d->getSettings().zoneId, c.zoneAtDevice);
        EXPECT_EQ ((int) sim.state (c.ip, "network/zone")["zone"], c.zoneAtDevice);
    }

    // What the assignments marked, sent; a second round finds no restore left, so the counts
    // below are final.
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked (dm.getDevices()));
    ASSERT_TRUE (testsupport::sendWhatIsMarked (dm.getDevices()));

    // A profile restore is sent only to the device whose assignment was accepted.
    for (auto& c : cases)
        EXPECT_EQ (requestsTo (sim, c.ip, "PUT", "profile/restore"), c.accepted ? 1 : 0) << c.ip;

    // After the refusal, device 40 stays in zone 3 and only device 41 joins the hall.
    EXPECT_EQ (members (dm.getZone (3)), deviceAddress (40));
    EXPECT_EQ (members (hall), deviceAddress (41));
}

TEST (DeviceManager, ZonesByIdAndANewZoneWithAnIdInUseIsRefused)
{
    DeviceManager dm;
    testsupport::ChangeCounter changes (dm);

    // nextZoneId gives 49153 with no zones and 50001 once zone 50000 exists, one above the highest
    // id in use here.
    EXPECT_EQ (dm.nextZoneId(), 49153);

    auto* b = dm.createZone ("b", 3);
    auto* bigB = dm.createZone ("B", -1);
    auto* a = dm.createZone ("a", 50000);
    ASSERT_TRUE (a != nullptr && b != nullptr && bigB != nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return changes.count() > 0; }, 1000));

    juce::String refusal;
    // The refusal text names the id, the existing zone "b" and the rejected name. Without a
    // refusal pointer, the call still returns null.
    EXPECT_EQ (dm.createZone ("Foyer", 3, &refusal), nullptr);
    EXPECT_TRUE (refusal.contains ("3") && refusal.contains ("\"b\"") && refusal.contains ("Foyer")) << refusal;
    EXPECT_EQ (dm.createZone ("Again", 3), nullptr);

    const auto zones = dm.getZones();
    ASSERT_EQ (zones.size(), 3u);
    // The order B, a, b follows character codes, with upper case before lower case.
    EXPECT_EQ (zones[0], bigB);
    EXPECT_EQ (zones[1], a);
    EXPECT_EQ (zones[2], b);
    EXPECT_EQ (dm.getZone (3), b);
    EXPECT_EQ (dm.getZone (4), nullptr);
    EXPECT_EQ (dm.nextZoneId(), 50001);

    // A device of zone 3 lands in that one zone.
    auto d = std::make_shared<Loudspeaker> (deviceAddress (250), "00:1A:2B:3C:4D:5E", "loudspeaker");
    dm.addDevice (d);
    // A device added directly, without settings from the device, appears in zone -1.
    EXPECT_EQ (members (dm.getZone (-1)), deviceAddress (250));
    // Lookup by MAC ignores case: the query is lower case and the held MAC is upper case.
    EXPECT_EQ (dm.findDeviceByMac ("00:1a:2b:3c:4d:5e"), d);
    EXPECT_EQ (dm.findDeviceByIp (deviceAddress (250)), d);
    EXPECT_EQ (dm.findDeviceByIp (deviceAddress (25)), nullptr);

    // A held device outlives the registry and its broadcasts reach nothing that is gone.
    std::shared_ptr<Loudspeaker> kept;
    {
        // The registry is destroyed at the end of this block while `kept` still holds the device.
        DeviceManager other;
        kept = std::make_shared<Loudspeaker> (deviceAddress (251), "00:1A:2B:3C:4D:5F", "loudspeaker");
        other.addDevice (kept);
    }
    // The device broadcasts after its registry is gone; flushing must finish with nothing left
    // listening.
    kept->zoneChanges().sendChangeMessage();
    ASSERT_TRUE (testsupport::flushMessages());

    // clear removes both zones and devices.
    dm.clear();
    EXPECT_TRUE (dm.getZones().empty());
    EXPECT_TRUE (dm.getDevices().empty());
}

TEST (DeviceManager, SavesTheExportAndDeviceFilesAndLoadsThemBack)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (60) + ",mac=00:1A:2B:3C:8D:60,zone=3,name=Zeta",
                                 "ip=" + deviceAddress (61) + ",mac=00:1A:2B:3C:8D:61,zone=3,name=Alpha",
                                 "ip=" + deviceAddress (62) + ",mac=00:1A:2B:3C:8D:62,zone=3,type=controller" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    {
        DeviceManager dm;
        startScanning (dm);
        dm.addDiscoveredDevice (deviceAddress (60), "00:1A:2B:3C:8D:60", 9000, "CL-8._dodiro._tcp.local");
        dm.addDiscoveredDevice (deviceAddress (61), "00:1A:2B:3C:8D:61", 9000, "CL-8._dodiro._tcp.local");
        dm.addDiscoveredDevice (deviceAddress (62), "00:1A:2B:3C:8D:62", 9000, "CC-2 ctrl._dodiro_ctrl._tcp.local");
        tick (dm);
        ASSERT_TRUE (pumpUntil ([&] { return allSettled (dm); }, 10000));
        tick (dm);

        // saveConfig runs inside the block, so the registry is destroyed before the files are read
        // back.
        ASSERT_TRUE (dm.saveConfig());
    }

    const auto configFile = makerFolder.getChildFile ("config.txt");
    const auto text = testsupport::readText (configFile);
    // The export uses CRLF line endings and starts without a BOM.
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf"));

    juce::var config;
    ASSERT_TRUE (JsonUtil::parse (text, config).wasOk());
    // The only top-level key is "zones", and the one zone lists only its two loudspeakers; the
    // controller is left out.
    EXPECT_EQ (keysOf (config).joinIntoString (","), "zones");
    ASSERT_EQ (config["zones"].size(), 1);

    const auto zone = config["zones"][0];
    EXPECT_EQ (keysOf (zone).joinIntoString (","), "id,name,devices,profiles");
    EXPECT_EQ ((int) zone["id"], 3);
    EXPECT_EQ (zone["name"].toString(), "Zone 3");
    ASSERT_EQ (zone["devices"].size(), 2) << "loudspeakers only";
    EXPECT_EQ (keysOf (zone["devices"][0]).joinIntoString (","), "name,type,mac,ip,model,inputMode,zoneName,zoneId");
    // Devices are ordered by name, so Alpha at the second host comes before Zeta.
    EXPECT_EQ (zone["devices"][0]["name"].toString(), "Alpha");
    EXPECT_EQ (zone["devices"][0]["ip"].toString(), deviceAddress (61));
    EXPECT_EQ (zone["devices"][1]["name"].toString(), "Zeta");
    EXPECT_EQ (zone["devices"][1]["model"].toString(), "CL-8");
    EXPECT_EQ ((int) zone["devices"][1]["zoneId"], 3);
    ASSERT_EQ (zone["profiles"].size(), 6);
    EXPECT_EQ (keysOf (zone["profiles"][0]).joinIntoString (","), "name,id");

    // One device file per device, readable by its owner only (it holds credentials).
    for (auto stem : { "001A2B3C8D60", "001A2B3C8D61", "001A2B3C8D62" })
    {
        // Each device file is named from the MAC in upper case without colons, with ".txt"
        // appended.
        const auto f = devicesFolder.getChildFile (juce::String (stem) + ".txt");
        ASSERT_TRUE (f.existsAsFile()) << stem;
        struct stat st {};
        ASSERT_EQ (::stat (f.getFullPathName().toRawUTF8(), &st), 0);
        // The mask 0077 must be zero, so group and others have no access at all.
        EXPECT_EQ (st.st_mode & 0077, 0u) << stem;
    }

    // Files that are not device files are passed over.
    devicesFolder.getChildFile ("001A2B3C8D60_2.txt").replaceWithText ("{\"frequencyresponse\": []}");
    devicesFolder.getChildFile ("notes.txt").replaceWithText ("not json");
    devicesFolder.getChildFile ("list.txt").replaceWithText ("[1, 2]");

    // The extra files (a suffixed name, non-JSON text and a JSON array) are skipped, so exactly
    // three devices load.
    DeviceManager loaded;
    testsupport::ChangeCounter changes (loaded);
    loaded.loadDevices();

    // Loading puts the registry directly into connecting, and each loaded device starts
    // initialising.
    EXPECT_EQ (loaded.getState(), DeviceManager::connecting);
    ASSERT_EQ (loaded.getDevices().size(), 3u);
    ASSERT_TRUE (pumpUntil ([&] { return changes.count() > 0; }, 1000));

    for (auto& [ip, type] : { std::pair { deviceAddress (60), "loudspeaker" }, std::pair { deviceAddress (61), "loudspeaker" },
                              std::pair { deviceAddress (62), "controller" } })
    {
        auto d = loaded.findDeviceByIp (ip);
        ASSERT_NE (d, nullptr) << ip;
        EXPECT_EQ (d->getSettings().type, type);
        // Initialised on loading; on a busy machine its first job may already have run.
        const auto status = d->getStatus().connectionStatus;
        EXPECT_TRUE (status == ConnectionStatus::initializing || status == ConnectionStatus::online) << ip << ": " << toText (status);
    }

    ASSERT_TRUE (pumpUntil ([&] { return allSettled (loaded); }, 10000));
    loaded.timerCallback(); // the connecting pass places and refreshes
    EXPECT_EQ (members (loaded.getZone (3)), deviceAddress (60) + "," + deviceAddress (61) + "," + deviceAddress (62));
    EXPECT_TRUE (loaded.getZone (3)->isRefreshed());

    // Loading again makes no second object for a held device.
    loaded.loadDevices();
    // A second load matches the held devices and adds none.
    EXPECT_EQ (loaded.getDevices().size(), 3u);
}

TEST (DeviceManager, OtherThreadsQueueAndLookUpWhileTheTimerWorks)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (70) + ",mac=00:1A:2B:3C:8D:70,zone=2",
                                 "ip=" + deviceAddress (71) + ",mac=00:1A:2B:3C:8D:71,zone=2" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    DeviceManager dm;
    startScanning (dm);

    std::atomic<bool> stop { false };
    std::atomic<int> lookUps { 0 };

    // The discovery thread hands entries over; the event receiver looks devices up.
    std::thread discovery ([&]
    {
        for (int i = 0; i < 40 && ! stop; ++i)
        {
            // The digit i % 2 is appended to deviceAddress (7) to alternate between two hosts and
            // their MACs, giving 40 entries over about 200 ms; the final check expects these to be
            // hosts 70 and 71.
            dm.addDiscoveredDevice (deviceAddress (7) + juce::String (i % 2), "00:1A:2B:3C:8D:7" + juce::String (i % 2), 9000,
                                    "CL-8._dodiro._tcp.local");
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    std::thread receiver ([&]
    {
        while (! stop)
        {
            // Lookups, status reads and MAC searches run on this thread while the test thread
            // ticks and the other thread adds entries.
            if (auto d = dm.findDeviceByIp (deviceAddress (71)))
                lookUps += d->getSettings().ip == deviceAddress (71) ? 1 : 0;
            for (auto& d : dm.getDevices())
                (void) d->getStatus();
            (void) dm.findDeviceByMac ("00:1a:2b:3c:8d:70");
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // Twenty ticks with 20 ms of message pumping each give about 400 ms of overlap with both
    // threads.
    for (int i = 0; i < 20; ++i)
    {
        tick (dm);
        testsupport::pumpMessages (20);
    }

    stop = true;
    discovery.join();
    receiver.join();

    // Any entries queued after the last tick are consumed here, then the devices settle, then a
    // final tick places them.
    tick (dm);
    ASSERT_TRUE (pumpUntil ([&] { return allSettled (dm); }, 10000));
    tick (dm);

    // Forty announcements for two hosts still leave exactly two devices.
    EXPECT_EQ (dm.getDevices().size(), 2u);
    EXPECT_GT (lookUps.load(), 0);
    EXPECT_EQ (members (dm.getZone (2)), deviceAddress (70) + "," + deviceAddress (71));
}

// The device's own device/id names another MAC than its announcements do, or none at all:
// every later announcement is still that one loudspeaker (one job, one row).
TEST (DeviceManager, AnAnnouncementFromAHeldAddressIsThatLoudspeaker)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (100) + ",mac=00:1A:2B:3C:28:01,zone=2", "ip=" + deviceAddress (101) + ",mac=00:1A:2B:3C:28:02,zone=2" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // Device 101's device/id now reports an empty MAC.
    ASSERT_TRUE (sim.setState (deviceAddress (101), "device/id", testsupport::object ({ { "mac", "" } })));

    struct Case
    {
        juce::String ip;
        const char* announced;   // the MAC of the discovery answers
        const char* reported;    // what device/id tells
    };

    const Case cases[] = {
        { deviceAddress (100), "00:1A:2B:3C:28:99", "00:1A:2B:3C:28:01" },
        { deviceAddress (101), "00:1A:2B:3C:28:02", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.ip);
        DeviceManager dm;
        // Same as startScanning: the registry is scanning with no timer of its own.
        dm.queryDevices();
        dm.stopTimer();

        // Each round announces, ticks to create or match the device, waits for it to settle, then
        // ticks to place it; one device must remain after every round.
        for (int announcement = 0; announcement < 3; ++announcement)
        {
            dm.addDiscoveredDevice (c.ip, c.announced, 9000, "CL-8._dodiro._tcp.local");
            tick (dm);
            ASSERT_TRUE (pumpUntil ([&] { return testsupport::settled (*dm.getDevices().front()); }, 10000));
            tick (dm);
            ASSERT_EQ (dm.getDevices().size(), 1u) << "announcement " << announcement + 1;
        }

        auto d = dm.getDevices().front();
        // getMac gives the MAC from device/id, not the announced one: "00:1A:2B:3C:28:01" for the
        // first case and "" for the second.
        EXPECT_EQ (d->getMac(), c.reported);
        EXPECT_EQ (d->getStatus().connectionStatus, ConnectionStatus::online);
        EXPECT_EQ (initialisations (*d), 1) << "online and active: not initialised again";
        ASSERT_NE (dm.getZone (2), nullptr);
        EXPECT_EQ (dm.getZone (2)->getDevices().size(), 1u);
    }
}
