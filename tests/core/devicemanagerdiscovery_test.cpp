// The registry matching discovery answers to the loudspeakers it holds when the MAC address
// of the answer is not the one the device itself reports.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/devicemanager.h"
#include "core/loudspeaker.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

using testsupport::deviceAddress;

using testsupport::pumpUntil;

namespace
{
    void tick (DeviceManager& dm)
    {
        dm.timerCallback();
        dm.stopTimer();
    }

    int initialisations (const Loudspeaker& d)
    {
        int n = 0;
        for (auto& e : d.getEventLog())
            n += e.endsWith ("Connection status: Initializing") ? 1 : 0;
        return n;
    }
}

// The device's own device/id names another MAC than its announcements do, or none at all:
// every later announcement is still that one loudspeaker (one job, one row).
TEST (DeviceManagerDiscovery, AnAnnouncementFromAHeldAddressIsThatLoudspeaker)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (1) + ",mac=00:1A:2B:3C:28:01,zone=2", "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:28:02,zone=2" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    ASSERT_TRUE (sim.setState (deviceAddress (2), "device/id", testsupport::object ({ { "mac", "" } })));

    struct Case
    {
        juce::String ip;
        const char* announced;   // the MAC of the discovery answers
        const char* reported;    // what device/id tells
    };

    const Case cases[] = {
        { deviceAddress (1), "00:1A:2B:3C:28:99", "00:1A:2B:3C:28:01" },
        { deviceAddress (2), "00:1A:2B:3C:28:02", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.ip);
        DeviceManager dm;
        dm.queryDevices();
        dm.stopTimer();

        for (int announcement = 0; announcement < 3; ++announcement)
        {
            dm.addDiscoveredDevice (c.ip, c.announced, 9000, "CL-8._dodiro._tcp.local");
            tick (dm);
            ASSERT_TRUE (pumpUntil ([&] { return testsupport::settled (*dm.getDevices().front()); }, 10000));
            tick (dm);
            ASSERT_EQ (dm.getDevices().size(), 1u) << "announcement " << announcement + 1;
        }

        auto d = dm.getDevices().front();
        EXPECT_EQ (d->getMac(), c.reported);
        EXPECT_EQ (d->getStatus().connectionStatus, ConnectionStatus::online);
        EXPECT_EQ (initialisations (*d), 1) << "online and active: not initialised again";
        ASSERT_NE (dm.getZone (2), nullptr);
        EXPECT_EQ (dm.getZone (2)->getDevices().size(), 1u);
    }
}
