// The loudspeaker model (records, event log, severities) and its request layer, against the
// simulated loudspeaker.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "support/loudspeakertestaccess.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <regex>
#include <thread>

using testsupport::deviceAddress;

using Access = LoudspeakerTestAccess;

namespace
{
    const juce::String mac = "00:1A:2B:3C:4D:5E";

    // Matches an event-log entry: "8 Feb 2021 9:05:03 <text>".
    bool isEntry (const juce::String& entry, const juce::String& text)
    {
        static const std::regex stamp (R"(^\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2} )");
        std::smatch m;
        const auto s = entry.toStdString();
        return std::regex_search (s, m, stamp) && s.substr ((size_t) m.length()) == text.toStdString();
    }

    // The application log of this test process, read back as text.
    struct AppLog
    {
        juce::File file = testsupport::testHome().getChildFile ("app.log");
        std::unique_ptr<juce::FileLogger> fileLogger { new juce::FileLogger (file, "test", 0) };

        AppLog()  { juce::Logger::setCurrentLogger (fileLogger.get()); }
        ~AppLog() { juce::Logger::setCurrentLogger (nullptr); }

        juce::String text() const { return file.loadFileAsString(); }
    };

    // A loudspeaker that talks to a simulated device right away (the write-back job is not
    // needed for the request layer).
    std::unique_ptr<Loudspeaker> onlineLoudspeaker (const juce::String& ip)
    {
        auto l = std::make_unique<Loudspeaker> (ip, mac, "loudspeaker");
        l->initialize (ip);
        l->setConnectionStatus (ConnectionStatus::online);
        return l;
    }

    int putTo (Loudspeaker& l, const juce::String& path, const juce::String& body,
               const Loudspeaker::RequestOptions& options = {})
    {
        return Access::put (l, path, body, options);
    }

    juce::String getFrom (Loudspeaker& l, const juce::String& path, int timeoutMs = 2000,
                          const Loudspeaker::RequestOptions& options = {})
    {
        return Access::get (l, path, timeoutMs, options);
    }

    Loudspeaker::RequestOptions evenWhenNotOnline()
    {
        Loudspeaker::RequestOptions o;
        o.evenWhenNotOnline = true;
        return o;
    }
}

//==================================================================================================
TEST (Loudspeaker, NewLoudspeakerDefaults)
{
    Loudspeaker l (deviceAddress (1), mac, "loudspeaker");

    const auto settings = l.getSettings();
    EXPECT_EQ (settings.name, "Not set");
    EXPECT_EQ (settings.zoneName, "unknown");
    EXPECT_EQ (settings.zoneId, -1);
    EXPECT_EQ (settings.mac, mac);
    EXPECT_EQ (settings.ip, deviceAddress (1));
    EXPECT_EQ (settings.type, "loudspeaker");

    const auto meters = l.getMeterValues();
    for (auto levelValue : { meters.inLevel, meters.twLevel, meters.mdLevel, meters.bsLevel, meters.meanLevel, meters.lfeLevel })
        EXPECT_EQ (levelValue, -199.0f);

    EXPECT_EQ (l.getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (l.getStatusText(), "Offline");

    const auto log = l.getEventLog();
    ASSERT_EQ (log.size(), 1);
    EXPECT_TRUE (isEntry (log[0], "Connection status: Offline")) << log[0];

    const auto credentials = l.getCredentials();
    EXPECT_EQ (credentials.user, "admin");
    EXPECT_EQ (credentials.password, "quilt");
    EXPECT_EQ (credentials.encoded, "YWRtaW46cXVpbHQ=");

    EXPECT_TRUE (l.getDanteIdentity().fname.isEmpty() && l.getDanteIdentity().deviceHandle == nullptr);
    EXPECT_TRUE (Access::fullRefresh (l).isSet() && Access::eventsPoll (l).isSet() && Access::eventsSetup (l).isSet());
    EXPECT_FALSE (Access::volumePending (l).isSet() || Access::powerPending (l).isSet() || Access::roomFiltersPending (l).isSet());
}

TEST (Loudspeaker, SeverityAndEventLogRules)
{
    Loudspeaker l (deviceAddress (1), mac, "loudspeaker");

    l.addError (Severity::error, "first");
    l.addError (Severity::warning, "second");
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::error) << "a warning never lowers an error";
    EXPECT_TRUE (isEntry (l.getEventLog()[0], "Warning: second"));
    EXPECT_EQ (l.getStatusText(), "Offline");

    l.addError (Severity::none, "Cleared");
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::none);
    ASSERT_EQ (l.getEventLog().size(), 1);
    EXPECT_TRUE (isEntry (l.getEventLog()[0], ": Cleared"));

    l.addError (Severity::warning, "w");
    l.addError (Severity::unauthorized, "u");
    EXPECT_EQ (l.getStatus().errorSeverity, Severity::unauthorized) << "anything but an error is replaced";

    // At most 101 entries, newest first.
    for (int i = 0; i < 150; ++i)
        l.addError (Severity::warning, "entry " + juce::String (i));

    const auto log = l.getEventLog();
    ASSERT_EQ (log.size(), 101);
    EXPECT_TRUE (isEntry (log[0], "Warning: entry 149"));
    EXPECT_TRUE (isEntry (log[100], "Warning: entry 49"));

    // The display text cuts each entry at 100 characters and ends each with a line break.
    l.addError (Severity::none, juce::String::repeatedString ("x", 150));
    const auto text = l.getEventLogText();
    EXPECT_TRUE (text.endsWith ("\n"));
    EXPECT_EQ (text.trimEnd().length(), 100);
}

TEST (Loudspeaker, StatusAndInputModeTexts)
{
    struct Case { ConnectionStatus connection; PowerState power; UpdateState update; const char* available; Severity severity; const char* expected; };
    using C = ConnectionStatus;
    using P = PowerState;
    using U = UpdateState;
    using S = Severity;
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

    Loudspeaker l (deviceAddress (1), mac, "loudspeaker");

    for (auto& c : cases)
    {
        SCOPED_TRACE ("row " + juce::String ((int) (&c - cases)) + ": " + c.expected);
        Access::set (l, [&] (Loudspeaker& x) {
            Access::setConnectionStatusLocked (x, c.connection);
            Access::powerState (x) = c.power;
            Access::updateStatus (x) = c.update;
            Access::availableUpdate (x) = c.available;
            Access::errorSeverity (x) = c.severity;
        });
        EXPECT_EQ (l.getStatusText(), c.expected);
    }

    const std::pair<const char*, const char*> modes[] = {
        { "DIGITAL", "AoIP" }, { "AOIP", "AOIP" }, { "AUTO", "AUTO" }, { "NO_INPUT", "No input" },
        { "MIX", "Mix" }, { "ANALOG", "Analog" }, { "", "" },
    };

    for (auto& [mode, text] : modes)
    {
        Access::set (l, [&] (Loudspeaker& x) { Access::inputMode (x) = mode; });
        EXPECT_EQ (l.getInputModeText(), text);
    }
}

TEST (Loudspeaker, FileNamesAndLogsNeverCarrySecrets)
{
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

    const std::pair<const char*, const char*> bodies[] = {
        { "{\r\n  \"auth\": \"admin:secret\",\r\n  \"ip\": \"1.2.3.4\"\r\n}", "{\r\n  \"auth\": \"***\",\r\n  \"ip\": \"1.2.3.4\"\r\n}" },
        { "{\"password\":\"p\\\"w\"}", "{\"password\":\"***\"}" },
        { "{\"AUTH\" : \"x\"}", "{\"AUTH\" : \"***\"}" },
        { "{\"auth\": 5}", "{\"auth\": 5}" },
        { "Authorization: Basic YWRtaW46cXVpbHQ=\r\nConnection: close", "Authorization: <redacted>\r\nConnection: close" },
        { "{\"auth\": \"unterminated", "{\"auth\": \"***\"" },
    };

    for (auto& [in, out] : bodies)
        EXPECT_EQ (Loudspeaker::redactForLog (in), out) << in;
}

TEST (Loudspeaker, GettersHandOutConsistentCopiesUnderConcurrentSetters)
{
    Loudspeaker l (deviceAddress (1), mac, "loudspeaker");
    std::atomic<bool> stop { false };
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

    std::thread writer ([&] {
        for (int i = 0; i < 20000; ++i)
            l.setVolume (i % 2 != 0, (float) i);
    });

    for (int i = 0; i < 20000; ++i)
        l.setDelay ((float) i);

    writer.join();
    stop = true;
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (l.getAcousticSettings().level, 19999.0f);
    EXPECT_TRUE (Access::volumePending (l).isSet());
}

TEST (Loudspeaker, DirtyFlagKeepsAChangeMadeWhileARequestIsUnderWay)
{
    DirtyFlag flag;
    EXPECT_FALSE (flag.isSet());
    EXPECT_FALSE (flag.clearIfUnchanged (flag.token())) << "nothing to clear";

    flag.set();
    const auto sent = flag.token();
    flag.set(); // the user changes the value again while the first one is on its way
    EXPECT_FALSE (flag.clearIfUnchanged (sent));
    EXPECT_TRUE (flag.isSet());

    const auto next = flag.token();
    EXPECT_TRUE (flag.clearIfUnchanged (next));
    EXPECT_FALSE (flag.isSet());
}

//==================================================================================================
TEST (LoudspeakerRequests, DeviceSeesExactlyOurRequestLinesAndHeaders)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    auto l = onlineLoudspeaker (deviceAddress (2));
    const juce::String body = "{\r\n  \"mute\": true,\r\n  \"level\": -20.0\r\n}";
    EXPECT_EQ (putTo (*l, "audio/volume", body), 200);
    EXPECT_NE (getFrom (*l, "audio/volume"), "");

    const auto log = sim.requestLog (deviceAddress (2));
    ASSERT_EQ (log.size(), 2);

    auto headerNames = [] (const juce::var& entry)
    {
        juce::StringArray names;
        if (auto* o = entry["headers"].getDynamicObject())
            for (auto& p : o->getProperties())
                names.add (p.name.toString().toLowerCase());
        names.sort (false);
        return names;
    };

    const auto& put = log[0];
    EXPECT_EQ (put["method"].toString(), "PUT");
    EXPECT_EQ (put["path"].toString(), "/audio/volume");
    EXPECT_EQ (put["body"].toString(), body);
    EXPECT_EQ (put["headers"]["Authorization"].toString(), "Basic YWRtaW46cXVpbHQ=");
    EXPECT_EQ (put["headers"]["Connection"].toString(), "close");
    EXPECT_EQ (put["headers"]["Content-Type"].toString(), "application/json");
    EXPECT_EQ (headerNames (put).joinIntoString (","), "authorization,connection,content-length,content-type,host");

    const auto& get = log[1];
    EXPECT_EQ (get["method"].toString(), "GET");
    EXPECT_EQ (get["headers"]["Authorization"].toString(), "Basic YWRtaW46cXVpbHQ=");
    EXPECT_EQ (headerNames (get).joinIntoString (","), "authorization,connection,host");

    // The configured connection header goes out as it is.
    appConfig->update ([] (auto& v) { v.connectionType = "keep-alive"; });
    getFrom (*l, "audio/volume");
    EXPECT_EQ (sim.requestLog (deviceAddress (2))[2]["headers"]["Connection"].toString(), "keep-alive");
    appConfig->update ([] (auto& v) { v.connectionType = "close"; });
}

TEST (LoudspeakerRequests, StatusTable)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (3) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    AppLog appLog;

    const juce::String ip = deviceAddress (3);
    const juce::String base = "http://" + ip + ":9000/";

    struct Case
    {
        const char* name;
        juce::String action;          // the simulator's fault, empty for none
        int status;                   // for action "status"
        int expectedPut;              // status putRequest returns
        juce::String putEvent;        // newest event-log entry after the PUT ("" = no new entry)
        Severity severity;            // error severity after the PUT
        ConnectionStatus connection;  // connection status after the PUT
        juce::String appLogLine;      // a line the application log must hold afterwards
    };

    const Case cases[] = {
        { "200", "", 0, 200, "", Severity::none, ConnectionStatus::online, "" },
        { "200 cut short", "cut", 0, 200, "", Severity::none, ConnectionStatus::online, "Failed to connect " + base + "audio/volume , status code = 200" },
        { "400", "status", 400, 400, "Error: Bad request: " + base + "audio/volume", Severity::error, ConnectionStatus::online, "Bad request: " + base + "audio/volume" },
        { "404", "status", 404, 404, "Error: Not found: " + base + "audio/volume", Severity::error, ConnectionStatus::online, "Not found: " + base + "audio/volume" },
        { "405", "status", 405, 405, "", Severity::none, ConnectionStatus::online, "Could not connect: " + base + "audio/volume" },
        { "500", "status", 500, 500, "", Severity::none, ConnectionStatus::online, "Could not connect: " + base + "audio/volume" },
        { "503", "status", 503, 503, "Warning: Service unavailable: " + base + "audio/volume", Severity::warning, ConnectionStatus::online, "Service unavailable: " + base + "audio/volume" },
        { "401", "status", 401, 401, "Connection status: Unauthorized", Severity::unauthorized, ConnectionStatus::unauthorized, "Unauthorized: " + base + "audio/volume" },
        { "refused", "refuse", 0, 0, "", Severity::none, ConnectionStatus::online, "Could not connect: " + base + "audio/volume" },
        { "time-out", "hang", 0, 0, "", Severity::none, ConnectionStatus::online, "Could not connect: " + base + "audio/volume" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim.clearFaults();

        if (c.action == "status")
            sim.setFault (ip, "status", { { "path", "audio/volume" }, { "status", c.status } });
        else if (c.action.isNotEmpty())
            sim.setFault (ip, c.action, { { "path", "audio/volume" } });

        auto l = onlineLoudspeaker (ip);
        const auto entriesBefore = l->getEventLog().size();
        const auto started = juce::Time::getMillisecondCounter();

        EXPECT_EQ (putTo (*l, "audio/volume", "{\"level\": 1.0}"), c.expectedPut);
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u) << "a request never waits past its deadline";

        const auto status = l->getStatus();
        EXPECT_EQ (status.errorSeverity, c.severity);
        EXPECT_EQ (status.connectionStatus, c.connection);

        if (c.putEvent.isEmpty())
            EXPECT_EQ (l->getEventLog().size(), entriesBefore);
        else
            EXPECT_TRUE (isEntry (l->getEventLog()[0], c.putEvent)) << l->getEventLog()[0];

        if (c.status == 503)
        {
            EXPECT_EQ (status.powerState, PowerState::active);
            EXPECT_TRUE (Access::powerPending (*l).isSet()) << "a busy device is asked to become active";
        }

        if (c.status == 401)
        {
            EXPECT_TRUE (isEntry (l->getEventLog()[1], "Unauthorized: You don't have permission to access this device! Please provide credentials."));
        }

        if (c.appLogLine.isNotEmpty())
        {
            EXPECT_TRUE (appLog.text().contains (c.appLogLine + "\r\n")) << c.appLogLine;
        }

        // GET answered the same way: failures give empty text.
        auto g = onlineLoudspeaker (ip);
        const auto reply = getFrom (*g, "audio/volume");
        EXPECT_EQ (reply.isNotEmpty(), c.action.isEmpty() || c.action == "garbage");
        EXPECT_EQ (g->getStatus().connectionStatus, c.connection);
    }
}

TEST (LoudspeakerRequests, GetSpecialCases)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (4) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (4);

    // device/iss answered 404: a device without automatic sleep, no trace anywhere.
    sim.setFault (ip, "status", { { "path", "device/iss" }, { "status", 404 } });
    // devel/trace answered 401: only a warning, the device stays online.
    sim.setFault (ip, "status", { { "path", "devel/trace" }, { "status", 401 } });

    auto l = onlineLoudspeaker (ip);
    const auto entries = l->getEventLog().size();
    Loudspeaker::RequestOptions notFoundIsAnswer;
    notFoundIsAnswer.notFoundIsAnswer = true;
    EXPECT_EQ (getFrom (*l, "device/iss", 2000, notFoundIsAnswer), "");
    EXPECT_EQ (l->getEventLog().size(), entries);
    EXPECT_EQ (l->getStatus().errorSeverity, Severity::none);

    Loudspeaker::RequestOptions oldFirmware;
    oldFirmware.unauthorizedMeansUnsupported = true;
    EXPECT_EQ (getFrom (*l, "devel/trace", 2000, oldFirmware), "");
    EXPECT_EQ (l->getStatus().connectionStatus, ConnectionStatus::online);
    EXPECT_EQ (l->getStatus().errorSeverity, Severity::warning);
    EXPECT_TRUE (isEntry (l->getEventLog()[0], "Warning: Looks like devel/trace is not supported, please update firmware..."));

    // Any other GET answered 401 turns the device unauthorised once, without a report.
    sim.setFault (ip, "status", { { "path", "device/led" }, { "status", 401 } });
    EXPECT_EQ (getFrom (*l, "device/led"), "");
    EXPECT_EQ (l->getStatus().connectionStatus, ConnectionStatus::unauthorized);
    EXPECT_TRUE (isEntry (l->getEventLog()[0], "Connection status: Unauthorized"));
}

TEST (LoudspeakerRequests, NothingIsSentUnlessOnlineButPowerAndDeviceInfo)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (5) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    for (auto state : { ConnectionStatus::initializing, ConnectionStatus::offline, ConnectionStatus::unauthorized })
    {
        SCOPED_TRACE (toText (state));
        sim.clearLog();
        Loudspeaker l (deviceAddress (5), mac, "loudspeaker");
        l.initialize (deviceAddress (5));
        l.setConnectionStatus (state);

        EXPECT_EQ (putTo (l, "audio/volume", "{}"), -1);
        EXPECT_EQ (getFrom (l, "audio/volume"), "");
        EXPECT_EQ (sim.requestLog (deviceAddress (5)).size(), 0);

        EXPECT_EQ (putTo (l, "device/pwr", "{\"state\": \"ACTIVE\"}", evenWhenNotOnline()), 200);
        EXPECT_NE (getFrom (l, "device/info", 2000, evenWhenNotOnline()), "");
        EXPECT_EQ (sim.requestLog (deviceAddress (5)).size(), 2);
    }
}

TEST (LoudspeakerRequests, FifthConsecutiveFailureTurnsTheDeviceOffline)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (6) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (6);
    const auto url = "http://" + ip + ":9000/audio/volume";

    auto l = onlineLoudspeaker (ip);
    sim.setFault (ip, "status", { { "path", "audio/volume" }, { "status", 500 } });

    for (int i = 0; i < 3; ++i)
        putTo (*l, "audio/volume", "{}");

    // A 200 in between starts the count again.
    sim.clearFaults();
    EXPECT_EQ (putTo (*l, "audio/volume", "{}"), 200);
    sim.setFault (ip, "status", { { "path", "audio/volume" }, { "status", 500 } });

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (putTo (*l, "audio/volume", "{}"), 500);

    EXPECT_EQ (l->getStatus().connectionStatus, ConnectionStatus::online);
    EXPECT_EQ (l->getStatus().errorSeverity, Severity::none);

    EXPECT_EQ (putTo (*l, "audio/volume", "{}"), 500);
    const auto log = l->getEventLog();
    EXPECT_EQ (l->getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (l->getStatus().errorSeverity, Severity::error);
    EXPECT_TRUE (isEntry (log[0], "Connection status: Offline"));
    EXPECT_TRUE (isEntry (log[1], "Error: Could not connect to: " + url));
    EXPECT_TRUE (isEntry (log[2], "Connection status: Offline"));
}

TEST (LoudspeakerRequests, SlowOversizedAndBrokenRepliesAreFailedReads)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (7) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (7);

    struct Case { const char* action; juce::NamedValueSet fields; bool expectText; };
    const Case cases[] = {
        { "trickle", { { "path", "audio/volume" }, { "ms", 50 } }, false },
        { "oversize", { { "path", "audio/volume" }, { "bytes", 64 * 1024 * 1024 } }, false },
        { "cut", { { "path", "audio/volume" } }, false },
        { "garbage", { { "path", "audio/volume" } }, false }, // binary with a NUL: no text at all
        { "garbage", { { "path", "audio/volume" }, { "body", "<html>not json" } }, true }, // text for the caller's parser to refuse
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.action);
        sim.clearFaults();
        sim.setFault (ip, c.action, c.fields);

        auto l = onlineLoudspeaker (ip);
        const auto started = juce::Time::getMillisecondCounter();
        const auto reply = getFrom (*l, "audio/volume", 1000);
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
        EXPECT_EQ (reply.isNotEmpty(), c.expectText);
    }
}

TEST (LoudspeakerRequests, FailedRequestsLogNoSecrets)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (8) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    AppLog appLog;
    const juce::String ip = deviceAddress (8);

    sim.setFault (ip, "status", { { "path", "network/ipv4" }, { "status", 400 } });
    auto l = onlineLoudspeaker (ip);
    ASSERT_NE (Access::networkLog (*l), nullptr);

    const juce::String body = "{\r\n  \"hostname\": \"h\",\r\n  \"auth\": \"admin:TopSecret1\"\r\n}";
    EXPECT_EQ (putTo (*l, "network/ipv4", body), 400);

    sim.setFault (ip, "cut", { { "path", "network/ipv4" } });
    EXPECT_EQ (putTo (*l, "network/ipv4", body), 200);

    const auto networkLogText = Access::networkLog (*l)->getLogFile().loadFileAsString();
    EXPECT_TRUE (networkLogText.contains ("Failed in PUT http://" + deviceAddress (8) + ":9000/network/ipv4"));
    EXPECT_TRUE (networkLogText.contains ("Connected!"));

    for (auto& text : { networkLogText, appLog.text() })
    {
        EXPECT_FALSE (text.contains ("TopSecret1"));
        EXPECT_FALSE (text.contains ("YWRtaW46cXVpbHQ="));
    }

    EXPECT_TRUE (appLog.text().contains ("Postdata : "));

    // The network log is named from the MAC's hex digits and lives beside the application log.
    EXPECT_TRUE (Access::networkLog (*l)->getLogFile().getFileName().startsWith ("001A2B3C4D5E_network"));
    EXPECT_EQ (Access::networkLog (*l)->getLogFile().getParentDirectory(), logFile.getParentDirectory());
}
