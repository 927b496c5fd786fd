// The loudspeaker's record: defaults, the event log and its severities, status texts, file
// names from the MAC, and copies under concurrent setters.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "support/fakehttpclient.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <thread>

using testsupport::deviceAddress;
using testsupport::FakeHttpClient;
using testsupport::isEntry;

namespace
{
    // A well-formed MAC, shared by the tests below.
    const juce::String mac = "00:1A:2B:3C:4D:5E";
}

//==================================================================================================
TEST (Loudspeaker, SeverityAndEventLogRules)
{
    Loudspeaker l (deviceAddress (1), mac, "loudspeaker");

    // A new loudspeaker: its settings, silent meters and the configured credentials, offline
    // with one entry saying so (the work its first job does: LoudspeakerJob). The rules below
    // start from here.
    const auto settings = l.getSettings();
    EXPECT_EQ (settings.name, "Not set");
    EXPECT_EQ (settings.zoneName, "unknown");
    EXPECT_EQ (settings.zoneId, -1);
    EXPECT_EQ (settings.mac, mac);
    EXPECT_EQ (settings.ip, deviceAddress (1));
    EXPECT_EQ (settings.type, "loudspeaker");

    const auto meters = l.getMeterValues();
    // Every meter of a new loudspeaker starts at -199.
    for (auto levelValue : { meters.inLevel, meters.twLevel, meters.mdLevel, meters.bsLevel, meters.meanLevel, meters.lfeLevel })
        EXPECT_EQ (levelValue, -199.0f);

    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (l.getStatusText(), "Offline");

    const auto entries = l.getEventLog();
    ASSERT_EQ (entries.size(), 1);
    EXPECT_TRUE (isEntry (entries[0], "Connection status: Offline")) << entries[0];

    const auto credentials = l.getCredentials();
    EXPECT_EQ (credentials.user, "admin");
    EXPECT_EQ (credentials.password, "quilt");
    EXPECT_EQ (credentials.encoded, "YWDwjZ09gTNsiDP=");

    // No Dante identity is known until one is found.
    EXPECT_TRUE (l.getDanteIdentity().fname.isEmpty() && l.getDanteIdentity().deviceHandle == nullptr);

    l.addError (Severity::error, "first");
    l.addError (Severity::warning, "second");
    // The warning is still logged as the newest entry, but the record keeps the higher error
    // severity.
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::error) << "a warning never lowers an error";
    EXPECT_TRUE (isEntry (l.getEventLog()[0], "Warning: second"));
    // Offline outranks any error in the status text.
    EXPECT_EQ (l.getStatusText(), "Offline");

    l.addError (Severity::none, "Cleared");
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::none);
    // A Severity::none entry clears the severity and empties the log: the offline entry and both
    // earlier entries are gone, leaving one.
    ASSERT_EQ (l.getEventLog().size(), 1);
    // A none entry has no severity word before its colon.
    EXPECT_TRUE (isEntry (l.getEventLog()[0], ": Cleared"));

    l.addError (Severity::warning, "w");
    l.addError (Severity::unauthorized, "u");
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::unauthorized) << "anything but an error is replaced";

    // At most 101 entries, newest first.
    for (int i = 0; i < 150; ++i)
        l.addError (Severity::warning, "entry " + juce::String (i));

    const auto log = l.getEventLog();
    // 150 warnings leave only the newest 101, that is entries 149 down to 49.
    ASSERT_EQ (log.size(), 101);
    EXPECT_TRUE (isEntry (log[0], "Warning: entry 149"));
    EXPECT_TRUE (isEntry (log[100], "Warning: entry 49"));

    // The display text cuts each entry at 100 characters and ends each with a line break.
    l.addError (Severity::none, juce::String::repeatedString ("x", 150));
    const auto text = l.getEventLogText();
    EXPECT_TRUE (text.endsWith ("\n"));
    // The none entry emptied the log, so the whole text is this one entry, cut from 150 characters
    // to 100.
    EXPECT_EQ (text.trimEnd().length(), 100);
}

TEST (Loudspeaker, StatusAndInputModeTexts)
{
    struct Case { ConnectionStatus connection; PowerState power; UpdateState update; const char* available; Severity severity; const char* expected; };
    using C = ConnectionStatus;
    using P = PowerState;
    using U = UpdateState;
    using S = Severity;
    // The rows show the priority. Offline wins over everything. An unauthorized connection, or an
    // unauthorized severity while initialising, shows Unauthorized. Sleep and standby come next.
    // Then update states apply in the order confirm, updating, available. A warning comes after
    // them, then Online.
    const Case cases[] = {
        { C::offline,      P::issSleep, U::confirm,  "1.2.3", S::error,   "Offline" },
        { C::online,       P::issSleep, U::none,     "1.2.3", S::none,    "Sleep" },
        { C::online,       P::sleep,    U::none,     "",      S::none,    "Sleep" },
        { C::online,       P::standby,  U::updating, "",      S::none,    "Standby" },
        { C::online,       P::active,   U::confirm,  "1.2.3", S::error,   "Confirm update" },
        { C::online,       P::active,   U::updating, "1.2.3", S::none,    "Updating" },
        { C::online,       P::active,   U::none,     "1.2.3", S::error,   "Update available" },
        { C::online,       P::active,   U::none,     "",      S::warning, "Warning" },
        { C::online,       P::active,   U::none,     "",      S::none,    "Online" },
        { C::unauthorized, P::none,     U::none,     "",      S::none,    "Unauthorized" },
        { C::initializing, P::none,     U::none,     "",      S::none,    "unknown status..." },
        { C::online,       P::other,    U::none,     "",      S::configurationError, "ConfigurationError" },
        { C::offline,      P::boot,     U::none,     "",      S::unauthorized,       "Offline" },
        { C::initializing, P::boot,     U::none,     "",      S::unauthorized,       "Unauthorized" },
        { C::none,         P::none,     U::none,     "",      S::none,    "unknown status..." },
    };

    // The states as they come about: the device reports a pending confirmation, an upload
    // under way (the device holds back its answer) is updating, initialising clears the update
    // state; the user's power choice, the firmware service's offer and the reported errors.
    // Only the device's replies matter here: an installed client gives them, and holds the
    // upload's answer back until the row has been read.
    const auto ip = deviceAddress (2);
    auto device = std::make_shared<FakeHttpClient>();
    testsupport::InstalledClient installed (device);
    juce::WaitableEvent uploadAnswers;
    // The upload's answer blocks until uploadAnswers is signalled, so the record stays in the
    // updating state while its row is checked.
    device->answer ("PUT", "device/uploadFw", [&uploadAnswers] (const HttpClient::Request&)
    {
        uploadAnswers.wait();
        return FakeHttpClient::status (200);
    });
    const auto bundle = testsupport::testHome().getChildFile ("status-1.2.3.bun");
    // A bundle whose text carries the version 1.2.3 offered by the rows.
    ASSERT_TRUE (bundle.replaceWithText ("CORVALI-FW 1.2.3\nfiller"));
    auto quiet = testsupport::quietOnlineLoudspeaker (ip, mac);
    auto& l = *quiet;

    for (auto& c : cases)
    {
        SCOPED_TRACE ("row " + juce::String ((int) (&c - cases)) + ": " + c.expected);
        // Each row starts online, so the device-driven steps below are taken.
        l.setConnectionStatus (C::online);
        std::thread upload;

        if (c.update == U::updating)
        {
            ASSERT_TRUE (l.setAvailableUpdate (c.available, bundle.getFullPathName(), ""));
            const auto uploads = device->count ("PUT", "device/uploadFw");
            upload = std::thread ([&] { l.uploadFirmware(); });
            // Waits up to 10 seconds until the upload's PUT has reached the device, so the upload
            // is in flight before the row's state is set.
            ASSERT_TRUE (testsupport::pumpUntil ([&] { return device->count ("PUT", "device/uploadFw") > uploads; }, 10000));
        }
        else
        {
            if (c.update == U::confirm)
            {
                device->answer ("GET", "device/info", FakeHttpClient::json (testsupport::object ({ { "confirmFwUpdate", true } })));
                // A device/info reply with confirmFwUpdate true puts the update state at confirm.
                ASSERT_TRUE (l.readDeviceInfo());
            }
            else
            {
                // Initialising clears the update state to none.
                l.initialize (ip);
            }
        }

        ASSERT_TRUE (l.setPowerState (c.power));
        ASSERT_TRUE (l.setAvailableUpdate (c.available, bundle.getFullPathName(), ""));
        // A none entry clears any severity left from the previous row before the row's own
        // severity is added.
        l.addError (S::none, {});
        if (c.severity != S::none)
            l.addError (c.severity, "row");
        l.setConnectionStatus (c.connection);

        const auto s = l.getStatus();
        // The state must match the row before its text is judged, so a failing row shows which
        // input went wrong.
        ASSERT_EQ (s.updateStatus, c.update);
        ASSERT_EQ (s.powerState, c.power);
        ASSERT_EQ (s.errorSeverity, c.severity);
        EXPECT_EQ (l.getStatusText(), c.expected);

        if (upload.joinable())
        {
            EXPECT_EQ (l.getStatus().updateStatus, U::updating) << "the upload ended while the text was read";
            // Releases the held upload answer and waits for the upload to end before the next row.
            uploadAnswers.signal();
            upload.join();
        }
        // Later rows that read device info must not see a pending confirmation.
        device->answer ("GET", "device/info", FakeHttpClient::json (testsupport::object ({ { "confirmFwUpdate", false } })));
    }

    // Each pair is a mode and its display text: DIGITAL is shown as AoIP, while AOIP and AUTO are
    // shown as given.
    const std::pair<const char*, const char*> modes[] = {
        { "DIGITAL", "AoIP" }, { "AOIP", "AOIP" }, { "AUTO", "AUTO" }, { "NO_INPUT", "No input" },
        { "MIX", "Mix" }, { "ANALOG", "Analog" }, { "", "" },
    };

    for (auto& [mode, text] : modes)
    {
        ASSERT_TRUE (l.setInputs (mode, true));
        EXPECT_EQ (l.getInputModeText(), text);
    }
    bundle.deleteFile();
}

TEST (Loudspeaker, FileNamesKeepOnlyTheMacsHexDigits)
{
    // Only hex digits are kept, and only when there are exactly twelve of them. The path case
    // keeps "ecad", four digits, so it gives "". Fourteen or ten digits also give "". The case of
    // the letters is kept.
    const std::pair<const char*, const char*> macs[] = {
        { "00:1A:2B:3C:4D:5E", "001A2B3C4D5E" },
        { "00-1a-2b-3c-4d-5e", "001a2b3c4d5e" },
        { "../../etc/passwd", "" },
        { "00:1A:2B:3C:4D:5E/../x", "001A2B3C4D5E" }, // only the hex digits survive
        { "AA:BB:CC:DD:EE:FF:00", "" },
        { "001A2B3C4D", "" },
        { "", "" },
    };

    for (auto& [in, out] : macs)
        EXPECT_EQ (Loudspeaker::macForFileName (in), out) << in;
}

TEST (Loudspeaker, GettersHandOutConsistentCopiesUnderConcurrentSetters)
{
    const auto ip = deviceAddress (3);
    testsupport::Simulator sim { "ip=" + ip };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    auto quiet = testsupport::quietOnlineLoudspeaker (ip, mac);
    auto& l = *quiet;
    std::atomic<bool> stop { false };
    // Counts copies whose mute and level came from different writes.
    std::atomic<int> torn { 0 };

    std::thread reader ([&] {
        while (! stop)
        {
            const auto a = l.getAcousticSettings();
            // Every write below keeps mute equal to "level is odd".
            if (a.mute != (((int) a.level) % 2 != 0))
                ++torn;
        }
    });

    // Each write sets mute to whether the level is odd. A torn copy would pair a level with the
    // other write's mute.
    std::thread writer ([&] {
        for (int i = 0; i < 20000; ++i)
            l.setVolume (i % 2 != 0, (float) i);
    });

    // Delay writes on this thread contend for the same record as the volume writes.
    for (int i = 0; i < 20000; ++i)
        l.setDelay ((float) i);

    writer.join();
    // The reader stops only after the writer is done, so it also checks the final values.
    stop = true;
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    // The last volume write used i = 19999.
    EXPECT_EQ (l.getAcousticSettings().level, 19999.0f);

    // The last values were marked: the next job sends them.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &l }));
    const auto volume = juce::JSON::parse (testsupport::lastRequest (sim, ip, "audio/volume", "PUT")["body"].toString());
    EXPECT_EQ ((double) volume["level"], 19999.0);
    // 19999 is odd, so the last mute sent is on.
    EXPECT_TRUE ((bool) volume["mute"]);
    // The delay goes out as node = delay × 48, so 19999 is sent as 959952.
    EXPECT_EQ ((double) testsupport::putBodies (sim, ip, "audio/delay").getLast()["node"], 19999.0 * 48.0);
}
