// The firmware check against the fake cloud (tools/fakecloud) over HTTPS with a private test
// CA, and simulated loudspeakers: the requests, the bundle cache, which loudspeakers are
// offered an update, certificate checks, and a whole update through the registry.
// Devices and fake clouds of this file live in the loopback block the build gives it, each test
// case on its own hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/httpclient.h"
#include "core/loudspeaker.h"
#include "support/devicestatesprint.h"
#include "services/fwupdatemanager.h"
#include "support/fakecloud.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <mutex>

using testsupport::deviceAddress;
using testsupport::FakeCloud;

using testsupport::pumpUntil;

namespace
{
    const juce::String versionsPath = "/SorvaneCloud/Firmware/v1/fwversions.php";
    const juce::String bundlePath = "/SorvaneCloud/Firmware/v1/bundle.php";
    const juce::String notePath = "/SorvaneCloud/Firmware/v1/releasenote.php";

    juce::String versionsRequest (int upgradeId)
    {
        return versionsPath + "?upgrade_id=" + juce::String (upgradeId) + "&versions_limit=1";
    }

    juce::String bundleRequest (const juce::String& v) { return bundlePath + "?bundle_name=" + v; }
    juce::String noteRequest (const juce::String& v)   { return notePath + "?bundle_name=" + v; }

    // Loudspeakers online with their simulated devices, as the registry would hold them.
    FwUpdateManager::DeviceList onlineLoudspeakers (const juce::StringArray& ips)
    {
        FwUpdateManager::DeviceList list;
        for (auto& ip : ips)
        {
            auto l = std::make_shared<Loudspeaker> (ip, "", "loudspeaker");
            l->initialize (ip);
            list.push_back (l);
        }

        EXPECT_TRUE (pumpUntil ([&]
        {
            for (auto& l : list)
                if (l->getStatus().connectionStatus != ConnectionStatus::online || ! testsupport::settled (*l))
                    return false;
            return true;
        }, 15000));

        return list;
    }

    juce::StringArray cacheFiles()
    {
        juce::StringArray names;
        for (auto& f : firmwareFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    // A whole pass: its cloud traffic on its own thread, its results taken in here.
    void runPass (FwUpdateManager& fw)
    {
        fw.runCheck();
        EXPECT_TRUE (pumpUntil ([&] { return ! fw.isChecking(); }, 20000));
    }

    // The log lines written while it lives (from any thread).
    class LogCapture : public juce::Logger
    {
    public:
        LogCapture()  { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

        juce::StringArray lines() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return captured;
        }

        juce::StringArray linesContaining (const juce::String& text) const
        {
            juce::StringArray out;
            for (auto& line : lines())
                if (line.contains (text))
                    out.add (line);
            return out;
        }

    private:
        void logMessage (const juce::String& message) override
        {
            const std::lock_guard<std::mutex> guard (lock);
            captured.add (message);
        }

        mutable std::mutex lock;
        juce::StringArray captured;
    };

    // The longest time between two ticks of a 10 ms timer: how long the message thread was
    // kept from anything else.
    class StallMeter : private juce::Timer
    {
    public:
        StallMeter()  { startTimer (10); }
        ~StallMeter() override { stopTimer(); }

        double longestGapMs() const { return longest; }

    private:
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (last > 0)
                longest = juce::jmax (longest, now - last);
            last = now;
        }

        double last = 0, longest = 0;
    };

    void emptyCache()
    {
        firmwareFolder.deleteRecursively();
        firmwareFolder.createDirectory();
    }
}

//==================================================================================================
TEST (FwUpdateManager, VersionTexts)
{
    struct Parse { const char* text; int major, minor, patch; };
    const Parse parses[] = {
        { "X-1.2.3-Y", 1, 2, 3 }, { "2.4.1", 2, 4, 1 }, { "1", 0, 0, 1 }, { "", 0, 0, 0 },
        { "A-10.20.30", 10, 20, 30 },
    };

    for (auto& p : parses)
    {
        SCOPED_TRACE (p.text);
        const auto v = FwUpdateManager::parseVersion (p.text);
        EXPECT_EQ (v.major, p.major);
        EXPECT_EQ (v.minor, p.minor);
        EXPECT_EQ (v.patch, p.patch);
    }

    // compareVersions (a, b): 1 when b is newer.
    struct Compare { const char* a; const char* b; int result; };
    const Compare compares[] = {
        { "1.2.4", "1.3.4", 1 }, { "1.9.0", "2.0.0", 1 }, { "2.0.0", "1.9.0", -1 }, { "2.0.0", "1.2.3", -1 },
        { "1.2.3", "1.2.3", 0 }, { "A-1.2.3-B", "X-1.2.3-Y", 0 }, { "1.3.3", "1.2.3", -1 }, { "", "0.0.1", 1 },
        { "1.2.2", "1.2.10", 1 },
    };

    for (auto& c : compares)
        EXPECT_EQ (FwUpdateManager::compareVersions (c.a, c.b), c.result) << c.a << " vs " << c.b;

    struct Plain { const char* text; bool plain; };
    const Plain plains[] = {
        { "1.2.3", true }, { "A-1.2.3-B", true }, { "fw_1.2.3", true }, { "", false }, { "..", false },
        { "../1.2.3", false }, { "1.2.3/../../x", false }, { "a\\b", false }, { "1..2", false }, { ".1.2.3", false },
        { "/etc/passwd", false }, { "1.2.3 ", false }, { "1.2.3\n", false },
    };

    for (auto& p : plains)
        EXPECT_EQ (FwUpdateManager::isPlainVersion (p.text), p.plain) << juce::String (p.text).quoted();

    EXPECT_EQ (FwUpdateManager::bundleFile ("1.2.3"), firmwareFolder.getChildFile ("1.2.3.bun"));
}

TEST (FwUpdateManager, CloudAddressComesFromTheEnvironment)
{
    ::unsetenv ("CORVALI_CLOUD_URL");
    ::unsetenv ("CORVALI_CLOUD_CA");
    auto s = FwUpdateManager::CloudSettings::fromEnvironment();
    EXPECT_TRUE (s.baseUrl.startsWith ("https://"));
    EXPECT_EQ (s.caFile, juce::File());

    ::setenv ("CORVALI_CLOUD_URL", ("https://" + deviceAddress (9) + ":4443/").toRawUTF8(), 1);
    ::setenv ("CORVALI_CLOUD_CA", "/tmp/some-ca.pem", 1);
    s = FwUpdateManager::CloudSettings::fromEnvironment();
    EXPECT_EQ (s.baseUrl, "https://" + deviceAddress (9) + ":4443");
    EXPECT_EQ (s.caFile, juce::File ("/tmp/some-ca.pem"));
    ::unsetenv ("CORVALI_CLOUD_URL");
    ::unsetenv ("CORVALI_CLOUD_CA");
}

// The three requests of a pass, with their exact query strings; each kind asked once per
// upgrade id; a cached bundle never fetched again.
TEST (FwUpdateManager, RequestsAndCache)
{
    FakeCloud cloud (deviceAddress (1), { "--bundle-size", "65536" });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    testsupport::Simulator sim { "ip=" + deviceAddress (100) + ",upgradeid=17,fw=1.2.3", "ip=" + deviceAddress (101) + ",upgradeid=17,fw=1.2.3",
                                 "ip=" + deviceAddress (102) + ",upgradeid=33,fw=1.0.0" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    cloud.release ("17", { "1.3.0" });
    emptyCache();

    const auto devices = onlineLoudspeakers ({ deviceAddress (100), deviceAddress (101), deviceAddress (102) });
    FwUpdateManager fw (cloud.settings());
    fw.setDeviceSource ([&] { return devices; });

    runPass (fw);

    const auto firstPass = cloud.requests();
    auto expectedFirst = juce::StringArray { versionsRequest (17), versionsRequest (33), bundleRequest ("1.3.0"), noteRequest ("1.3.0") };
    auto sortedFirst = firstPass;
    sortedFirst.sort (false);
    expectedFirst.sort (false);
    EXPECT_EQ (sortedFirst.joinIntoString ("\n"), expectedFirst.joinIntoString ("\n"));

    const auto bundle = firmwareFolder.getChildFile ("1.3.0.bun");
    EXPECT_EQ (cacheFiles().joinIntoString (" "), "1.3.0.bun");
    EXPECT_EQ (bundle.getSize(), (juce::int64) cloud.bundleInfo ("1.3.0")["length"]);
    EXPECT_EQ (fw.getLatestVersion ("17"), "1.3.0");
    EXPECT_EQ (fw.getLatestVersion ("33"), "");
    EXPECT_EQ (fw.getReleaseNote ("1.3.0"), "Release note for 1.3.0");

    for (int i = 0; i < 2; ++i)
    {
        const auto s = devices[(size_t) i]->getStatus();
        EXPECT_EQ (s.availableUpdate, "1.3.0");
        EXPECT_EQ (s.updateFile, bundle.getFullPathName());
        EXPECT_EQ (s.releaseNote, "Release note for 1.3.0");
    }
    EXPECT_EQ (devices[2]->getStatus().availableUpdate, "");

    // Second pass: the bundle is in the cache; versions and note are asked again.
    cloud.clearLog();
    runPass (fw);
    auto second = cloud.requests();
    second.sort (false);
    auto expectedSecond = juce::StringArray { versionsRequest (17), versionsRequest (33), noteRequest ("1.3.0") };
    expectedSecond.sort (false);
    EXPECT_EQ (second.joinIntoString ("\n"), expectedSecond.joinIntoString ("\n"));

    // A bundle placed in the cache by other means (even an empty one) is never fetched.
    cloud.release ("33", { "1.1.0" });
    firmwareFolder.getChildFile ("1.1.0.bun").replaceWithText ("");
    cloud.clearLog();
    runPass (fw);
    EXPECT_FALSE (cloud.requests().contains (bundleRequest ("1.1.0")));
    EXPECT_TRUE (cloud.requests().contains (noteRequest ("1.1.0")));
    EXPECT_EQ (devices[2]->getStatus().availableUpdate, "1.1.0");
}

// What the cloud answers against what is fetched and cached, and whether the loudspeaker is
// offered anything.
TEST (FwUpdateManager, CloudAnswers)
{
    FakeCloud cloud (deviceAddress (2), { "--bundle-size", "262144", "--slow-ms", "100" });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    testsupport::Simulator sim { "ip=" + deviceAddress (110) + ",upgradeid=17,fw=A-1.2.0-B" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const auto devices = onlineLoudspeakers ({ deviceAddress (110) });

    struct Case
    {
        const char* label;
        juce::StringArray versions;     // fwId of upgrade id 17
        const char* mode;               // fake cloud modes
        juce::StringArray requests;     // besides the versions request, in order
        const char* cache;              // cache folder afterwards
        const char* latest;             // the newest version known for upgrade id 17
        const char* offered;            // the loudspeaker's available update
    };

    const Case cases[] = {
        { "Nofirmware", {}, R"({"versions": "nofirmware"})", {}, "", "", "" },
        { "empty answer", { "1.3.0" }, R"({"versions": "empty"})", {}, "", "", "" },
        { "garbage", { "1.3.0" }, R"({"versions": "garbage"})", {}, "", "", "" },
        { "server error", { "1.3.0" }, R"({"versions": "status"})", {}, "", "", "" },
        { "empty fwId list", {}, R"({"versions": "normal"})", {}, "", "", "" },
        { "not plain versions", { "../../1.3.0", "1.3.0/../../x", "..", "a\\b" }, R"({"versions": "normal"})", {}, "", "", "" },
        { "cut-off bundle", { "1.3.0" }, R"({"bundle": "cut"})",
          { bundleRequest ("1.3.0"), noteRequest ("1.3.0") }, "", "1.3.0", "" },
        { "slow bundle", { "1.3.0" }, R"({"bundle": "slow"})",
          { bundleRequest ("1.3.0"), noteRequest ("1.3.0") }, "", "1.3.0", "" },
        { "bundle refused", { "1.3.0" }, R"({"bundle": "status"})",
          { bundleRequest ("1.3.0"), noteRequest ("1.3.0") }, "", "1.3.0", "" },
        { "plain version among bad ones", { "../evil", "1.3.0" }, R"({"bundle": "normal"})",
          { bundleRequest ("1.3.0"), noteRequest ("1.3.0") }, "1.3.0.bun", "1.3.0", "1.3.0" },
        { "note missing", { "1.3.1" }, R"({"note": "status"})",
          { bundleRequest ("1.3.1"), noteRequest ("1.3.1") }, "1.3.1.bun", "1.3.1", "1.3.1" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        emptyCache();
        cloud.mode (R"({"versions": "normal", "bundle": "normal", "note": "normal"})");
        cloud.mode (c.mode);
        cloud.release ("17", c.versions);
        cloud.clearLog();

        auto settings = cloud.settings();
        settings.bundleTimeoutMs = 1500; // the slow bundle takes far longer
        FwUpdateManager fw (settings);
        fw.setDeviceSource ([&] { return devices; });
        runPass (fw);

        auto expected = juce::StringArray { versionsRequest (17) };
        expected.addArray (c.requests);
        EXPECT_EQ (cloud.requests().joinIntoString ("\n"), expected.joinIntoString ("\n"));
        EXPECT_EQ (cacheFiles().joinIntoString (" "), c.cache);
        EXPECT_EQ (devices[0]->getStatus().availableUpdate, c.offered);
        EXPECT_EQ (fw.getLatestVersion ("17"), c.latest);

        // Nothing was written outside the cache folder.
        EXPECT_FALSE (firmwareFolder.getParentDirectory().getChildFile ("1.3.0.bun").exists());
        EXPECT_FALSE (firmwareFolder.getParentDirectory().getParentDirectory().getChildFile ("1.3.0.bun").exists());

        devices[0]->setAvailableUpdate ({}, {}, {});
    }
}

// Installed against offered versions: only a newer version (major, then minor, then patch)
// is offered, and only to an online loudspeaker.
TEST (FwUpdateManager, WhoIsOfferedAnUpdate)
{
    FakeCloud cloud (deviceAddress (3), { "--bundle-size", "4096" });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();

    struct Case { const char* installed; juce::StringArray cloudVersions; const char* offered; bool online; };
    const Case cases[] = {
        { "1.2.2",     { "1.2.3" },          "1.2.3",     true },
        { "1.2.3",     { "1.2.3" },          "",          true },
        { "1.3.3",     { "1.2.3" },          "",          true },
        { "2.0.0",     { "1.2.3" },          "",          true },   // never a downgrade
        { "1.9.0",     { "2.0.0" },          "2.0.0",     true },
        { "1.2.10",    { "1.2.9" },          "",          true },
        { "X-1.2.2-Y", { "A-1.2.3-B" },      "A-1.2.3-B", true },
        { "A-1.2.0-B", {},                   "",          true },   // Nofirmware: nothing, never "1"
        { "1.2.3",     { "1.3.0", "1.2.9" }, "1.3.0",     true },
        { "1.2.3",     { "1.2.9", "1.3.0" }, "1.3.0",     true },
        { "1.2.2",     { "1.2.3" },          "",          false },  // offline
    };

    juce::StringArray devices, ips;
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto ip = deviceAddress (120 + i);
        ips.add (ip);
        devices.add ("ip=" + ip + ",upgradeid=" + juce::String (200 + i) + ",fw=" + cases[i].installed);
        if (! cases[i].cloudVersions.isEmpty())
            cloud.release (juce::String (200 + i), cases[i].cloudVersions);
    }

    testsupport::Simulator sim (devices);
    ASSERT_TRUE (sim.ready()) << sim.startError();
    emptyCache();
    const auto loudspeakers = onlineLoudspeakers (ips);

    for (size_t i = 0; i < std::size (cases); ++i)
        if (! cases[i].online)
            loudspeakers[i]->setConnectionStatus (ConnectionStatus::offline);

    FwUpdateManager fw (cloud.settings());
    fw.setDeviceSource ([&] { return loudspeakers; });
    runPass (fw);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (juce::String (cases[i].installed) + " / " + cases[i].cloudVersions.joinIntoString (",")
                      + (cases[i].online ? "" : " offline"));
        EXPECT_EQ (loudspeakers[i]->getStatus().availableUpdate, cases[i].offered);
        EXPECT_EQ (loudspeakers[i]->getStatusText() == "Update available", juce::String (cases[i].offered).isNotEmpty());
    }

    // Nothing was ever asked for the seed or an empty name.
    for (auto& r : cloud.requests())
    {
        EXPECT_FALSE (r.endsWith ("bundle_name=1")) << r;
        EXPECT_FALSE (r.endsWith ("bundle_name=")) << r;
    }
}

// The cloud is trusted only through the CA the client is given, and only for the address its
// certificate names.
TEST (FwUpdateManager, CertificateVerification)
{
    FakeCloud cloud (deviceAddress (4), { "--release", "17=1.3.0", "--bundle-size", "4096" });
    FakeCloud other (deviceAddress (5), { "--release", "17=1.3.0", "--bundle-size", "4096" });
    FakeCloud misnamed (deviceAddress (6), { "--release", "17=1.3.0", "--bundle-size", "4096", "--cert-host", deviceAddress (99) });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    ASSERT_TRUE (other.ready()) << other.startError();
    ASSERT_TRUE (misnamed.ready()) << misnamed.startError();

    struct Case { const char* label; const FakeCloud& server; juce::File ca; bool trusted; };
    const Case cases[] = {
        { "its own CA",          cloud,    cloud.ca, true },
        { "the system CAs only", cloud,    {},       false },
        { "another CA",          cloud,    other.ca, false },
        { "certificate for another address", misnamed, misnamed.ca, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        emptyCache();
        c.server.clearLog();

        auto settings = c.server.settings();
        settings.caFile = c.ca;
        FwUpdateManager fw (settings);

        EXPECT_EQ (fw.queryVersions (17).isNotEmpty(), c.trusted);
        EXPECT_EQ (fw.downloadBundle ("1.3.0"), c.trusted);
        EXPECT_EQ (fw.downloadReleaseNote ("1.3.0") == "Release note for 1.3.0", c.trusted);
        EXPECT_EQ (cacheFiles().joinIntoString (" "), c.trusted ? "1.3.0.bun" : "");
        // Refused in the handshake: no request reached the server.
        EXPECT_EQ (c.server.requests().size(), c.trusted ? 3 : 0);
    }
}

// A whole update: found in the cloud, uploaded, the device restarts, the registry finds it
// again, and the new firmware is confirmed.
TEST (FwUpdateManager, FullUpdateThroughTheRegistry)
{
    FakeCloud cloud (deviceAddress (7), { "--release", "17=A-1.3.0-B" }); // bundles past 1 MiB
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    const juce::String ip = deviceAddress (150), mac = "00:1A:2B:3C:09:50";
    testsupport::Simulator sim { "ip=" + ip + ",mac=" + mac + ",upgradeid=17,fw=A-1.2.3-B" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.control ("POST", "/firmware", juce::JSON::parse (R"({"silentMs": 1500})"));
    emptyCache();

    Published<DeviceManager> published { deviceManager };
    DeviceManager& registry = *published;

    // Discovery reports the device; the registry creates and initialises it.
    registry.addDiscoveredDevice (ip, mac, 9000, "LS-150");
    registry.queryDevices();
    ASSERT_TRUE (pumpUntil ([&] { auto d = registry.findDeviceByMac (mac);
                                  return d != nullptr && d->getStatus().connectionStatus == ConnectionStatus::online && testsupport::settled (*d); }, 15000));
    const auto l = registry.findDeviceByMac (mac);

    // The check, through the registry's device list (the default source).
    ::setenv ("CORVALI_CLOUD_URL", cloud.base.toRawUTF8(), 1);
    ::setenv ("CORVALI_CLOUD_CA", cloud.ca.getFullPathName().toRawUTF8(), 1);
    FwUpdateManager fw;
    ::unsetenv ("CORVALI_CLOUD_URL");
    ::unsetenv ("CORVALI_CLOUD_CA");

    fw.startTimer (FwUpdateManager::checkDelayOnRequestMs);
    ASSERT_TRUE (pumpUntil ([&] { return l->getStatus().availableUpdate == "A-1.3.0-B"; }, 10000));
    EXPECT_FALSE (fw.isTimerRunning());
    const auto bundle = firmwareFolder.getChildFile ("A-1.3.0-B.bun");
    const auto info = cloud.bundleInfo ("A-1.3.0-B");
    EXPECT_EQ (bundle.getSize(), (juce::int64) info["length"]);
    EXPECT_GT (bundle.getSize(), 1024 * 1024);

    // The user starts the update: upload, then the reboot.
    l->startFirmwareUpdate();
    ASSERT_TRUE (pumpUntil ([&] { return (int) sim.control ("GET", "/device?ip=" + ip)["boots"] == 1; }, 20000));
    const auto device = sim.control ("GET", "/device?ip=" + ip);
    EXPECT_EQ (device["lastUpload"]["sha256"].toString(), info["sha256"].toString());
    EXPECT_EQ ((juce::int64) device["lastUpload"]["length"], bundle.getSize());
    const auto upload = sim.requestLog (ip, "device/uploadFw");
    ASSERT_EQ (upload.size(), 1);
    EXPECT_EQ (upload[0]["headers"]["Expect"], juce::var());
    EXPECT_EQ (upload[0]["headers"]["Content-Type"].toString(), "application/octet-stream");
    ASSERT_TRUE (pumpUntil ([&] { return l->getStatus().connectionStatus == ConnectionStatus::offline; }, 5000));

    // Back after its restart, it is discovered again and re-initialised by the registry.
    ASSERT_TRUE (pumpUntil ([&] { return ! (bool) sim.control ("GET", "/firmware?ip=" + ip)["installing"]; }, 10000));
    registry.addDiscoveredDevice (ip, mac, 9000, "LS-150");
    ASSERT_TRUE (pumpUntil ([&] { return l->getStatus().updateStatus == UpdateState::confirm && testsupport::settled (*l); }, 15000));
    EXPECT_EQ (registry.findDeviceByMac (mac), l);
    EXPECT_EQ (l->getDeviceInfo().fwId, "A-1.3.0-B");

    ASSERT_TRUE (l->confirmFirmwareUpdate());
    EXPECT_FALSE ((bool) sim.state (ip, "device/info")["confirmFwUpdate"]);
    EXPECT_EQ (l->getStatus().updateStatus, UpdateState::none);

    // The next check finds nothing newer to offer.
    runPass (fw);
    EXPECT_EQ (l->getStatus().availableUpdate, "");
}

// A pass against a slow cloud leaves the window responsive: the cloud traffic runs on the
// pass's own thread, the bundle is streamed to the cache, and the results are taken in on
// the message thread.
TEST (FwUpdateManager, SlowCloudKeepsTheMessageThreadFree)
{
    FakeCloud cloud (deviceAddress (201), { "--release", "17=1.3.0", "--bundle-size", "196608", "--slow-ms", "40" });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    testsupport::Simulator sim { "ip=" + deviceAddress (211) + ",upgradeid=17,fw=1.2.3" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const auto devices = onlineLoudspeakers ({ deviceAddress (211) });
    cloud.mode (R"({"bundle": "slow"})");
    emptyCache();

    FwUpdateManager fw (cloud.settings());
    fw.setDeviceSource ([&] { return devices; });

    // What the machine alone costs (a loaded test host delays ticks too); a pass may add no
    // more than 100 ms to that, where a pass on the message thread would add whole seconds.
    double noiseMs = 0;
    {
        StallMeter idle;
        testsupport::pumpMessages (1000);
        noiseMs = idle.longestGapMs();
    }

    StallMeter meter;
    testsupport::pumpMessages (50);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    fw.runCheck();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 100.0 + noiseMs) << "idle: " << noiseMs << " ms";
    EXPECT_TRUE (fw.isChecking());

    ASSERT_TRUE (pumpUntil ([&] { return ! fw.isChecking(); }, 30000));
    const auto passMs = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_GT (passMs, 1000.0); // 48 slow pieces: the cloud really was slow
    EXPECT_LT (meter.longestGapMs(), 100.0 + noiseMs) << "idle: " << noiseMs << " ms";
    EXPECT_EQ (firmwareFolder.getChildFile ("1.3.0.bun").getSize(), (juce::int64) cloud.bundleInfo ("1.3.0")["length"]);
    EXPECT_EQ (cacheFiles().joinIntoString (" "), "1.3.0.bun");
    EXPECT_EQ (devices[0]->getStatus().availableUpdate, "1.3.0");
    EXPECT_EQ (fw.getReleaseNote ("1.3.0"), "Release note for 1.3.0");
}

// Stopping the service (every configuration save restarts the services) or deleting it ends a
// running pass at once: no partial bundle stays behind, nothing is posted into a deleted
// object, and the next start runs a whole pass.
TEST (FwUpdateManager, StoppingAbandonsARunningPass)
{
    FakeCloud cloud (deviceAddress (202), { "--release", "17=1.3.0", "--bundle-size", "1048576", "--slow-ms", "100" });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    testsupport::Simulator sim { "ip=" + deviceAddress (220) + ",upgradeid=17,fw=1.2.3" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const auto devices = onlineLoudspeakers ({ deviceAddress (220) });

    const auto bundleRunning = [&] { return cloud.requests().contains (bundleRequest ("1.3.0")); };

    // Stopped, then started again.
    {
        cloud.mode (R"({"bundle": "slow"})");
        cloud.clearLog();
        emptyCache();
        FwUpdateManager fw (cloud.settings());
        fw.setDeviceSource ([&] { return devices; });

        fw.runCheck();
        ASSERT_TRUE (pumpUntil (bundleRunning, 10000));
        testsupport::pumpMessages (300); // some of the bundle has arrived

        const auto stopping = juce::Time::getMillisecondCounterHiRes();
        fw.stopTimer();
        // Not waiting out the transfer, seconds of slow pieces still to come.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - stopping, 1000.0);
        EXPECT_FALSE (fw.isChecking());

        cloud.mode (R"({"bundle": "normal"})");
        runPass (fw);
        EXPECT_EQ (cacheFiles().joinIntoString (" "), "1.3.0.bun");
        EXPECT_EQ (firmwareFolder.getChildFile ("1.3.0.bun").getSize(), (juce::int64) cloud.bundleInfo ("1.3.0")["length"]);
        EXPECT_EQ (devices[0]->getStatus().availableUpdate, "1.3.0");
        devices[0]->setAvailableUpdate ({}, {}, {});
    }

    // Deleted while running: the destructor waits only for the cancelled transfer to end.
    {
        cloud.mode (R"({"bundle": "slow"})");
        cloud.clearLog();
        emptyCache();
        auto fw = std::make_unique<FwUpdateManager> (cloud.settings());
        fw->setDeviceSource ([&] { return devices; });

        fw->runCheck();
        ASSERT_TRUE (pumpUntil (bundleRunning, 10000));
        testsupport::pumpMessages (300);

        const auto deleting = juce::Time::getMillisecondCounterHiRes();
        fw.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - deleting, 2500.0);

        testsupport::flushMessages(); // whatever the pass posted runs now, against nothing
        EXPECT_EQ (cacheFiles().joinIntoString (" "), "");
        EXPECT_EQ (devices[0]->getStatus().availableUpdate, "");
    }
}

// A redirect of a cloud request is followed only to HTTPS: a redirect to plain HTTP fails the
// request before anything is sent there.
TEST (FwUpdateManager, RedirectsStayOnHttps)
{
    FakeCloud cloud (deviceAddress (203), { "--release", "17=1.3.0", "--bundle-size", "4096" });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();

    struct Case { const char* redirect; bool answered; const char* schemes; };
    const Case cases[] = {
        { "none",  true,  "https" },
        { "https", true,  "https https" },
        { "http",  false, "https" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.redirect);
        emptyCache();
        cloud.mode (juce::String (R"({"redirect": ")") + c.redirect + "\"}");
        cloud.clearLog();

        FwUpdateManager fw (cloud.settings());
        EXPECT_EQ (fw.queryVersions (17) == R"({"fwId": ["1.3.0"]})", c.answered);

        juce::StringArray schemes;
        const auto log = cloud.log();
        for (auto& e : *log.getArray())
            schemes.add (e["scheme"].toString());
        EXPECT_EQ (schemes.joinIntoString (" "), c.schemes);

        EXPECT_EQ (fw.downloadBundle ("1.3.0"), c.answered);
        EXPECT_EQ (cacheFiles().joinIntoString (" "), c.answered ? "1.3.0.bun" : "");
    }

    cloud.mode (R"({"redirect": "none"})");
}

// A folder where a bundle belongs is reported once and never fetched; text from the cloud
// reaches the log one line per answer, with nothing that could break or forge a line.
TEST (FwUpdateManager, CacheFolderAndCloudTextInTheLog)
{
    FakeCloud cloud (deviceAddress (204), { "--bundle-size", "4096" });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    testsupport::Simulator sim { "ip=" + deviceAddress (230) + ",upgradeid=17,fw=1.2.3" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const auto devices = onlineLoudspeakers ({ deviceAddress (230) });

    juce::StringArray versions { "1.3.0", "1.4.0\nexception occurred in: forged at line 1" };
    for (int i = 0; i < 500; ++i)
        versions.add ("../" + juce::String (i));
    cloud.release ("17", versions);
    emptyCache();
    firmwareFolder.getChildFile ("1.3.0.bun").createDirectory();

    LogCapture log;
    FwUpdateManager fw (cloud.settings());
    fw.setDeviceSource ([&] { return devices; });
    runPass (fw);
    runPass (fw);

    EXPECT_FALSE (cloud.requests().contains (bundleRequest ("1.3.0")));
    EXPECT_EQ (log.linesContaining ("is a folder").size(), 1);
    EXPECT_EQ (devices[0]->getStatus().availableUpdate, "");

    const auto ignored = log.linesContaining ("Ignored");
    ASSERT_EQ (ignored.size(), 2); // one per answer, not one per entry
    EXPECT_TRUE (ignored[0].startsWith ("Ignored 501 firmware version(s) for upgrade id 17")) << ignored[0];
    EXPECT_TRUE (ignored[0].contains ("1.4.0?exception occurred")) << ignored[0];
    EXPECT_TRUE (log.linesContaining ("forged at line").size() == 2);
    for (auto& line : log.lines())
        EXPECT_FALSE (line.containsAnyOf ("\r\n")) << line;
}

// The cloud's answers are text only when they are UTF-8: a release note or versions list of
// other bytes counts as none, and an error answer reaches the log one character per byte.
TEST (FwUpdateManager, CloudTextIsTakenOnlyAsUtf8)
{
    FakeCloud cloud (deviceAddress (205), { "--bundle-size", "4096" });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    testsupport::Simulator sim { "ip=" + deviceAddress (231) + ",upgradeid=17,fw=1.2.3" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const auto devices = onlineLoudspeakers ({ deviceAddress (231) });
    cloud.release ("17", { "1.3.0" });
    emptyCache();

    // The fake cloud turns \udc80-\udcff into the raw bytes 0x80-0xff.
    const auto answer = [&] (const char* route, int status, const char* bodyJson)
    {
        cloud.call ("POST", "/firmware/answer", juce::String ("{\"route\": \"") + route + "\", \"status\": "
                                                    + juce::String (status) + ", \"body\": " + bodyJson + "}");
    };

    struct Case
    {
        const char* what;
        const char* route;
        int status;
        const char* body;           // JSON text of the answer's body
        const char* offered;        // the loudspeaker's available update
        juce::String note;          // its release note
        juce::String logged;        // the log line of the cloud's text, if any
    };

    const Case cases[] = {
        { "UTF-8 note", "releasenote.php", 200, R"("Caf\u00e9 mode \ud83d\udd0a")", "1.3.0",
          juce::String::fromUTF8 ("Caf\xc3\xa9 mode \xf0\x9f\x94\x8a"), {} },
        { "note cut inside a character", "releasenote.php", 200, R"("Release notes\udcf0")", "1.3.0", {}, {} },
        { "note with an overlong form", "releasenote.php", 200, R"("a\udcc0\udcafb")", "1.3.0", {}, {} },
        { "versions followed by a stray byte", "fwversions.php", 200, R"("{\"fwId\": [\"1.3.0\"]}\udcf0")", "", {}, {} },
        { "error answer in UTF-8", "fwversions.php", 503, R"("Wartung l\u00e4uft")", "", {},
          juce::String::fromUTF8 ("The cloud answered: Wartung l\xc3\xa4uft") },
        { "error answer in other bytes", "fwversions.php", 503, R"("Wartung l\udce4uft\udcf0")", "", {},
          juce::String::fromUTF8 ("The cloud answered: Wartung l\xc3\xa4uft\xc3\xb0") },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        answer (c.route, c.status, c.body);
        devices[0]->setAvailableUpdate ({}, {}, {});

        LogCapture log;
        FwUpdateManager fw (cloud.settings());
        fw.setDeviceSource ([&] { return devices; });
        runPass (fw);

        const auto status = devices[0]->getStatus();
        EXPECT_EQ (status.availableUpdate, c.offered);
        EXPECT_EQ (status.releaseNote, c.note);
        if (c.logged.isNotEmpty())
        {
            EXPECT_TRUE (log.lines().contains (c.logged)) << log.lines().joinIntoString ("\n");
        }

        cloud.call ("POST", "/firmware/answer", juce::String ("{\"route\": \"") + c.route + "\"}");
    }

    // Without a scripted answer the cloud's own note comes through again.
    devices[0]->setAvailableUpdate ({}, {}, {});
    FwUpdateManager fw (cloud.settings());
    fw.setDeviceSource ([&] { return devices; });
    runPass (fw);
    EXPECT_EQ (devices[0]->getStatus().releaseNote, "Release note for 1.3.0");
}

// The direct install: the cached bundle uploaded, and the device restarted only when it took
// the bundle.
TEST (FwUpdateManager, UpdateLoudspeakerRestartsOnlyADeviceThatTookTheBundle)
{
    struct Case
    {
        const char* what;
        bool offered;        // an update with its cached bundle is offered
        int uploadStatus;    // the device's answer to the upload (200: accepted)
        int calls;           // times updateLoudspeaker is called
        int uploads, boots;  // what the device receives in all
        bool lastResult;
    };

    const Case cases[] = {
        { "accepted",                     true,  200, 1, 1, 1, true },
        { "nothing offered",              false, 200, 1, 0, 0, false },
        { "refused until abandoned",      true,  500, Loudspeaker::maxUploadAttempts, Loudspeaker::maxUploadAttempts, 0, false },
    };

    juce::StringArray ips;
    for (int i = 0; i < (int) std::size (cases); ++i)
        ips.add ("ip=" + testsupport::deviceAddress (10 + i) + ",fw=1.0.0");
    testsupport::Simulator sim (ips);
    ASSERT_TRUE (sim.ready()) << sim.startError();

    // A bundle in the cache, as a firmware pass leaves it.
    const auto bundle = FwUpdateManager::bundleFile ("2.0.0");
    ASSERT_TRUE (bundle.getParentDirectory().createDirectory());
    const juce::String image ("CORVALI-FW 2.0.0\nimage bytes");
    ASSERT_TRUE (bundle.replaceWithData (image.toRawUTF8(), image.getNumBytesAsUTF8()));

    FwUpdateManager service;

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        const auto ip = testsupport::deviceAddress (10 + i);

        auto device = std::make_shared<Loudspeaker> (ip, "02:00:7f:02:00:" + juce::String (10 + i), "loudspeaker");
        device->initialize (ip);
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return testsupport::settled (*device); }, 15000));
        device->stopTimer (0); // no write-back job of its own from here: the service does the work
        device->stopTimer (2);
        ASSERT_EQ (device->getStatus().connectionStatus, ConnectionStatus::online);

        if (c.offered)
            device->setAvailableUpdate ("2.0.0", bundle.getFullPathName(), "note");
        if (c.uploadStatus != 200)
            sim.setFault (ip, "status", { { "path", "device/uploadFw" }, { "status", c.uploadStatus } });
        sim.clearLog (ip);

        bool result = false;
        for (int call = 0; call < c.calls; ++call)
            result = service.updateLoudspeaker (device, juce::File());

        EXPECT_EQ (result, c.lastResult);
        EXPECT_EQ (testsupport::requestCount (sim, ip, "device/uploadFw", "PUT"), c.uploads);
        EXPECT_EQ (testsupport::requestCount (sim, ip, "device/boot", "PUT"), c.boots);

        if (c.uploads > 0)
        {
            EXPECT_EQ ((int) testsupport::lastRequest (sim, ip, "device/uploadFw", "PUT")["bodyLength"],
                       (int) image.getNumBytesAsUTF8());
        }

        EXPECT_EQ (device->getStatus().connectionStatus, c.boots > 0 ? ConnectionStatus::offline : ConnectionStatus::online);
    }
}
