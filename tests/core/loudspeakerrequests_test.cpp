// The loudspeaker's request layer against the simulated loudspeaker: the exact requests, what
// every status does to a GET and a PUT, the failure count, what is never sent, how endpoint
// operations fail (refused, thrown, cancelled), hostile replies, and what goes into the logs.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/httpclient.h"
#include "core/loudspeaker.h"
#include "support/fakehttpclient.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <atomic>
#include <functional>
#include <iostream>
#include <pthread.h>
#include <stdexcept>
#include <thread>

using testsupport::deviceAddress;
using testsupport::InstalledClient;
using testsupport::isEntry;

using testsupport::pumpUntil;

namespace
{
    const juce::String mac = "00:1A:2B:3C:4D:5E";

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

    // A PUT and a GET through the request layer by endpoints that add no report of their own
    // and need no other option: the volume write and the LED read.
    const juce::String putPath = "audio/volume", getPath = "device/led";
    bool putVolume (Loudspeaker& l) { return l.writeVolume (1.0f, false); }
    bool getLed (Loudspeaker& l)    { return l.readLed(); }

    // The network logs in the folder of the application log: those of one MAC's hex digits, or
    // all of them.
    juce::Array<juce::File> networkLogs (const juce::String& macDigits = {})
    {
        return logFile.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                             (macDigits.isEmpty() ? juce::String ("*") : macDigits) + "_network*.log");
    }

    // The network log that a loudspeaker made since the given list was taken (each object
    // opens a file of its own).
    juce::File newNetworkLog (const juce::Array<juce::File>& before, const juce::String& macDigits)
    {
        juce::File made;
        for (auto& file : networkLogs (macDigits))
            if (! before.contains (file))
                made = file;
        return made;
    }

    // Whether the request lock is free: setProfileState sends nothing and only waits for a
    // request under way. Asked on a thread of its own, so that a lock never released fails the
    // test rather than hanging it; then the loudspeaker is left to that thread.
    bool requestsIdle (std::unique_ptr<Loudspeaker>& l)
    {
        auto taken = std::make_shared<std::atomic<bool>> (false);
        auto* target = l.get();
        std::thread probe ([taken, target] { target->setProfileState (true); *taken = true; });

        if (! pumpUntil ([&] { return taken->load(); }, 5000))
        {
            probe.detach();
            l.release();
            return false;
        }

        probe.join();
        return true;
    }

    // The event-log entries newer than the given count, newest first, without their stamps.
    juce::StringArray newEvents (const Loudspeaker& l, int before)
    {
        juce::StringArray added;
        const auto log = l.getEventLog();
        for (int i = 0; i < log.size() - before; ++i)
            added.add (testsupport::eventText (log[i]));
        return added;
    }

    //==============================================================================================
    // Endpoint operations and the ways they fail.

    struct Operation
    {
        const char* name;
        std::function<bool (Loudspeaker&)> call;
    };

    // Every endpoint operation of the write-back job and the refresh that sends through the
    // request layer and reports its failure.
    const std::vector<Operation>& reportingOperations()
    {
        static const std::vector<Operation> list {
            { "readDeviceId",        [] (Loudspeaker& l) { return l.readDeviceId(); } },
            { "readFeatures",        [] (Loudspeaker& l) { return l.readFeatures(); } },
            { "readDanteIdentity",   [] (Loudspeaker& l) { return l.readDanteIdentity(); } },
            { "readPowerState",      [] (Loudspeaker& l) { return l.readPowerState(); } },
            { "readNetworkSettings", [] (Loudspeaker& l) { return l.readNetworkSettings(); } },
            { "readZone",            [] (Loudspeaker& l) { return l.readZone(); } },
            { "readProfileList",     [] (Loudspeaker& l) { return l.readProfileList(); } },
            { "readVolume",          [] (Loudspeaker& l) { return l.readVolume(); } },
            { "readInputs",          [] (Loudspeaker& l) { return l.readInputs(); } },
            { "readDelay",           [] (Loudspeaker& l) { return l.readDelay(); } },
            { "readSensitivity",     [] (Loudspeaker& l) { return l.readSensitivity(); } },
            { "readRoomFilters",     [] (Loudspeaker& l) { return l.readRoomFilters(); } },
            { "writeLed",            [] (Loudspeaker& l) { return l.writeLed (true, false, "red", 5, 5); } },
            { "setupEvents",         [] (Loudspeaker& l) { return l.setupEvents(); } },
            { "writeIssSettings",    [] (Loudspeaker& l) { return l.writeIssSettings (10, 20, 30, false); } },
            { "writeInputs",         [] (Loudspeaker& l) { return l.writeInputs ("ANALOG", {}); } },
            { "writeDelay",          [] (Loudspeaker& l) { return l.writeDelay (1.0f); } },
            { "writeSensitivity",    [] (Loudspeaker& l) { return l.writeSensitivity (1.0f); } },
            { "restoreProfile",      [] (Loudspeaker& l) { return l.restoreProfile (2); } },
        };
        return list;
    }

    // The one-off requests that a click starts, with the failure each reports.
    struct ClickOperation
    {
        const char* name;
        std::function<bool (Loudspeaker&)> call;
        juce::String failure;
    };

    const std::vector<ClickOperation>& clickOperations()
    {
        static const std::vector<ClickOperation> list {
            { "rebootDevice",          [] (Loudspeaker& l) { return l.rebootDevice(); },             Loudspeaker::ActionFailure::boot },
            { "confirmFirmwareUpdate", [] (Loudspeaker& l) { return l.confirmFirmwareUpdate(); },    Loudspeaker::ActionFailure::confirmUpdate },
            { "setZone",               [] (Loudspeaker& l) { return l.setZone (3, "Hall"); },        Loudspeaker::ActionFailure::zone },
            { "storeProfile",          [] (Loudspeaker& l) { return l.storeProfile (2, "Night"); },  Loudspeaker::ActionFailure::profileStore },
            { "setNetworkSettings",    [] (Loudspeaker& l) { return l.setNetworkSettings ("auto", "h", deviceAddress (9), "255.0.0.0", "127.0.0.1",
                                                                                           "239.0.0.9", 49200, {}, {}); },
                                       Loudspeaker::ActionFailure::networkSettings },
            { "startTrace",            [] (Loudspeaker& l) { return l.startTrace(); },               "Writing traces failed!" },
        };
        return list;
    }

    // The readers and writers that catch what their reply handling throws.
    const std::vector<Operation>& guardedOperations()
    {
        static const std::vector<Operation> list {
            { "readDeviceInfo",      [] (Loudspeaker& l) { return l.readDeviceInfo(); } },
            { "readDeviceId",        [] (Loudspeaker& l) { return l.readDeviceId(); } },
            { "readFeatures",        [] (Loudspeaker& l) { return l.readFeatures(); } },
            { "readDanteIdentity",   [] (Loudspeaker& l) { return l.readDanteIdentity(); } },
            { "readPowerState",      [] (Loudspeaker& l) { return l.readPowerState(); } },
            { "readIssSettings",     [] (Loudspeaker& l) { return l.readIssSettings(); } },
            { "writeLed",            [] (Loudspeaker& l) { return l.writeLed (true, false, "red", 5, 5); } },
            { "readLed",             [] (Loudspeaker& l) { return l.readLed(); } },
            { "pollEvents",          [] (Loudspeaker& l) { return l.pollEvents(); } },
            { "startTrace",          [] (Loudspeaker& l) { return l.startTrace(); } },
            { "readTrace",           [] (Loudspeaker& l) { return l.readTrace(); } },
            { "readVolume",          [] (Loudspeaker& l) { return l.readVolume(); } },
            { "readInputs",          [] (Loudspeaker& l) { return l.readInputs(); } },
            { "readDelay",           [] (Loudspeaker& l) { return l.readDelay(); } },
            { "readSensitivity",     [] (Loudspeaker& l) { return l.readSensitivity(); } },
            { "readRoomFilters",     [] (Loudspeaker& l) { return l.readRoomFilters(); } },
            { "readNetworkSettings", [] (Loudspeaker& l) { return l.readNetworkSettings(); } },
            { "readZone",            [] (Loudspeaker& l) { return l.readZone(); } },
            { "readProfileList",     [] (Loudspeaker& l) { return l.readProfileList(); } },
        };
        return list;
    }

    // A client in place of the real one that, for every request, throws or ends its thread the
    // way a cancelled thread ends (pthread_exit unwinds with the same forced unwind).
    class FailingClient : public HttpClient
    {
    public:
        enum class Mode { throwError, exitThread };
        explicit FailingClient (Mode m) : mode (m) {}

        Response perform (const Request&) override
        {
            if (mode == Mode::exitThread)
                pthread_exit (nullptr);

            throw std::runtime_error ("reply handling failed");
        }

    private:
        Mode mode;
    };

    //==============================================================================================
    // Replies and log lines from outside.

    struct Fixture : testsupport::LoudspeakerFixture
    {
        explicit Fixture (const juce::String& address) : LoudspeakerFixture (address, "02:00:7f:00:14:02", address) {}

        // The next reply of one path: the body as given, sent in the given encoding.
        void arrangeBody (const juce::String& path, const juce::String& body, const juce::String& encoding)
        {
            sim.clearFaults();
            sim.setFault (ip, "garbage", { { "path", path }, { "body", body }, { "encoding", encoding }, { "count", 1 } });
        }
    };

    // The application log as start-up installs it: a file, one message per line.
    struct AppLogFile
    {
        juce::File file = testsupport::testHome().getChildFile ("app-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + ".log");
        std::unique_ptr<juce::FileLogger> logger { new juce::FileLogger (file, "Corvali log!", 0) };

        AppLogFile()  { juce::Logger::setCurrentLogger (logger.get()); }
        ~AppLogFile() { juce::Logger::setCurrentLogger (nullptr); }

        juce::StringArray lines() const { return juce::StringArray::fromLines (file.loadFileAsString()); }
        juce::int64 size() const        { return file.getSize(); }
    };

    const juce::String forgery = "\r\nexception occurred in: forged at line 1\n";

    int forgedLines (const juce::StringArray& lines)
    {
        int n = 0;
        for (auto& line : lines)
            n += line.startsWith ("exception occurred in:") ? 1 : 0;
        return n;
    }
}

//==================================================================================================
TEST (LoudspeakerRequests, DeviceSeesExactlyOurRequestLinesAndHeaders)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    auto l = onlineLoudspeaker (deviceAddress (2));
    const juce::String body = "{\r\n  \"level\": -20.0,\r\n  \"mute\": true\r\n}";
    EXPECT_TRUE (l->writeVolume (-20.0f, true));
    EXPECT_TRUE (l->readVolume());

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
    l->readVolume();
    EXPECT_EQ (sim.requestLog (deviceAddress (2))[2]["headers"]["Connection"].toString(), "keep-alive");
    appConfig->update ([] (auto& v) { v.connectionType = "close"; });
}

// Every answer a device can give, or not give, to a PUT and to a GET: what the request returns,
// what it adds to the event log, the severity, the connection status, the application log and
// the network log, whether the device is asked to become active, and whether it counts towards
// the failures that turn a device "Offline".
TEST (LoudspeakerRequests, StatusTable)
{
    testsupport::CapturingLogger appLog;
    testsupport::LoudspeakerFixture f (deviceAddress (3), mac, "ip=" + deviceAddress (3) + ",mac=" + mac);
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    // The URL of the request in the texts below: the PUT's or the GET's.
    const juce::String url = "<url>";
    const juce::String unauthorized = "Unauthorized: You don't have permission to access this device! Please provide credentials.";

    struct Case
    {
        const char* name;
        juce::String fault;             // the simulator's fault for the path, empty for none
        int status;                     // for fault "status"
        int putReturns;                 // the status the PUT got (0: none)
        juce::StringArray putEvents;    // added to the event log by the PUT, newest first
        Severity putSeverity;
        juce::StringArray getEvents;    // added to the event log by the GET, newest first
        Severity getSeverity;
        ConnectionStatus connection;    // after the PUT, and after the GET
        juce::String putLogLine;        // one line the application log holds after the PUT
        juce::String getLogLine;        // one line the application log holds after the GET
        juce::String getNetworkLine;    // text the GET adds to the network log ("" = nothing)
        bool powerMarked;               // asked to become "ACTIVE"
        bool countsAsFailure;           // a connection failure (five in a row: "Offline")
    };

    const Case cases[] = {
        { "200", "", 0, 200, {}, Severity::none, {}, Severity::none, ConnectionStatus::online, "", "", "", false, false },
        // A 200 whose body is cut short: a PUT's answer all the same, a GET's failed read, seen
        // only in the two logs.
        { "200 cut short", "cut", 0, 200, {}, Severity::none, {}, Severity::none, ConnectionStatus::online,
          "Failed to connect " + url + " , status code = 200", "Failed to GET " + url + " , status code = 200",
          " Failed to connect " + url + " , status code = 200", false, false },
        // A write the device calls a bad request is named once and not sent again.
        { "400", "status", 400, 400, { "Error: Volume refused by the device: not sent again", "Error: Bad request: " + url }, Severity::error,
          { "Error: Bad request: " + url }, Severity::error, ConnectionStatus::online,
          "Bad request: " + url, "Bad request: " + url, "", false, false },
        { "404", "status", 404, 404, { "Error: Not found: " + url }, Severity::error, { "Error: Not found: " + url }, Severity::error, ConnectionStatus::online,
          "Not found: " + url, "Not found: " + url, "", false, false },
        { "405", "status", 405, 405, {}, Severity::none, {}, Severity::none, ConnectionStatus::online, "Could not connect: " + url, "Could not connect: " + url, "", false, true },
        { "500", "status", 500, 500, {}, Severity::none, {}, Severity::none, ConnectionStatus::online, "Could not connect: " + url, "Could not connect: " + url, "", false, true },
        { "503", "status", 503, 503, { "Warning: Service unavailable: " + url }, Severity::warning, { "Warning: Service unavailable: " + url }, Severity::warning,
          ConnectionStatus::online, "Service unavailable: " + url, "Service unavailable: " + url, "", true, false },
        // A PUT refused for its credentials reports it; a GET turns the device unauthorised
        // without a report.
        { "401", "status", 401, 401, { "Connection status: Unauthorized", unauthorized }, Severity::unauthorized,
          { "Connection status: Unauthorized" }, Severity::none, ConnectionStatus::unauthorized, "Unauthorized: " + url, "Unauthorized: " + url, "", false, false },
        { "refused", "refuse", 0, 0, {}, Severity::none, {}, Severity::none, ConnectionStatus::online, "Could not connect: " + url, "Could not connect: " + url, "", false, true },
        { "time-out", "hang", 0, 0, {}, Severity::none, {}, Severity::none, ConnectionStatus::online, "Could not connect: " + url, "Could not connect: " + url, "", false, true },
    };

    for (auto& c : cases)
    {
        for (const bool put : { true, false })
        {
            SCOPED_TRACE (juce::String (put ? "PUT " : "GET ") + c.name);

            // A fresh loudspeaker, and the device answering every request this way.
            const juce::String path = put ? putPath : getPath;
            const auto withUrl = [&] (const juce::String& text) { return text.replace (url, "http://" + deviceAddress (3) + ":9000/" + path); };
            const auto allWithUrl = [&] (juce::StringArray texts) { for (auto& t : texts) t = withUrl (t); return texts; };
            const auto logsBefore = networkLogs ("001A2B3C4D5E");
            f.reset();
            const auto networkLog = newNetworkLog (logsBefore, "001A2B3C4D5E");
            ASSERT_TRUE (networkLog.existsAsFile());
            appLog.clear();
            if (c.fault == "status")
                f.sim.setFault (f.ip, "status", { { "path", path }, { "status", c.status } });
            else if (c.fault.isNotEmpty())
                f.sim.setFault (f.ip, c.fault, { { "path", path } });

            const auto before = f.ls->getEventLog().size();
            const auto networkBefore = networkLog.loadFileAsString();
            const auto started = juce::Time::getMillisecondCounter();

            if (put)
            {
                EXPECT_EQ (putVolume (*f.ls), c.putReturns == 200);
                EXPECT_EQ ((int) testsupport::lastRequest (f.sim, f.ip, path, "PUT")["status"], c.putReturns);
            }
            else
            {
                EXPECT_EQ (getLed (*f.ls), c.fault.isEmpty()) << "failures are failed reads";
            }

            EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u) << "a request never waits past its deadline";

            const auto status = f.ls->getStatus();
            EXPECT_EQ (newEvents (*f.ls, before), allWithUrl (put ? c.putEvents : c.getEvents));
            EXPECT_EQ (status.errorSeverity, put ? c.putSeverity : c.getSeverity);
            EXPECT_EQ (status.connectionStatus, c.connection);

            const auto logLine = withUrl (put ? c.putLogLine : c.getLogLine);
            if (logLine.isNotEmpty())
            {
                EXPECT_EQ (appLog.count (logLine), 1) << appLog.text();
            }
            if (! c.countsAsFailure)
            {
                EXPECT_EQ (appLog.countContaining ("Could not connect"), 0) << appLog.text();
            }

            if (c.powerMarked)
            {
                EXPECT_EQ (status.powerState, PowerState::active);
            }

            if (! put)
            {
                const auto networkAdded = networkLog.loadFileAsString().fromFirstOccurrenceOf (networkBefore, false, false);
                if (c.getNetworkLine.isEmpty())
                    EXPECT_EQ (networkAdded.trim(), "") << "a GET's status leaves no network-log line";
                else
                    EXPECT_TRUE (networkAdded.contains (withUrl (c.getNetworkLine))) << networkAdded;
            }

            // An answer that is no connection failure leaves the count alone: four more
            // failures are harmless.
            if (! c.countsAsFailure && c.connection == ConnectionStatus::online)
            {
                f.sim.clearFaults();
                f.sim.setFault (f.ip, "status", { { "path", path }, { "status", 500 } });
                for (int i = 0; i < 4; ++i)
                    put ? putVolume (*f.ls) : getLed (*f.ls);
                EXPECT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::online);
            }

            // A busy device is asked to become active: the next job sends it.
            f.sim.clearFaults();
            ASSERT_TRUE (testsupport::sendWhatIsMarked ({ f.ls.get() }));
            const auto powerWrites = testsupport::putBodies (f.sim, f.ip, "device/pwr");
            ASSERT_EQ (powerWrites.size(), c.powerMarked ? 1 : 0);
            if (c.powerMarked)
            {
                EXPECT_EQ (powerWrites[0]["state"].toString(), "ACTIVE");
            }
        }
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
    EXPECT_FALSE (l->readIssSettings());
    EXPECT_EQ (l->getEventLog().size(), entries);
    EXPECT_EQ (l->getStatus().errorSeverity, Severity::none);

    EXPECT_FALSE (l->readTrace());
    EXPECT_EQ (l->getStatus().connectionStatus, ConnectionStatus::online);
    EXPECT_EQ (l->getStatus().errorSeverity, Severity::warning);
    EXPECT_TRUE (isEntry (l->getEventLog()[0], "Warning: Looks like devel/trace is not supported, please update firmware..."));

    // Any other GET answered 401 turns the device unauthorised once, without a report.
    sim.setFault (ip, "status", { { "path", "device/led" }, { "status", 401 } });
    EXPECT_FALSE (l->readLed());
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

        EXPECT_FALSE (l.writeVolume (1.0f, false));
        EXPECT_FALSE (l.readVolume());
        EXPECT_EQ (sim.requestLog (deviceAddress (5)).size(), 0);

        EXPECT_TRUE (l.writePowerState (PowerState::active));
        EXPECT_TRUE (l.readDeviceInfo());
        EXPECT_EQ (sim.requestLog (deviceAddress (5)).size(), 2);
    }
}

// The fifth connection failure in a row turns the device "Offline", once. What comes between the
// third and the fourth failure decides how many more it takes: only an answer starts the count
// again (a whole 200, or a PUT's 200 cut short).
TEST (LoudspeakerRequests, FifthConsecutiveFailureTurnsTheDeviceOfflineOnce)
{
    testsupport::CapturingLogger appLog;
    testsupport::LoudspeakerFixture f (deviceAddress (6), mac, "ip=" + deviceAddress (6) + ",mac=" + mac);
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    struct Case { const char* name; const char* between; int getFailuresToOffline; int putFailuresToOffline; Severity severityBefore; };
    const Case cases[] = {
        { "nothing",         "",    2, 2, Severity::none },
        { "a whole 200",     "ok",  5, 5, Severity::none },
        { "a 200 cut short", "cut", 2, 5, Severity::none },
        { "a 404",           "404", 2, 2, Severity::error },
        { "a 503",           "503", 2, 2, Severity::warning },
    };

    for (const bool put : { false, true })
    {
        for (auto& c : cases)
        {
            SCOPED_TRACE (juce::String (put ? "PUT, " : "GET, ") + c.name);
            f.reset();
            appLog.clear();

            // A failure is a 500.
            const juce::String path = put ? putPath : getPath;
            const juce::String url = "http://" + deviceAddress (6) + ":9000/" + path;
            auto send = [&] { return put ? putVolume (*f.ls) : getLed (*f.ls); };
            auto failing = [&] { f.sim.clearFaults(); f.sim.setFault (f.ip, "status", { { "path", path }, { "status", 500 } }); };

            failing();
            for (int i = 0; i < 3; ++i)
                EXPECT_FALSE (send());

            const juce::String between = c.between;
            if (between.isNotEmpty())
            {
                f.sim.clearFaults();
                if (between == "cut")
                    f.sim.setFault (f.ip, "cut", { { "path", path } });
                else if (between != "ok")
                    f.sim.setFault (f.ip, "status", { { "path", path }, { "status", between.getIntValue() } });

                const auto answer = send();
                if (put && (between == "ok" || between == "cut"))
                {
                    EXPECT_TRUE (answer) << "a PUT's 200 is its answer";
                }
                failing();
            }

            const int failuresToOffline = put ? c.putFailuresToOffline : c.getFailuresToOffline;
            for (int i = 1; i < failuresToOffline; ++i)
            {
                EXPECT_FALSE (send());
                ASSERT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::online) << "after failure " << i << " of " << failuresToOffline;
            }

            EXPECT_EQ (f.ls->getStatus().errorSeverity, c.severityBefore);
            // Each failure is reported, but the same line is written to the log only once a minute.
            EXPECT_EQ (appLog.count ("Could not connect: " + url), 1);

            const auto before = f.ls->getEventLog().size();
            EXPECT_FALSE (send());

            // One report between the status changes; a PUT repeats the status, a GET does not.
            auto expected = juce::StringArray ("Error: Could not connect to: " + url, "Connection status: Offline");
            if (put)
                expected.insert (0, "Connection status: Offline");
            EXPECT_EQ (newEvents (*f.ls, before), expected);
            EXPECT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::offline);
            EXPECT_EQ (f.ls->getStatus().errorSeverity, Severity::error);

            // Offline, the device is no longer asked for anything but its identity.
            f.sim.clearLog();
            EXPECT_FALSE (send());
            EXPECT_EQ (f.sim.requestLog (f.ip).size(), 0);
        }
    }
}

TEST (LoudspeakerRequests, SlowOversizedAndBrokenRepliesAreFailedReads)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (7) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::String ip = deviceAddress (7);

    // The inputs reader takes any text as its reply (what is not JSON reports nothing): it
    // succeeds exactly when the request layer gave it text.
    struct Case { const char* action; juce::NamedValueSet fields; bool expectText; };
    const Case cases[] = {
        { "trickle", { { "path", "audio/inputs" }, { "ms", 50 } }, false },
        { "oversize", { { "path", "audio/inputs" }, { "bytes", 64 * 1024 * 1024 } }, false },
        { "cut", { { "path", "audio/inputs" } }, false },
        { "garbage", { { "path", "audio/inputs" } }, false }, // binary with a NUL: no text at all
        { "garbage", { { "path", "audio/inputs" }, { "body", "<html>not json" } }, true }, // text for the caller's parser to refuse
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.action);
        sim.clearFaults();
        sim.setFault (ip, c.action, c.fields);

        auto l = onlineLoudspeaker (ip);
        const auto started = juce::Time::getMillisecondCounter();
        const auto gotText = l->readInputs();
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, (juce::uint32) Loudspeaker::readTimeoutMs + 1000u);
        EXPECT_EQ (gotText, c.expectText);
    }
}

//==================================================================================================
// How the endpoint operations fail: a request of the write-back job or the refresh that the
// loudspeaker itself refuses to send reports nothing (the job meets the same refusal on every
// tick), a click's request reports its failure once per click, an exception becomes one
// exception line and a failed operation, and the thread-cancel unwind passes through every one
// of them.
TEST (LoudspeakerRequests, ARequestRefusedForTheConnectionStatusReportsNothing)
{
    // Never sent, so no device is needed; the address is this file's all the same.
    for (auto status : { ConnectionStatus::initializing, ConnectionStatus::offline, ConnectionStatus::unauthorized })
    {
        for (auto& op : reportingOperations())
        {
            SCOPED_TRACE (toText (status) + " " + op.name);
            auto l = testsupport::quietLoudspeaker (deviceAddress (11), "00:1A:2B:3C:26:01");
            l->initialize (deviceAddress (11));
            l->setConnectionStatus (status);
            const auto entries = l->getEventLog();

            EXPECT_FALSE (op.call (*l));
            EXPECT_FALSE (op.call (*l));
            EXPECT_EQ (l->getEventLog(), entries);
            EXPECT_EQ (l->getStatus().errorSeverity, Severity::none);
        }
    }
}

TEST (LoudspeakerRequests, AClickRefusedForTheConnectionStatusReportsOncePerClick)
{
    // Refused before anything goes out: the client sees no request.
    auto client = std::make_shared<testsupport::FakeHttpClient>();
    InstalledClient installed (client);

    for (auto status : { ConnectionStatus::initializing, ConnectionStatus::offline, ConnectionStatus::unauthorized })
    {
        for (auto& op : clickOperations())
        {
            SCOPED_TRACE (toText (status) + " " + op.name);
            auto l = testsupport::quietLoudspeaker (deviceAddress (11), "00:1A:2B:3C:26:01");
            l->initialize (deviceAddress (11));
            l->setConnectionStatus (status);
            const auto before = l->getEventLog().size();

            for (int click = 1; click <= 2; ++click)
            {
                EXPECT_FALSE (op.call (*l));
                const auto added = newEvents (*l, before);
                ASSERT_EQ (added.size(), click) << added.joinIntoString (" | ");
                EXPECT_EQ (added[0], "Error: " + op.failure);
            }

            EXPECT_EQ (l->getStatus().errorSeverity, Severity::error);
            EXPECT_EQ (l->getStatus().connectionStatus, status);
        }
    }

    EXPECT_TRUE (client->requests().empty());
}

// Credentials that the device refuses: the loudspeaker shows "Unauthorized", and the event
// subscription that its job then cannot send does not turn that into "Error".
TEST (LoudspeakerRequests, RefusedCredentialsShowUnauthorized)
{
    const juce::String ip = deviceAddress (12);
    testsupport::Simulator sim { "ip=" + deviceAddress (12) + ",mac=00:1A:2B:3C:26:02,password=other" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    Loudspeaker l (ip, "00:1A:2B:3C:26:02", "loudspeaker");
    l.initialize (ip);

    ASSERT_TRUE (pumpUntil ([&] { return l.getStatus().connectionStatus == ConnectionStatus::unauthorized && testsupport::settled (l); }, 5000));
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &l }));

    EXPECT_EQ (l.getStatus().errorSeverity, Severity::none);
    EXPECT_EQ (l.getStatusText(), "Unauthorized");
    for (auto& entry : l.getEventLog())
        EXPECT_FALSE (entry.contains ("failed")) << entry;

    // A request that was sent and failed is still reported.
    auto sent = testsupport::quietOnlineLoudspeaker (ip, "00:1A:2B:3C:26:02");
    sent->setCredentials ("admin", "other");
    sim.setFault (ip, "status", { { "path", "events/setup" }, { "status", 500 }, { "count", 1 } });
    EXPECT_FALSE (sent->setupEvents());
    EXPECT_TRUE (sent->getEventLog()[0].endsWith ("Error: Enabling event tracking failed!"));
}

TEST (LoudspeakerRequests, AnExceptionIsOneLineAndAFailedOperation)
{
    InstalledClient installed (std::make_shared<FailingClient> (FailingClient::Mode::throwError));
    testsupport::CapturingLogger log;

    for (auto& op : guardedOperations())
    {
        SCOPED_TRACE (op.name);
        auto l = testsupport::quietOnlineLoudspeaker (deviceAddress (13), "00:1A:2B:3C:26:03");
        l->setPowerState (PowerState::active); // the events poll asks only an active device
        log.clear();

        EXPECT_FALSE (op.call (*l));
        EXPECT_EQ (log.countContaining ("exception occurred in: loudspeaker at line "), 1) << log.text();
        EXPECT_TRUE (requestsIdle (l)) << "released on the way out";
    }
}

TEST (LoudspeakerRequests, TheThreadCancelUnwindPassesThroughEveryOperation)
{
    InstalledClient installed (std::make_shared<FailingClient> (FailingClient::Mode::exitThread));

    for (auto& op : guardedOperations())
    {
        SCOPED_TRACE (op.name);
        auto l = testsupport::quietOnlineLoudspeaker (deviceAddress (14), "00:1A:2B:3C:26:04");
        l->setPowerState (PowerState::active);

        struct Run
        {
            const Operation* op;
            Loudspeaker* l;
            bool returned = false;
        } run { &op, l.get() };

        // A swallowed forced unwind aborts the process ("exception not rethrown").
        pthread_t thread;
        ASSERT_EQ (pthread_create (&thread, nullptr, [] (void* arg) -> void*
        {
            auto* r = static_cast<Run*> (arg);
            r->op->call (*r->l);
            r->returned = true;
            return nullptr;
        }, &run), 0);

        ASSERT_EQ (pthread_join (thread, nullptr), 0);
        EXPECT_FALSE (run.returned) << "the thread ended inside the request";
        EXPECT_TRUE (requestsIdle (l)) << "released by the unwind";
    }
}

//==================================================================================================
// Replies that crashed or froze the application before: bytes that are not UTF-8 and nesting
// deep enough to overflow a recursive parser's stack. Each must be the same failed read, with
// the same report, as any other reply that is not JSON, and leave the loudspeaker working.
TEST (LoudspeakerRequests, HostileRepliesAreFailedReadsThatLeaveTheLoudspeakerWorking)
{
    Fixture f (deviceAddress (40));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    struct Reader
    {
        const char* path;
        std::function<bool (Loudspeaker&)> read;
    };

    const Reader readers[] = {
        { "device/info",            [] (Loudspeaker& l) { return l.readDeviceInfo(); } },
        { "audio/volume",           [] (Loudspeaker& l) { return l.readVolume(); } },
        { "audio/filters/roomUser", [] (Loudspeaker& l) { return l.readRoomFilters(); } },
        { "network/zone",           [] (Loudspeaker& l) { return l.readZone(); } },
        { "profile/list",           [] (Loudspeaker& l) { return l.readProfileList(); } },
    };

    struct Body
    {
        const char* what;
        juce::String text;
        const char* encoding;
    };

    // Latin-1 "°±²³" and the like: continuation bytes where no sequence started.
    const auto latin1 = juce::String::fromUTF8 ("{\"zone\": \"\xc2\xb0\xc2\xb1\xc2\xb2\xc2\xb3\"}");
    const Body bodies[] = {
        { "Latin-1 text",      latin1,                                            "latin-1" },
        { "60 KB of Latin-1",  juce::String::repeatedString (juce::String::fromUTF8 ("\xc2\xb0\xc2\xb1\xc2\xb2\xc2\xb3"), 15000), "latin-1" },
        { "deep arrays",       juce::String::repeatedString ("[", 100000),                     "utf-8" },
        { "deep objects",      "{\"sos\":" + juce::String::repeatedString ("{\"a\":", 50000), "utf-8" },
    };

    for (auto& r : readers)
    {
        SCOPED_TRACE (r.path);

        // What an ordinary reply that is not JSON makes the reader report.
        f.reset();
        f.arrangeBody (r.path, "<html>busy</html>", "utf-8");
        const bool expectedResult = r.read (*f.ls);
        const auto expectedEvent = f.ls->getEventLog().isEmpty() ? juce::String() : f.newestEvent();

        for (auto& b : bodies)
        {
            SCOPED_TRACE (b.what);
            f.reset();
            f.arrangeBody (r.path, b.text, b.encoding);

            EXPECT_EQ (r.read (*f.ls), expectedResult);
            EXPECT_EQ (f.ls->getEventLog().isEmpty() ? juce::String() : f.newestEvent(), expectedEvent);
            EXPECT_EQ (f.ls->getStatus().connectionStatus, ConnectionStatus::online);

            // The device's own reply reads again.
            EXPECT_TRUE (r.read (*f.ls));
        }
    }
}

//==================================================================================================
// What devices put into the logs: no secrets, no forged or flooding lines from outside text, a
// device failing for ever costs little log, and the network log survives a re-initialisation
// while the job writes to it.
TEST (LoudspeakerRequests, LoggedBodiesAndHeadersHideTheirSecrets)
{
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

TEST (LoudspeakerRequests, FailedRequestsLogNoSecrets)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (8) + ",mac=00:1A:2B:3C:4D:5E" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    AppLog appLog;
    const juce::String ip = deviceAddress (8);

    sim.setFault (ip, "status", { { "path", "network/ipv4" }, { "status", 400 } });
    auto l = onlineLoudspeaker (ip);
    const auto logs = networkLogs ("001A2B3C4D5E");
    ASSERT_EQ (logs.size(), 1);

    // The body carries "auth": "admin:TopSecret1".
    const auto send = [&] { return l->setNetworkSettings ("static", "h", ip, "255.0.0.0", "127.0.0.1", "239.0.0.9", 49200, "admin", "TopSecret1"); };
    EXPECT_FALSE (send());
    EXPECT_EQ ((int) testsupport::lastRequest (sim, ip, "network/ipv4", "PUT")["status"], 400);

    sim.setFault (ip, "cut", { { "path", "network/ipv4" } });
    EXPECT_TRUE (send());
    EXPECT_TRUE (testsupport::lastRequest (sim, ip, "network/ipv4", "PUT")["body"].toString().contains ("admin:TopSecret1"));

    const auto networkLogText = logs.getFirst().loadFileAsString();
    EXPECT_TRUE (networkLogText.contains ("Failed in PUT http://" + deviceAddress (8) + ":9000/network/ipv4"));
    EXPECT_TRUE (networkLogText.contains ("Connected!"));

    for (auto& text : { networkLogText, appLog.text() })
    {
        EXPECT_FALSE (text.contains ("TopSecret1"));
        EXPECT_FALSE (text.contains ("YWRtaW46cXVpbHQ="));
    }

    EXPECT_TRUE (appLog.text().contains ("Postdata : "));

    // The network log is named from the MAC's hex digits and lives beside the application log.
    EXPECT_TRUE (logs.getFirst().getFileName().startsWith ("001A2B3C4D5E_network"));
    EXPECT_EQ (logs.getFirst().getParentDirectory(), logFile.getParentDirectory());
}

TEST (LoudspeakerRequests, OutsideTextCannotForgeOrFloodALine)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (21) + ",mac=00:1A:2B:3C:25:01", "ip=" + deviceAddress (22) + ",mac=00:1A:2B:3C:25:02" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    AppLogFile log;

    // The second device reports a forged MAC itself and answers its events poll with a flood of
    // text holding forged lines.
    ASSERT_TRUE (sim.setState (deviceAddress (22), "device/id", testsupport::object ({ { "mac", "00:1A:2B:3C:25:02" + forgery } })));
    const auto flood = juce::String::repeatedString ("x" + forgery, 40000); // about 1.7 MB
    sim.setFault (deviceAddress (22), "garbage", { { "path", "events" }, { "body", flood } });

    // The first comes from a discovery answer whose MAC carries the forgery.
    DeviceManager dm;
    dm.queryDevices();
    dm.stopTimer();
    dm.addDiscoveredDevice (deviceAddress (21), "00:1A:2B:3C:25:01" + forgery, 9000, "CL-8._dodiro._tcp.local");
    dm.addDiscoveredDevice (deviceAddress (22), "00:1A:2B:3C:25:02", 9000, "CL-8._dodiro._tcp.local");
    dm.timerCallback();
    dm.stopTimer();
    ASSERT_EQ (dm.getDevices().size(), 2u);

    // Until the flood's own report is in the log: the first events poll comes with a timer after
    // the subscription, so no state of the devices says it has run.
    const juce::String floodReport = " Warning: Reading events failed: ";
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (auto& d : dm.getDevices())
            if (! testsupport::settled (*d))
                return false;
        return log.file.loadFileAsString().contains (floodReport);
    }, 30000)) << log.file.loadFileAsString().substring (0, 4000);

    // A third has an address with a line break (a device file can hold one): the failed
    // request names it.
    auto third = testsupport::quietLoudspeaker (deviceAddress (23) + forgery, "00:1A:2B:3C:25:03");
    third->initialize (deviceAddress (23) + forgery);
    third->setConnectionStatus (ConnectionStatus::online);
    EXPECT_FALSE (third->readVolume());

    const auto lines = log.lines();
    EXPECT_EQ (forgedLines (lines), 0) << log.file.loadFileAsString().substring (0, 4000);

    // Each outside text is still there, on its own line, control characters shown as '?'.
    const auto all = lines.joinIntoString ("\n");
    EXPECT_TRUE (all.contains (" 00:1A:2B:3C:25:01??exception occurred in: forged at line 1? Connection status: Offline"));
    EXPECT_TRUE (all.contains ("Could not connect: http://" + deviceAddress (23) + "??exception occurred in: forged at line 1?:9000/audio/volume"));
    EXPECT_TRUE (all.contains (" 00:1A:2B:3C:25:02??exception occurred in: forged at line 1? Warning: Reading events failed: "
                               "x??exception occurred in: forged at line 1?x"));

    // The flood is cut: no line of the log or entry of the event logs comes near its size.
    for (auto& line : lines)
        EXPECT_LT (line.length(), 1000) << line.substring (0, 200);

    for (auto& d : dm.getDevices())
        for (auto& entry : d->getEventLog())
        {
            EXPECT_LT (entry.length(), 600);
            EXPECT_FALSE (entry.containsAnyOf ("\r\n")) << entry;
        }
}

// One device answers one endpoint of its full refresh with 404 for ever (old firmware): the
// job retries at every turn the registry's clock gives it (here as fast as the test ticks), but
// the application log holds each report once and sums the repeats up instead of growing by
// hundreds of kilobytes a minute.
TEST (LoudspeakerRequests, ADeviceFailingForEverGrowsTheLogSlowly)
{
    const juce::String ip = deviceAddress (30);
    testsupport::Simulator sim { "ip=" + deviceAddress (30) + ",mac=00:1A:2B:3C:25:10" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.setFault (ip, "status", { { "path", "device/features" }, { "status", 404 } });

    AppLogFile log;
    auto l = std::make_unique<Loudspeaker> (ip, "00:1A:2B:3C:25:10", "loudspeaker");
    l->initialize (ip);

    // Past the first jobs (a few failed reads), then a measured stretch of forty more retries,
    // as long as the machine takes for them.
    const auto featureReads = [&]
    {
        l->registryTick();
        return testsupport::requestCount (sim, ip, "device/features", "GET");
    };
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return featureReads() >= 3; }, 20000));
    testsupport::flushMessages();
    const auto sizeBefore = log.size();
    const auto retriesBefore = featureReads();
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return featureReads() >= retriesBefore + 40; }, 60000))
        << "the failing read is still retried at its turns";
    const auto measuredMs = (juce::int64) juce::jmax<juce::uint32> (1, juce::Time::getMillisecondCounter() - started);
    const auto growth = log.size() - sizeBefore;
    const auto retries = featureReads() - retriesBefore;

    const auto perMinute = growth * 60000 / measuredMs;
    std::cout << "retries in " << measuredMs << " ms: " << retries << ", log growth " << growth
              << " bytes, about " << perMinute << " bytes a minute" << std::endl;

    EXPECT_LT (perMinute, 16 * 1024);

    const auto url = "http://" + ip + ":9000/api/v1/device/features";
    int notFound = 0;
    for (auto& line : log.lines())
        notFound += line == "Not found: " + url ? 1 : 0;
    EXPECT_EQ (notFound, 1);

    // Going away, the loudspeaker tells how often each held-back line came.
    l.reset();
    const auto lines = log.lines();
    int summaries = 0;
    for (auto& line : lines)
    {
        if (line.startsWith ("Not found: " + url + " ... repeated "))
        {
            ++summaries;
            EXPECT_GE (line.fromLastOccurrenceOf ("repeated ", false, false).getIntValue(), retries) << line;
        }
    }
    EXPECT_EQ (summaries, 1);
}

// The message thread initialises a loudspeaker again (creating its network log once the MAC is
// known) while an upload on another thread writes to that log. Meant for the TSan build.
TEST (LoudspeakerRequests, NetworkLogCreatedWhileAnotherThreadWritesToIt)
{
    const juce::String ip = deviceAddress (31);
    testsupport::Simulator sim { "ip=" + deviceAddress (31) + ",mac=00:1A:2B:3C:25:20" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    const auto payload = testsupport::testHome().getChildFile ("payload.bin");
    ASSERT_TRUE (payload.replaceWithText ("0123456789"));

    // No usable MAC yet, so no network log yet.
    auto l = testsupport::quietLoudspeaker (ip, {});
    l->initialize (ip);
    l->setConnectionStatus (ConnectionStatus::online);
    ASSERT_EQ (networkLogs().size(), 0);

    std::atomic<int> uploads { 0 };
    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        while (! stop)
            if (l->testUpload (payload))
                ++uploads;
    });

    // The writer stops however the test ends.
    struct Joined
    {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() { stop = true; thread.join(); }
    } joined { stop, writer };

    // The log is made while uploads are under way: the writer's first ones went nowhere.
    ASSERT_TRUE (pumpUntil ([&] { return uploads > 0; }, 60000));
    ASSERT_TRUE (l->readDeviceId()); // the device tells its MAC
    l->initialize (ip);              // which names the network log now

    // The sign: an upload the writer made after that is in the new log.
    const auto uploadLine = " PUT http://" + deviceAddress (31) + ":9000/test/upload";
    juce::File file;
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto files = networkLogs();
        file = files.isEmpty() ? juce::File() : files.getFirst();
        return file.existsAsFile() && file.loadFileAsString().contains (uploadLine);
    }, 60000)) << uploads.load() << " uploads";
    stop = true;

    EXPECT_EQ (networkLogs().size(), 1);
    EXPECT_TRUE (file.getFileName().startsWith ("001A2B3C2520_network"));
    EXPECT_TRUE (file.loadFileAsString().contains ("Connected!"));
}
