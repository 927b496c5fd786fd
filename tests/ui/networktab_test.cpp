// The Network tab against simulated devices in a registry: the checks made before anything is
// sent, the numbering of static addresses, the requests of "Apply and boot" per device in
// order (network/ipv4, network/zone, device/boot), and the fields following the shown device
// while keeping what the user typed.

#include <gtest/gtest.h>

#include "core/zone.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "support/ui/windowclick.h"
#include "ui/componentids.h"
#include "ui/networksettingscomponent.h"
#include "ui/uitestsupport.h"

using testsupport::control;
using testsupport::deviceAddress;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    struct Request
    {
        juce::String ip, endpoint;
        double time = 0.0;
        juce::var body;
    };

    // Every PUT of the devices on the endpoints of "Apply and boot", in arrival order.
    std::vector<Request> applyRequests (const testsupport::Simulator& sim, const juce::StringArray& ips)
    {
        std::vector<Request> result;
        for (auto& ip : ips)
        {
            const auto log = sim.requestLog (ip);
            if (auto* entries = log.getArray())
                for (auto& e : *entries)
                {
                    const auto endpoint = e["endpoint"].toString();
                    if (e["method"].toString() == "PUT"
                        && (endpoint == "network/ipv4" || endpoint == "network/zone" || endpoint == "device/boot"))
                        result.push_back ({ ip, endpoint, (double) e["time"], juce::JSON::parse (e["body"].toString()) });
                }
        }
        std::stable_sort (result.begin(), result.end(), [] (auto& x, auto& y) { return x.time < y.time; });
        return result;
    }

    struct NetworkFixture
    {
        explicit NetworkFixture (const juce::StringArray& addresses) : ips (addresses), sim (fields (addresses))
        {
            if (! sim.ready())
                return;
            juce::StringArray names;
            for (int n = 0; n < ips.size(); ++n)
                names.add ("Speaker" + juce::String (n + 1));
            online = registry.discover (ips, names);
            tab.setSize (500, 600);
        }

        ~NetworkFixture()
        {
            selection.deselectAll();
            testsupport::flushMessages();
        }

        static juce::StringArray fields (const juce::StringArray& addresses)
        {
            juce::StringArray f;
            for (int n = 0; n < addresses.size(); ++n)
                f.add ("ip=" + addresses[n] + ",name=Speaker" + juce::String (n + 1) + ",zone=3,zonename=Lobby");
            return f;
        }

        // The devices in address order, selected in that order.
        void selectAll()
        {
            for (auto& ip : ips)
                selection.addToSelection (registry.manager.findDeviceByIp (ip));
            ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() != nullptr; }, 20000)) << "the tab shows no device";
        }

        void apply()
        {
            control<juce::TextButton> (tab, ids::network::apply).triggerClick();
            ASSERT_TRUE (testsupport::flushMessages());
        }

        juce::StringArray ips;
        testsupport::Simulator sim;
        uitest::Registry registry;
        bool online = false;
        DeviceTreeView::Selection selection;
        NetworkSettingsComponent tab { selection };
    };
}

TEST (NetworkTab, ChecksTheSettingsBeforeAnythingIsSent)
{
    using C = NetworkSettingsComponent;
    struct Row { int mode; const char* ip; const char* mask; const char* gw; int devices; bool ok; };
    const Row rows[] = {
        { 0,            "192.168.1.20",  "255.255.255.0", "192.168.1.1", 1, false }, // no mode chosen
        { C::autoMode,  "",              "",              "",            3, true  }, // auto needs no addresses
        { C::staticMode,"192.168.1.20",  "255.255.255.0", "192.168.1.1", 3, true  },
        { C::staticMode,"10.0.0.252",    "255.0.0.0",     "10.0.0.1",    3, true  }, // .252-.254
        { C::staticMode,"10.0.0.253",    "255.0.0.0",     "10.0.0.1",    3, false }, // .255 needed
        { C::staticMode,"10.0.0.255",    "255.0.0.0",     "10.0.0.1",    1, false },
        { C::staticMode,"17",            "255.0.0.0",     "10.0.0.1",    1, false }, // no dots
        { C::staticMode,"192.168.1.256", "255.255.255.0", "192.168.1.1", 1, false },
        { C::staticMode,"192.168.1.-1",  "255.255.255.0", "192.168.1.1", 1, false },
        { C::staticMode,"192.168..20",   "255.255.255.0", "192.168.1.1", 1, false },
        { C::staticMode,"192.168.1.20.", "255.255.255.0", "192.168.1.1", 1, false },
        { C::staticMode,"a.b.c.d",       "255.255.255.0", "192.168.1.1", 1, false },
        { C::staticMode,"192.168.1.20",  "255.255.255",   "192.168.1.1", 1, false },
        { C::staticMode,"192.168.1.20",  "255.255.255.0", "192.168.1.300", 1, false },
        { C::staticMode,"192.168.1.20",  "255.255.255.0", "",            1, false },
        { C::staticMode,"0.0.0.0",       "0.0.0.0",       "0.0.0.0",     1, true  },
    };

    for (auto& r : rows)
        EXPECT_EQ (C::checkSettings (r.mode, r.ip, r.mask, r.gw, r.devices).isEmpty(), r.ok)
            << r.mode << " " << r.ip << " " << r.mask << " " << r.gw << " x" << r.devices;

    // Through the tab: a message, and not one request at the devices.
    const auto a = deviceAddress (1), b = deviceAddress (2);
    NetworkFixture f ({ a, b });
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.online);
    f.selectAll();
    f.sim.clearLog();

    control<juce::ComboBox> (f.tab, ids::network::mode).setSelectedId (C::staticMode, juce::sendNotificationSync);
    control<juce::TextEditor> (f.tab, ids::network::ip).setText ("192.168.1.254");
    control<juce::TextEditor> (f.tab, ids::network::mask).setText ("255.255.255.0");
    control<juce::TextEditor> (f.tab, ids::network::gateway).setText ("192.168.1.1");
    f.apply(); // two devices from .254: the second would need .255
    EXPECT_TRUE (control<juce::Label> (f.tab, ids::network::message).getText().isNotEmpty());

    control<juce::TextEditor> (f.tab, ids::network::ip).setText ("192.168.1.2x");
    f.apply();
    EXPECT_TRUE (control<juce::Label> (f.tab, ids::network::message).getText().contains ("IP address"));

    testsupport::flushMessages();
    ASSERT_TRUE (testsupport::sendWhatIsMarked (f.registry.manager.getDevices()));
    EXPECT_TRUE (applyRequests (f.sim, { a, b }).empty());
}

TEST (NetworkTab, StaticAddressesAreNumberedAndEachDeviceGetsIpv4ZoneAndBootInTurn)
{
    const auto a = deviceAddress (10), b = deviceAddress (11), c = deviceAddress (12);
    NetworkFixture f ({ a, b, c });
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.online);
    ASSERT_NE (f.registry.manager.createZone ("Hall", 7), nullptr);
    f.selectAll();

    // The shown device's settings; the zones offered are the registry's named ones.
    EXPECT_EQ (control<juce::TextEditor> (f.tab, ids::network::ip).getText(), a);
    EXPECT_EQ (control<juce::TextEditor> (f.tab, ids::network::hostName).getText(), "Speaker1");
    EXPECT_FALSE (control<juce::TextEditor> (f.tab, ids::network::volPort).isEnabled());
    juce::StringArray zoneNames;
    for (int n = 0; n < control<juce::ComboBox> (f.tab, ids::network::zone).getNumItems(); ++n)
        zoneNames.add (control<juce::ComboBox> (f.tab, ids::network::zone).getItemText (n));
    EXPECT_EQ (zoneNames, juce::StringArray ({ "Hall", "Lobby" }));

    control<juce::ComboBox> (f.tab, ids::network::mode).setSelectedId (NetworkSettingsComponent::staticMode, juce::sendNotificationSync);
    control<juce::TextEditor> (f.tab, ids::network::ip).setText ("192.168.1.20");
    control<juce::TextEditor> (f.tab, ids::network::mask).setText ("255.255.255.0");
    control<juce::TextEditor> (f.tab, ids::network::gateway).setText ("192.168.1.1");
    control<juce::TextEditor> (f.tab, ids::network::hostName).setText ("stage");
    control<juce::ComboBox> (f.tab, ids::network::zone).setSelectedId (7, juce::sendNotificationSync);
    EXPECT_EQ (control<juce::TextEditor> (f.tab, ids::network::volPort).getText(), "7");

    f.sim.clearLog();
    f.apply();
    EXPECT_EQ (control<juce::Label> (f.tab, ids::network::message).getText(), "");

    const auto requests = applyRequests (f.sim, { a, b, c });
    ASSERT_EQ (requests.size(), 9u);
    const juce::String ips[] = { a, b, c };
    for (int d = 0; d < 3; ++d)
    {
        SCOPED_TRACE (ips[d].toStdString());
        auto& ipv4 = requests[(size_t) d * 3];
        auto& zone = requests[(size_t) d * 3 + 1];
        auto& boot = requests[(size_t) d * 3 + 2];
        EXPECT_EQ (ipv4.ip, ips[d]);
        EXPECT_EQ (ipv4.endpoint, "network/ipv4");
        EXPECT_EQ (ipv4.body["ip"].toString(), "192.168.1." + juce::String (20 + d));
        EXPECT_EQ (ipv4.body["mode"].toString(), "static");
        EXPECT_EQ (ipv4.body["mask"].toString(), "255.255.255.0");
        EXPECT_EQ (ipv4.body["gw"].toString(), "192.168.1.1");
        EXPECT_EQ (ipv4.body["hostname"].toString(), "stage");
        EXPECT_EQ ((int) ipv4.body["volPort"], 7);
        EXPECT_EQ (zone.ip, ips[d]);
        EXPECT_EQ (zone.endpoint, "network/zone");
        EXPECT_EQ ((int) zone.body["zone"], 7);
        EXPECT_EQ (zone.body["name"].toString(), "Hall");
        EXPECT_EQ (boot.ip, ips[d]);
        EXPECT_EQ (boot.endpoint, "device/boot");
    }
}

TEST (NetworkTab, AutoModeSendsNoAddressesAndNoZoneChosenMovesNoDevice)
{
    const auto a = deviceAddress (20), b = deviceAddress (21);
    NetworkFixture f ({ a, b });
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.online);
    ASSERT_NE (f.registry.manager.createZone ("Zero", 0), nullptr); // never offered, never chosen
    f.selectAll();

    control<juce::ComboBox> (f.tab, ids::network::mode).setSelectedId (NetworkSettingsComponent::autoMode, juce::sendNotificationSync);
    EXPECT_FALSE (control<juce::TextEditor> (f.tab, ids::network::ip).isEnabled());
    EXPECT_EQ (control<juce::TextEditor> (f.tab, ids::network::ip).getText(), a);
    for (int n = 0; n < control<juce::ComboBox> (f.tab, ids::network::zone).getNumItems(); ++n)
        EXPECT_NE (control<juce::ComboBox> (f.tab, ids::network::zone).getItemText (n), "Zero");

    f.sim.clearLog();
    f.apply();

    const auto requests = applyRequests (f.sim, { a, b });
    ASSERT_EQ (requests.size(), 4u);
    for (int d = 0; d < 2; ++d)
    {
        auto& ipv4 = requests[(size_t) d * 2];
        EXPECT_EQ (ipv4.endpoint, "network/ipv4");
        EXPECT_EQ (ipv4.body["mode"].toString(), "auto");
        EXPECT_EQ (ipv4.body["ip"].toString(), "0.0.0.0");
        EXPECT_EQ (ipv4.body["gw"].toString(), "0.0.0.0");
        EXPECT_EQ (ipv4.body["mask"].toString(), "255.255.255.0");
        EXPECT_EQ (requests[(size_t) d * 2 + 1].endpoint, "device/boot");
    }
    for (auto* device : { f.registry.manager.findDeviceByIp (a).get(), f.registry.manager.findDeviceByIp (b).get() })
        EXPECT_EQ (device->getSettings().zoneId, 3);
}

// The device goes away and comes back with another mask, gateway and volume address, which the
// application reads: the fields the user has not changed show them, and "Apply and boot" sends
// what the tab shows, with the host name the user typed. A mask the user changed before the
// return keeps the user's text.
namespace
{
    struct ReturnCase
    {
        const char* name;
        int host;
        const char* maskTyped;  // typed before the device went away; null: left alone
        const char* maskSent;
    };

    void PrintTo (const ReturnCase& c, std::ostream* out) { *out << c.name; }

    const ReturnCase returnCases[] = {
        { "FieldsLeftAloneFollowTheDevice", 30, nullptr,         "255.255.255.128" },
        { "AMaskTypedBeforeTheReturnStays", 31, "255.255.240.0", "255.255.240.0" },
    };

    class NetworkTabReturn : public ::testing::TestWithParam<ReturnCase> {};

    // One device, found by discovery, shown in a tab on the screen.
    struct ShownDevice
    {
        explicit ShownDevice (const juce::String& address)
            : ip (address), sim ({ "ip=" + ip + ",mac=" + mac + ",zone=3,zonename=Lobby,name=Speaker1" })
        {
            if (! sim.ready())
                return;
            if (! registry.discover ({ ip }, { "Speaker1" }))
            {
                whyNotShown = "discovery did not bring Speaker1 online";
                return;
            }

            device = registry.manager.findDeviceByIp (ip);
            tab.setSize (500, 600);
            window = std::make_unique<testsupport::ShownWindow> (tab);
            if (! window->shown())
            {
                whyNotShown = "the window did not show";
                return;
            }

            selection.addToSelection (device);
            shown = pumpUntil ([&] { return field (ids::network::hostName).getText() == "Speaker1"; }, 20000);
            if (! shown)
                whyNotShown = "the tab does not show Speaker1's host name: '" + field (ids::network::hostName).getText() + "'";
        }

        ~ShownDevice()
        {
            selection.deselectAll();
            testsupport::flushMessages();
        }

        juce::TextEditor& field (const char* id) { return control<juce::TextEditor> (tab, id); }

        const juce::String ip;
        const juce::String mac { "02:00:00:00:00:10" }; // the one discovery gives it
        testsupport::Simulator sim;
        uitest::Registry registry;
        std::shared_ptr<Loudspeaker> device;
        DeviceTreeView::Selection selection;
        NetworkSettingsComponent tab { selection };
        std::unique_ptr<testsupport::ShownWindow> window;
        bool shown = false;
        juce::String whyNotShown;
    };
}

TEST_P (NetworkTabReturn, ApplySendsWhatTheTabShows)
{
    const auto& c = GetParam();
    ShownDevice f (deviceAddress (c.host));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.shown) << f.whyNotShown;
    const auto& ip = f.ip;
    const auto& mac = f.mac;
    auto& sim = f.sim;
    auto& registry = f.registry;
    auto& tab = f.tab;
    const auto device = f.device;

    auto& mask = control<juce::TextEditor> (tab, ids::network::mask);
    auto& gateway = control<juce::TextEditor> (tab, ids::network::gateway);
    auto& hostName = control<juce::TextEditor> (tab, ids::network::hostName);
    EXPECT_EQ (mask.getText(), "255.0.0.0");
    EXPECT_EQ (gateway.getText(), "0.0.0.0");

    if (c.maskTyped != nullptr)
    {
        ASSERT_TRUE (testsupport::clickThroughX (mask));
        ASSERT_TRUE (testsupport::typeInto (mask, c.maskTyped));
    }

    // Away: unreachable until the loudspeaker gives up on it; meanwhile its settings change.
    ASSERT_TRUE (uitest::goAway (sim, ip, *device));
    ASSERT_TRUE (sim.setState (ip, "network/ipv4", testsupport::object ({ { "mask", "255.255.255.128" }, { "gw", "10.1.2.1" },
                                                                          { "volIp", "239.9.9.9" } })));

    // Back: discovery finds it again, and its refresh reads the new settings.
    sim.clearFaults (ip);
    registry.manager.addDiscoveredDevice (ip, mac, 9000, "Speaker1._corvali._tcp.local");
    registry.manager.timerCallback(); // found: an offline device is initialised again
    registry.manager.stopTimer();
    ASSERT_TRUE (pumpUntil ([&] { return gateway.getText() == "10.1.2.1"; }, 20000)) << gateway.getText();
    ASSERT_TRUE (pumpUntil ([&] { return uitest::settled (*device); }, 20000));
    EXPECT_EQ (device->getStatus().connectionStatus, ConnectionStatus::online);
    EXPECT_EQ (mask.getText(), c.maskTyped != nullptr ? c.maskTyped : "255.255.255.128");
    EXPECT_EQ (control<juce::TextEditor> (tab, ids::network::ip).getText(), ip);

    ASSERT_TRUE (testsupport::clickThroughX (hostName));
    ASSERT_TRUE (testsupport::typeInto (hostName, "Stage-Left"));
    EXPECT_EQ (hostName.getText(), "Stage-Left");

    sim.clearLog();
    ASSERT_TRUE (testsupport::clickThroughX (control<juce::TextButton> (tab, ids::network::apply)));
    ASSERT_TRUE (pumpUntil ([&] { return testsupport::requestCount (sim, ip, "device/boot", "PUT") == 1; }, 20000));
    EXPECT_EQ (control<juce::Label> (tab, ids::network::message).getText(), "");

    const auto sent = testsupport::putBodies (sim, ip, "network/ipv4");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0]["hostname"].toString(), "Stage-Left");
    EXPECT_EQ (sent[0]["mask"].toString(), c.maskSent);
    EXPECT_EQ (sent[0]["gw"].toString(), "10.1.2.1");
    EXPECT_EQ (sent[0]["volIp"].toString(), "239.9.9.9");
    EXPECT_EQ (sent[0]["ip"].toString(), ip);
    EXPECT_EQ (sent[0]["mode"].toString(), "static");

    // Taken: every field follows the device again; it has the new host name, and reports the
    // rest once it is back from its reboot.
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (hostName.getText(), "Stage-Left");
    EXPECT_EQ (mask.getText(), "255.255.255.128");
}

INSTANTIATE_TEST_SUITE_P (NetworkTab, NetworkTabReturn, ::testing::ValuesIn (returnCases),
                          [] (const ::testing::TestParamInfo<ReturnCase>& p) { return std::string (p.param.name); });

// The device reports its settings while the user types: the report's message comes first, the
// typing's (which JUCE sends later) after it, and the typed text still stands.
TEST (NetworkTab, TypingStandsWhenTheDeviceReportsMeanwhile)
{
    ShownDevice f (deviceAddress (32));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.shown) << f.whyNotShown;

    auto& hostName = f.field (ids::network::hostName);
    ASSERT_TRUE (testsupport::clickThroughX (hostName));

    ASSERT_TRUE (f.sim.setState (f.ip, "network/ipv4", testsupport::object ({ { "gw", "10.1.2.1" } })));
    ASSERT_TRUE (f.device->readNetworkSettings());
    ASSERT_TRUE (testsupport::typeInto (hostName, "Stage-Left"));

    ASSERT_TRUE (pumpUntil ([&] { return f.field (ids::network::gateway).getText() == "10.1.2.1"; }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (hostName.getText(), "Stage-Left");

    // Told again later, the tab still keeps it.
    ASSERT_TRUE (f.device->readNetworkSettings());
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (hostName.getText(), "Stage-Left");
}

// The same for a pick in the mode box: the device's report is on its way when the user picks
// "auto", and the pick still stands after the report and after the next one. Where the user
// has not picked, the box follows the device's mode both ways.
TEST (NetworkTab, APickedModeStandsWhenTheDeviceReportsMeanwhile)
{
    ShownDevice f (deviceAddress (33));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    ASSERT_TRUE (f.shown) << f.whyNotShown;

    auto& mode = control<juce::ComboBox> (f.tab, ids::network::mode);
    auto& ip = f.field (ids::network::ip);
    auto& gateway = f.field (ids::network::gateway);
    ASSERT_EQ (mode.getSelectedId(), NetworkSettingsComponent::staticMode);

    // Each report changes the gateway, so that the gateway shows when the tab has had it.
    const auto report = [&] (const char* deviceMode, const char* gw)
    {
        return f.sim.setState (f.ip, "network/ipv4", testsupport::object ({ { "mode", deviceMode }, { "gw", gw } }))
               && f.device->readNetworkSettings();
    };
    const auto reportShown = [&] (const char* gw) { return pumpUntil ([&] { return gateway.getText() == gw; }, 20000); };

    const struct { const char* mode; const char* gw; int shown; bool addressesEditable; } followed[] = {
        { "auto",   "10.1.2.1", NetworkSettingsComponent::autoMode,   false },
        { "static", "10.1.2.2", NetworkSettingsComponent::staticMode, true },
    };
    for (auto& row : followed)
    {
        SCOPED_TRACE (row.mode);
        ASSERT_TRUE (report (row.mode, row.gw));
        ASSERT_TRUE (reportShown (row.gw)) << gateway.getText();
        EXPECT_EQ (mode.getSelectedId(), row.shown);
        EXPECT_EQ (ip.isEnabled(), row.addressesEditable);
    }

    // The device still says "static". No test helper chooses from the box's pop-up menu, which
    // closes itself while this process does not hold the focus of the display that the window
    // tests share; this is the call the menu makes for the user's choice, which tells the tab
    // by a message, after the report's.
    ASSERT_TRUE (report ("static", "10.1.2.3"));
    mode.setSelectedId (NetworkSettingsComponent::autoMode);
    ASSERT_TRUE (reportShown ("10.1.2.3")) << gateway.getText();
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (mode.getSelectedId(), NetworkSettingsComponent::autoMode);
    EXPECT_FALSE (ip.isEnabled());
    EXPECT_EQ (ip.getText(), f.ip);

    // Told again later, the tab still keeps the pick, and "Apply and boot" sends it.
    ASSERT_TRUE (report ("static", "10.1.2.4"));
    ASSERT_TRUE (reportShown ("10.1.2.4")) << gateway.getText();
    EXPECT_EQ (mode.getSelectedId(), NetworkSettingsComponent::autoMode);
    EXPECT_FALSE (ip.isEnabled());

    f.sim.clearLog();
    ASSERT_TRUE (testsupport::clickThroughX (control<juce::TextButton> (f.tab, ids::network::apply)));
    ASSERT_TRUE (pumpUntil ([&] { return testsupport::requestCount (f.sim, f.ip, "device/boot", "PUT") == 1; }, 20000));
    const auto sent = testsupport::putBodies (f.sim, f.ip, "network/ipv4");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0]["mode"].toString(), "auto");
}
