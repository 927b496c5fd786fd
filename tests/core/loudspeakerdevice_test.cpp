// Identity, capability, power, sleep and LED endpoints of the loudspeaker against simulated
// devices: the device information and API versions, the Dante identity, power and boot, the
// sleep settings and the LED.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/loudspeaker.h"
#include "support/fakehttpclient.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

using testsupport::deviceAddress;
using testsupport::FakeHttpClient;

using testsupport::pumpUntil;

namespace
{
    const juce::String mac = "00:1A:2B:3C:4D:6E";

    // Turns a simulator request log into "METHOD endpoint" strings in the order the requests
    // arrived, so a test can compare positions with indexOf; a log that is not an array gives an
    // empty list.
    juce::StringArray endpointsOf (const juce::var& log)
    {
        juce::StringArray list;
        if (auto* a = log.getArray())
            for (auto& entry : *a)
                list.add (entry["method"].toString() + " " + entry["endpoint"].toString());
        return list;
    }

    // The body of the first PUT the device received for an endpoint.
    juce::String firstPutBody (const testsupport::Simulator& sim, const juce::String& ip, const juce::String& endpoint)
    {
        // Taking the body of the first matching PUT lets the tests compare the exact serialized
        // JSON text, including its CRLF line breaks and two-space indentation.
        return testsupport::firstRequest (sim, ip, endpoint, "PUT")["body"].toString();
    }
}

//==================================================================================================
// Only the device's replies matter here: they come from an installed client.
TEST (LoudspeakerDevice, DeviceInfoReportsAndApiVersions)
{
    const juce::String ip = deviceAddress (10);
    auto device = std::make_shared<FakeHttpClient>();
    testsupport::InstalledClient installed (device);

    // Each case gives the apiVer and confirmFwUpdate values that device/info returns, the poePd15W
    // flag for the power read, the base URL the loudspeaker should settle on, and the error text
    // expected in the event log (empty for none).
    struct Case { juce::var apiVer; bool confirm; bool pd15; juce::String base; juce::String error; };
    const Case cases[] = {
        { juce::var(), false, false, "http://" + ip + ":9000/", "" },
        { "v1", true, true, "http://" + ip + ":9000/api/v1/", "" },
        { "2.0", false, false, "http://" + ip + ":9000/api/2.0/", "Error: Api version 2.0 is not supported in application. Please update software." },
        { "../../x", false, false, "http://" + ip + ":9000/", "" }, // never put into a path
        { "v1/../../admin", false, false, "http://" + ip + ":9000/", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.apiVer.toString());
        // A void apiVer is sent as an empty string, so the first case checks that an empty version
        // keeps the root base URL.
        device->answer ("GET", "device/info", FakeHttpClient::json (testsupport::object ({
            { "apiVer", c.apiVer.isVoid() ? juce::var ("") : c.apiVer }, { "confirmFwUpdate", c.confirm } })));
        // The power read that follows goes to the base the version gave.
        const auto powerPath = juce::URL (c.base + "device/pwr").getSubPath();
        device->answer ("GET", powerPath, FakeHttpClient::json (testsupport::object ({ { "poePd15W", c.pd15 } })));
        // The count is taken before the connection check because the fake keeps counting across
        // loop cases; the test expects exactly one more read per case.
        const auto powerReads = device->count ("GET", powerPath);

        Loudspeaker l (ip, mac, "loudspeaker");
        l.initialize (ip);
        ASSERT_TRUE (l.checkConnection());
        EXPECT_EQ (l.getBaseUrl(), c.base);
        EXPECT_EQ (device->count ("GET", powerPath), powerReads + 1);
        EXPECT_EQ (l.getStatus().updateStatus, c.confirm ? UpdateState::confirm : UpdateState::none);

        const auto log = l.getEventLog().joinIntoString ("\n");
        EXPECT_EQ (log.contains ("Update ready, needs confirming"), c.confirm);
        EXPECT_EQ (log.contains ("Device cannot operate on full power"), c.pd15);
        // The check runs both ways: only the unsupported "2.0" case may log anything about the API
        // version, and the path-like values must fall back to the root base without an error.
        EXPECT_EQ (c.error.isNotEmpty(), log.contains ("Api version")) << log;
        if (c.error.isNotEmpty())
        {
            EXPECT_TRUE (log.contains (c.error));
        }
    }

    // A reply that is not JSON: no connection, no report.
    device->answer ("GET", "device/info", FakeHttpClient::status (200, "<html>not JSON</html>"));
    Loudspeaker l (ip, mac, "loudspeaker");
    l.initialize (ip);
    EXPECT_FALSE (l.checkConnection());
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::none);
}

// Full refresh, step 4: with the Dante flag set (also from an earlier read) the identity read
// decides, not the features read.
TEST (LoudspeakerDevice, TheDanteIdentityDecidesAfterAFailedFeaturesRead)
{
    // The second device is started with dante=false, so only the first one reports a Dante module.
    testsupport::Simulator sim { "ip=" + deviceAddress (20) + ",mac=00:1A:2B:3C:26:10", "ip=" + deviceAddress (21) + ",mac=00:1A:2B:3C:26:11,dante=false" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    struct Case
    {
        const char* what;
        juce::String ip;
        bool identityFails;
        bool refreshed;
        int identityReads;
    };

    const Case cases[] = {
        { "Dante module, identity answers", deviceAddress (20), false, true, 1 },
        { "Dante module, identity fails too", deviceAddress (20), true, false, 1 },
        { "no Dante module", deviceAddress (21), false, false, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Faults and the log are cleared at the start of each case so that a 404 set for an
        // earlier case does not leak into the next one.
        sim.clearFaults();
        // The MAC's last digit is taken from the address so that each loudspeaker pairs with its
        // simulator entry.
        auto l = testsupport::quietOnlineLoudspeaker (c.ip, "00:1A:2B:3C:26:1" + juce::String (c.ip).getLastCharacters (1));
        // The first refresh runs with every endpoint answering; it sets the Dante flag only for
        // the first device, and that flag carries into the second refresh.
        ASSERT_TRUE (l->refreshAll());
        EXPECT_EQ (l->getFeatures().voviviv, juce::String (c.ip) == deviceAddress (20));

        // The log is cleared after the first refresh so the request counts below cover only the
        // second refresh.
        sim.clearLog();
        // Old firmware without the endpoint.
        sim.setFault (c.ip, "status", { { "path", "device/features" }, { "status", 404 } });
        if (c.identityFails)
            sim.setFault (c.ip, "status", { { "path", "aoip/dante/identity" }, { "status", 404 } });

        EXPECT_EQ (l->refreshAll(), c.refreshed);
        EXPECT_EQ (testsupport::requestCount (sim, c.ip, "aoip/dante/identity", "GET"), c.identityReads);
        // A profile/list read shows that the refresh went on past step 4; it happens only when the
        // identity read saved the refresh after the features read failed.
        EXPECT_EQ (testsupport::requestCount (sim, c.ip, "profile/list", "GET"), c.refreshed ? 1 : 0) << "the sequence goes on";
        // The features failure is logged in every case, even when the identity read lets the
        // refresh succeed.
        EXPECT_TRUE (l->getEventLog().joinIntoString ("\n").contains ("Error: Reading features failed..."));
    }
}

//==================================================================================================
TEST (LoudspeakerDevice, PowerSleepAndLedRoundTrips)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (9) + ",mac=00:1A:2B:3C:4D:6E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (9);

    Loudspeaker l (ip, mac, "loudspeaker");
    l.initialize (ip);
    // Waiting until the device is online and settled keeps the initial reads from mixing with the
    // writes checked below.
    ASSERT_TRUE (pumpUntil ([&] { return l.getStatus().connectionStatus == ConnectionStatus::online && testsupport::settled (l); }, 10000));
    EXPECT_EQ (l.getStatus().powerState, PowerState::active);

    // The setters are called in the reverse of the expected send order (sleep, LED, power), so the
    // order checks test the send sequence rather than the call order.
    l.setIssSettings (30, -60, 40);
    l.setLed (true, true, "YELLOW", 80, 20);
    l.setPowerState (PowerState::standby);

    // Nothing is expected on the wire until the marked changes are sent here.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &l }));

    // Power goes first of all writes, the LED before the sleep settings.
    const auto order = endpointsOf (sim.requestLog (ip)).joinIntoString ("\n");
    EXPECT_LT (order.indexOf ("PUT device/pwr"), order.indexOf ("PUT device/led"));
    EXPECT_LT (order.indexOf ("PUT device/led"), order.indexOf ("PUT device/iss"));

    EXPECT_EQ (sim.state (ip, "device/pwr")["state"].toString(), "STANDBY");
    EXPECT_EQ (firstPutBody (sim, ip, "device/pwr"), "{\r\n  \"state\": \"STANDBY\"\r\n}");
    // The sleep body also carries ledDisable as false, a field that setIssSettings is not given.
    EXPECT_EQ (firstPutBody (sim, ip, "device/iss"),
               "{\r\n  \"sleepDelay\": 30,\r\n  \"threshold\": -60,\r\n  \"ledIntensity\": 40,\r\n  \"ledDisable\": false\r\n}");
    EXPECT_EQ (firstPutBody (sim, ip, "device/led"),
               "{\r\n  \"take\": true,\r\n  \"flash\": true,\r\n  \"color\": \"YELLOW\",\r\n  \"intensity\": 80,\r\n  \"ledIntensity\": 20\r\n}");

    const auto iss = sim.state (ip, "device/iss");
    EXPECT_EQ ((int) iss["sleepDelay"], 30);
    EXPECT_EQ ((int) iss["threshold"], -60);
    // The local power state follows the write, so it reads standby once the PUT succeeded.
    EXPECT_EQ (l.getStatus().powerState, PowerState::standby);
    EXPECT_TRUE (l.getLed().takeControl);
}

// Only the device's replies matter here: they come from an installed client.
TEST (LoudspeakerDevice, BootLeavesTheDeviceOfflineAndAFailedPowerWriteIsRetried)
{
    const juce::String ip = deviceAddress (11);
    auto device = std::make_shared<FakeHttpClient>();
    testsupport::InstalledClient installed (device);
    device->answer ("GET", "device/info", FakeHttpClient::json (testsupport::object ({ { "fwId", "1.2.3" } })));
    device->answer ("GET", "device/pwr", FakeHttpClient::json (testsupport::object ({ { "state", "ACTIVE" } })));

    Loudspeaker l (ip, mac, "loudspeaker");
    l.initialize (ip);
    ASSERT_TRUE (l.checkConnection());

    // A 404 on the power PUT must make the write return false and put the error as the newest
    // entry in the event log, at index 0.
    device->answer ("PUT", "device/pwr", FakeHttpClient::status (404));
    EXPECT_FALSE (l.writePowerState (PowerState::boot));
    EXPECT_TRUE (l.getEventLog()[0].endsWith ("Error: Setting power settings failed!"));

    // A none-severity entry is logged before the retry, so the final severity check reflects only
    // what the successful boot write does.
    l.addError (Severity::none, "cleared");
    device->answer ("PUT", "device/pwr", FakeHttpClient::status (200));
    EXPECT_TRUE (l.writePowerState (PowerState::boot));
    // A successful boot write takes the loudspeaker offline while it records the boot power state.
    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (l.getStatus().powerState, PowerState::boot);
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::none);
}
