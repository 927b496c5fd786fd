// Firmware upload and reboot of the loudspeaker against simulated devices: what the device
// receives, what the event and network logs say, the bounded retries, and the way back
// through the reboot to the confirmation.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/loudspeaker.h"
#include "support/devicestatesprint.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <regex>

using testsupport::deviceAddress;

using testsupport::pumpUntil;

namespace
{
    // The text of an event-log entry without its time stamp ("8 Feb 2021 9:05:03 ").
    juce::String eventText (const juce::String& entry)
    {
        static const std::regex stamp (R"(^\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2} )");
        std::smatch m;
        const auto s = entry.toStdString();
        return std::regex_search (s, m, stamp) ? juce::String (s.substr ((size_t) m.length())) : "<no stamp> " + entry;
    }

    // Newest first, as the loudspeaker keeps them.
    juce::StringArray events (const Loudspeaker& l)
    {
        juce::StringArray texts;
        for (auto& e : l.getEventLog())
            texts.add (eventText (e));
        return texts;
    }

    juce::String sha256 (const juce::File& file)
    {
        juce::ChildProcess p;
        if (! p.start (juce::StringArray { "sha256sum", file.getFullPathName() }))
            return {};
        return p.readAllProcessOutput().upToFirstOccurrenceOf (" ", false, false).trim();
    }

    // A bundle the simulated device recognises: its first line names the version it installs.
    juce::File makeBundle (const juce::String& version, int size)
    {
        // Printable filler keeps the device's request log readable as JSON.
        const juce::String head = "CORVALI-FW " + version + "\n";
        juce::MemoryBlock data ((size_t) juce::jmax (size, (int) head.getNumBytesAsUTF8()));
        auto* bytes = static_cast<char*> (data.getData());
        juce::Random random (42);
        for (int i = 0; i < (int) data.getSize(); ++i)
            bytes[i] = "0123456789abcdef"[random.nextInt (16)];
        data.copyFrom (head.toRawUTF8(), 0, head.getNumBytesAsUTF8());

        const auto file = firmwareFolder.getChildFile (version + ".bun");
        EXPECT_TRUE (firmwareFolder.createDirectory().wasOk());
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        return file;
    }

    juce::File networkLogOf (const juce::String& macDigits)
    {
        auto files = logFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, macDigits + "_network*.log");
        return files.isEmpty() ? juce::File() : files.getFirst();
    }

    // A loudspeaker whose first full refresh against its simulated device has finished.
    std::unique_ptr<Loudspeaker> onlineLoudspeaker (const juce::String& ip, const juce::String& mac)
    {
        auto l = std::make_unique<Loudspeaker> (ip, mac, "loudspeaker");
        l->initialize (ip);
        EXPECT_TRUE (pumpUntil ([&] { return l->getStatus().connectionStatus == ConnectionStatus::online && testsupport::settled (*l); }, 10000));
        return l;
    }
}

// The update offer: logged once per version; the bundle and the note follow every call.
TEST (LoudspeakerFirmware, AvailableUpdateIsAnnouncedOncePerVersion)
{
    Loudspeaker l (deviceAddress (1), "00:1A:2B:3C:09:01", "loudspeaker");
    testsupport::ChangeCounter changes (l.stateChanges());

    struct Step { const char* version; const char* file; const char* note; int newEvents; };
    const Step steps[] = {
        { "1.3.0", "/c/1.3.0.bun", "first",  1 },
        { "1.3.0", "/c/1.3.0.bun", "second", 0 },
        { "1.4.0", "/c/1.4.0.bun", "third",  1 },
    };

    for (auto& s : steps)
    {
        SCOPED_TRACE (s.note);
        const auto before = l.getEventLog().size();
        EXPECT_TRUE (l.setAvailableUpdate (s.version, s.file, s.note));

        const auto status = l.getStatus();
        EXPECT_EQ (status.availableUpdate, s.version);
        EXPECT_EQ (status.updateFile, s.file);
        EXPECT_EQ (status.releaseNote, s.note);
        EXPECT_EQ (l.getEventLog().size() - before, s.newEvents);
        if (s.newEvents > 0)
        {
            EXPECT_EQ (events (l)[0], "Update " + juce::String (s.version) + " available");
        }
    }

    EXPECT_EQ (l.getStatusText(), "Offline");
    EXPECT_TRUE (pumpUntil ([&] { return changes.count() > 0; }, 2000));
}

// Each way an upload can end, called as the write-back job calls it: what the device saw, what
// the loudspeaker reports, and that retries stop.
TEST (LoudspeakerFirmware, UploadOutcomes)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:09:02" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (2);
    const auto bundle = makeBundle ("1.4.0", 1536 * 1024); // past the size where curl would ask to continue
    // A device that was sent an image restarts into it without a silent spell.
    sim.control ("POST", "/firmware", juce::JSON::parse (R"({"ip": ")" + ip + R"(", "silentMs": 0})"));

    auto l = onlineLoudspeaker (ip, "00:1A:2B:3C:09:02");
    ASSERT_EQ (l->getStatus().connectionStatus, ConnectionStatus::online);
    const auto url = "http://" + ip + ":9000/api/v1/device/uploadFw";
    const auto networkLog = networkLogOf ("001A2B3C0902");
    ASSERT_TRUE (networkLog.existsAsFile());

    struct Case
    {
        const char* label;
        const char* fault;              // device fault on device/uploadFw ("" none, "refuse": device-wide)
        int faultCount;                 // 0: until cleared
        bool bundlePresent;
        std::vector<bool> results;      // what each successive uploadFirmware() returns
        int uploadsSeen;                // requests the device received
        const char* lastEvent;          // newest event after the last call
        UpdateState updateStatus;       // after the last call
        bool bootMarked;
        const char* networkLine;        // written by every attempt that reached the device, or not
    };

    const Case cases[] = {
        { "accepted", "", 0, true, { true }, 1, "Firmware upload completed!", UpdateState::none, true, " PUT " },
        { "refused once, then accepted", "status", 1, true, { false, true }, 2, "Firmware upload completed!", UpdateState::none, true, " PUT " },
        { "refused every time", "status", 0, true, { false, false, true }, 3,
          "Error: Firmware update abandoned after 3 failed uploads", UpdateState::none, false, " PUT " },
        { "no connection", "refuse", 0, true, { false, false, true }, 0,
          "Error: Firmware update abandoned after 3 failed uploads", UpdateState::none, false, " Failed in PUT " },
        { "bundle missing", "", 0, false, { true }, 0,
          "Error: Firmware update failed: the firmware bundle is not available", UpdateState::none, false, nullptr },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        sim.clearFaults (ip);
        sim.clearLog (ip);
        l->setAvailableUpdate (juce::String ("1.4.") + juce::String ((int) (&c - cases) + 1),
                               c.bundlePresent ? bundle.getFullPathName() : firmwareFolder.getChildFile ("none.bun").getFullPathName(),
                               "note");

        if (juce::String (c.fault) == "refuse")
            sim.setFault (ip, "refuse");
        else if (juce::String (c.fault) == "status")
            sim.setFault (ip, "status", c.faultCount > 0 ? juce::NamedValueSet { { "path", "device/uploadFw" }, { "status", 500 }, { "count", c.faultCount } }
                                                         : juce::NamedValueSet { { "path", "device/uploadFw" }, { "status", 500 } });

        const auto logBefore = networkLog.loadFileAsString().length();

        for (size_t i = 0; i < c.results.size(); ++i)
        {
            EXPECT_EQ (l->uploadFirmware(), c.results[i]) << "attempt " << i + 1;
            if (i + 1 < c.results.size())
            {
                EXPECT_EQ (l->getStatus().updateStatus, UpdateState::updating);
            }
        }

        sim.clearFaults (ip);
        const auto uploads = sim.requestLog (ip, "device/uploadFw");
        ASSERT_EQ (uploads.size(), c.uploadsSeen);

        const auto status = l->getStatus();
        EXPECT_EQ (events (*l)[0], c.lastEvent);
        EXPECT_EQ (status.updateStatus, c.updateStatus);
        EXPECT_EQ (status.powerState == PowerState::boot, c.bootMarked);
        EXPECT_EQ (status.availableUpdate.isEmpty(), c.bootMarked);

        // Every attempt began with the notice, and every failure was reported.
        const auto log = events (*l);
        EXPECT_EQ (log.indexOf ("Starting firmware update") >= 0, true);
        if (juce::String (c.label) == "refused every time")
        {
            EXPECT_EQ (log[1], "Error: Firmware upload failed, status code 500");
        }
        if (juce::String (c.label) == "no connection")
        {
            EXPECT_EQ (log[1], "Error: Firmware upload failed!");
            EXPECT_EQ (log[2], "Firmware upload failed!");
            EXPECT_EQ (status.errorSeverity, Severity::error);
        }

        const auto newLines = networkLog.loadFileAsString().substring (logBefore);
        if (c.networkLine != nullptr)
        {
            EXPECT_EQ (juce::StringArray::fromLines (newLines.trim()).size(), (int) c.results.size()) << newLines;
            EXPECT_TRUE (newLines.contains (juce::String (c.networkLine) + url)) << newLines;
        }
        else
        {
            EXPECT_TRUE (newLines.isEmpty()) << newLines;
        }

        // The device received the bundle exactly as cached, in plain headers.
        if (c.uploadsSeen > 0 && c.bootMarked)
        {
            const auto device = sim.control ("GET", "/device?ip=" + ip);
            EXPECT_EQ ((juce::int64) device["lastUpload"]["length"], bundle.getSize());
            EXPECT_EQ (device["lastUpload"]["sha256"].toString(), sha256 (bundle));

            const auto headers = uploads[uploads.size() - 1]["headers"];
            EXPECT_EQ (headers["Content-Type"].toString(), "application/octet-stream");
            EXPECT_EQ (headers["Authorization"].toString(), "Basic " + juce::Base64::toBase64 ("admin:quilt"));
            EXPECT_EQ (headers["Connection"].toString(), "close");
            EXPECT_EQ (headers["Content-Length"].toString(), juce::String (bundle.getSize()));
            if (auto* names = headers.getDynamicObject())
                for (auto& h : names->getProperties())
                {
                    EXPECT_FALSE (h.name.toString().equalsIgnoreCase ("Expect")) << h.value.toString();
                    EXPECT_FALSE (h.name.toString().equalsIgnoreCase ("Transfer-Encoding"));
                }
        }

        // A device that took the bundle is asked to restart by the next job (timers only run
        // while the test pumps messages, so no job has sent it yet); then back to where the next
        // case starts, the device running and online.
        ASSERT_TRUE (testsupport::sendWhatIsMarked ({ l.get() }));
        const auto restarts = testsupport::putBodies (sim, ip, "device/pwr");
        ASSERT_EQ (restarts.size(), c.bootMarked ? 1 : 0);
        if (c.bootMarked)
        {
            EXPECT_EQ (restarts[0]["state"].toString(), "BOOT");
        }
        ASSERT_TRUE (pumpUntil ([&] { return ! (bool) sim.control ("GET", "/firmware?ip=" + ip)["installing"]; }, 10000));
        l->initialize (ip);
        ASSERT_TRUE (pumpUntil ([&] { return l->getStatus().connectionStatus == ConnectionStatus::online && testsupport::settled (*l); }, 10000));
    }
}

// Through the write-back job: upload, "BOOT" sent by the next job, the device restarting with
// the new version, and the confirmation once the loudspeaker is initialised again.
TEST (LoudspeakerFirmware, JobUploadsRebootsAndConfirms)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (3) + ",mac=00:1A:2B:3C:09:03,fw=1.2.3" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (3);
    sim.control ("POST", "/firmware", juce::JSON::parse (R"({"ip": ")" + deviceAddress (3) + R"(", "silentMs": 2500})"));
    const auto bundle = makeBundle ("1.5.0", 256 * 1024);

    auto l = onlineLoudspeaker (ip, "00:1A:2B:3C:09:03");
    l->setAvailableUpdate ("1.5.0", bundle.getFullPathName(), "note");
    EXPECT_EQ (l->getStatusText(), "Update available");

    l->startFirmwareUpdate();
    ASSERT_TRUE (pumpUntil ([&] { return l->getStatus().connectionStatus == ConnectionStatus::offline && testsupport::settled (*l); }, 10000));

    // Upload, then the power state "BOOT" with the next job.
    juce::StringArray puts;
    const auto log = sim.requestLog (ip);
    for (auto& e : *log.getArray())
        if (e["method"] == "PUT" && e["endpoint"] != "events/setup")
            puts.add (e["endpoint"].toString() + (e["endpoint"] == "device/pwr" ? " " + juce::JSON::parse (e["body"].toString())["state"].toString() : ""));
    EXPECT_EQ (puts.joinIntoString (", "), "device/uploadFw, device/pwr BOOT");
    EXPECT_EQ ((int) sim.control ("GET", "/device?ip=" + ip)["boots"], 1);

    // Rediscovered while it is still restarting: the refresh fails and it stays offline.
    l->initialize (ip);
    ASSERT_TRUE (pumpUntil ([&] { return l->getStatus().connectionStatus == ConnectionStatus::offline && testsupport::settled (*l); }, 5000));

    // Once it answers again, the next initialisation finds the new firmware awaiting confirmation.
    ASSERT_TRUE (pumpUntil ([&] { return ! (bool) sim.control ("GET", "/firmware?ip=" + ip)["installing"]; }, 10000));
    l->initialize (ip);
    ASSERT_TRUE (pumpUntil ([&] { return l->getStatus().updateStatus == UpdateState::confirm && testsupport::settled (*l); }, 10000));
    EXPECT_EQ (l->getDeviceInfo().fwId, "1.5.0");
    EXPECT_EQ (l->getStatusText(), "Confirm update");
    EXPECT_TRUE (events (*l).contains ("Update ready, needs confirming"));

    ASSERT_TRUE (l->confirmFirmwareUpdate());
    EXPECT_FALSE ((bool) sim.state (ip, "device/info")["confirmFwUpdate"]);
    const auto status = l->getStatus();
    EXPECT_EQ (status.updateStatus, UpdateState::none);
    EXPECT_EQ (status.availableUpdate, "");
    EXPECT_NE (l->getStatusText(), "Confirm update");
    EXPECT_NE (l->getStatusText(), "Update available");

    // The bundle went out once: nothing is left to upload.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ l.get() }));
    EXPECT_EQ (sim.requestLog (ip, "device/uploadFw").size(), 1);
}

TEST (LoudspeakerFirmware, RebootDevice)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (4) + ",mac=00:1A:2B:3C:09:04" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (4);

    auto l = onlineLoudspeaker (ip, "00:1A:2B:3C:09:04");
    sim.clearLog (ip);

    ASSERT_TRUE (l->rebootDevice());
    EXPECT_EQ (events (*l).joinIntoString ("|"), "Connection status: Offline|Device booting...|: ");
    EXPECT_EQ (l->getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ ((int) sim.control ("GET", "/device?ip=" + ip)["boots"], 1);
    EXPECT_EQ (juce::JSON::parse (sim.requestLog (ip, "device/boot")[0]["body"].toString())["boot"], juce::var (true));

    // Not online: refused without a request, and the click that asked for it hears so.
    sim.clearLog (ip);
    EXPECT_FALSE (l->rebootDevice());
    EXPECT_EQ (sim.requestLog (ip).size(), 0);
    EXPECT_EQ (events (*l)[0], "Error: Booting device failed!");

    // A device that does not take it: the request layer's report, then the reboot's own.
    l->setConnectionStatus (ConnectionStatus::online);
    sim.setFault (ip, "status", { { "path", "device/boot" }, { "status", 400 } });
    EXPECT_FALSE (l->rebootDevice());
    EXPECT_EQ (events (*l)[0], "Error: Booting device failed!");
    EXPECT_EQ (events (*l)[1], "Error: Bad request: http://" + ip + ":9000/api/v1/device/boot");
    EXPECT_EQ (l->getStatus().connectionStatus, ConnectionStatus::online);
}

TEST (LoudspeakerFirmware, ANewUpdateGetsAllItsUploadAttempts)
{
    const juce::String ip = deviceAddress (20);
    testsupport::Simulator sim { "ip=" + deviceAddress (20) + ",mac=00:1A:2B:3C:26:20" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.setFault (ip, "status", { { "path", "device/uploadFw" }, { "status", 500 } });

    const auto bundle = testsupport::testHome().getChildFile ("bundle.bun");
    ASSERT_TRUE (bundle.replaceWithText ("CORVALI-FW 1.5.0\n0123456789"));

    auto l = testsupport::quietOnlineLoudspeaker (ip, "00:1A:2B:3C:26:20");

    // The first update fails twice, one attempt short of being abandoned ...
    l->setAvailableUpdate ("1.5.0", bundle.getFullPathName(), "note");
    l->startFirmwareUpdate();
    for (int i = 0; i < Loudspeaker::maxUploadAttempts - 1; ++i)
        EXPECT_FALSE (l->uploadFirmware());

    // ... and then the user starts it again: it has its attempts afresh.
    l->startFirmwareUpdate();
    for (int i = 0; i < Loudspeaker::maxUploadAttempts - 1; ++i)
    {
        EXPECT_FALSE (l->uploadFirmware()) << "attempt " << i + 1 << " of the new update";
        EXPECT_EQ (l->getStatus().updateStatus, UpdateState::updating);
    }

    EXPECT_TRUE (l->uploadFirmware());
    EXPECT_EQ (l->getStatus().updateStatus, UpdateState::none);
    EXPECT_TRUE (l->getEventLog()[0].endsWith ("Error: Firmware update abandoned after 3 failed uploads"));
    EXPECT_EQ (testsupport::requestCount (sim, ip, "device/uploadFw", "PUT"), 2 * Loudspeaker::maxUploadAttempts - 1);
}
