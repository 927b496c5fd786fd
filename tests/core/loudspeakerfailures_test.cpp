// How the loudspeaker's endpoint operations fail: a request that the loudspeaker itself
// refuses to send reports nothing, an exception becomes one exception line and a failed
// operation, the thread-cancel unwind passes through every one of them, the Dante identity
// decides a refresh whose features read failed, and a new firmware update gets all its
// attempts.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/httpclient.h"
#include "core/loudspeaker.h"
#include "support/loudspeakertestaccess.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <functional>
#include <pthread.h>
#include <stdexcept>

using testsupport::deviceAddress;

using testsupport::pumpUntil;
using Access = LoudspeakerTestAccess;

namespace
{
    // A named call of one loudspeaker operation that returns the operation's success. This lets
    // each test loop over the operations and name the failing one through SCOPED_TRACE.
    struct Operation
    {
        const char* name;
        std::function<bool (Loudspeaker&)> call;
    };

    // Every endpoint operation that sends through the request layer and reports its failure.
    const std::vector<Operation>& reportingOperations()
    {
        // Built once on first use and shared by every test. The write arguments are fixed values,
        // since only the failure path matters here.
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
            { "startTrace",          [] (Loudspeaker& l) { return l.startTrace(); } },
            { "setupEvents",         [] (Loudspeaker& l) { return l.setupEvents(); } },
            { "writeIssSettings",    [] (Loudspeaker& l) { return l.writeIssSettings (10, 20, 30, false); } },
            { "writeInputs",         [] (Loudspeaker& l) { return l.writeInputs ("ANALOG", {}); } },
            { "writeDelay",          [] (Loudspeaker& l) { return l.writeDelay (1.0f); } },
            { "writeSensitivity",    [] (Loudspeaker& l) { return l.writeSensitivity (1.0f); } },
            { "setZone",             [] (Loudspeaker& l) { return l.setZone (3, "Hall"); } },
            { "storeProfile",        [] (Loudspeaker& l) { return l.storeProfile (2, "Night"); } },
            { "restoreProfile",      [] (Loudspeaker& l) { return l.restoreProfile (2); } },
            { "confirmFirmwareUpdate", [] (Loudspeaker& l) { return l.confirmFirmwareUpdate(); } },
            { "setNetworkSettings",  [] (Loudspeaker& l) { return l.setNetworkSettings ("auto", "h", deviceAddress (9), "255.0.0.0", "127.0.0.1",
                                                                                         "239.0.0.9", 49200, {}, {}); } },
        };
        return list;
    }

    // The readers and writers that catch what their reply handling throws.
    const std::vector<Operation>& guardedOperations()
    {
        // Shares most entries with reportingOperations, but adds readDeviceInfo, readIssSettings,
        // readLed, pollEvents and readTrace. It leaves out setupEvents and every write except
        // writeLed.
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
        // throwError exercises the catch path of an operation; exitThread exercises the path a
        // forced unwind must take through that same catch.
        enum class Mode { throwError, exitThread };
        explicit FailingClient (Mode m) : mode (m) {}

        // Never returns a Response. Each request either ends the calling thread or throws, so no
        // operation can succeed while this client is installed.
        Response perform (const Request&) override
        {
            // On glibc, pthread_exit unwinds the stack with a forced-unwind exception. A catch
            // (...) sees it and must rethrow it.
            if (mode == Mode::exitThread)
                pthread_exit (nullptr);

            throw std::runtime_error ("reply handling failed");
        }

    private:
        Mode mode;
    };

    // Installs the client for the scope and installs nullptr when the scope ends. The destructor
    // also runs when an ASSERT returns from the test early, so the failing client goes with the
    // scope.
    struct InstalledClient
    {
        explicit InstalledClient (std::shared_ptr<HttpClient> c) { HttpClient::install (std::move (c)); }
        ~InstalledClient() { HttpClient::install (nullptr); }
    };

    // A loudspeaker marked online without any exchange with a device. Its operations send at once,
    // so their outcome depends only on the client or simulator behind the address.
    std::unique_ptr<Loudspeaker> online (const juce::String& ip, const juce::String& mac)
    {
        auto l = testsupport::quietLoudspeaker (ip, mac);
        l->initialize (ip);
        l->setConnectionStatus (ConnectionStatus::online);
        return l;
    }
}

//==================================================================================================
TEST (LoudspeakerFailures, ARequestRefusedForTheConnectionStatusReportsNothing)
{
    // Never sent, so no device is needed; the address is this file's all the same.
    for (auto status : { ConnectionStatus::initializing, ConnectionStatus::offline, ConnectionStatus::unauthorized })
    {
        for (auto& op : reportingOperations())
        {
            SCOPED_TRACE (toText (status) + " " + op.name);
            // A fresh loudspeaker for each pair, so one operation's log entries or severity cannot
            // hide another's.
            auto l = testsupport::quietLoudspeaker (deviceAddress (1), "00:1A:2B:3C:26:01");
            l->initialize (deviceAddress (1));
            l->setConnectionStatus (status);
            // The snapshot is taken after setConnectionStatus, so any entries the status change
            // adds do not count against the operation.
            const auto entries = l->getEventLog();

            // A refused operation returns false, adds no log entry and leaves the severity at
            // none.
            EXPECT_FALSE (op.call (*l));
            EXPECT_EQ (l->getEventLog(), entries);
            EXPECT_EQ (l->getStatus().errorSeverity, Severity::none);
        }
    }
}

// Credentials that the device refuses: the loudspeaker shows "Unauthorized", and the event
// subscription that its job then cannot send does not turn that into "Error".
TEST (LoudspeakerFailures, RefusedCredentialsShowUnauthorized)
{
    const juce::String ip = deviceAddress (2);
    // The simulator's password differs from the one the loudspeaker sends, so the device refuses
    // each request of the job.
    testsupport::Simulator sim { "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:26:02,password=other" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    Loudspeaker l (ip, "00:1A:2B:3C:26:02", "loudspeaker");
    l.initialize (ip);

    // Waits up to 5000 ms for both the unauthorized status and the end of the job. The 300 ms pump
    // after it lets late messages land before the checks.
    ASSERT_TRUE (pumpUntil ([&] { return l.getStatus().connectionStatus == ConnectionStatus::unauthorized && ! Access::jobRunning (l); }, 5000));
    testsupport::pumpMessages (300);

    EXPECT_EQ (l.getStatus().errorSeverity, Severity::none);
    EXPECT_EQ (l.getStatusText(), "Unauthorized");
    // Requests that the unauthorized status kept from being sent, such as the event subscription,
    // must not log a failure.
    for (auto& entry : l.getEventLog())
        EXPECT_FALSE (entry.contains ("failed")) << entry;

    // A request that was sent and failed is still reported.
    auto sent = online (ip, "00:1A:2B:3C:26:02");
    sent->setCredentials ("admin", "other");
    sim.setFault (ip, "status", { { "path", "events/setup" }, { "status", 500 }, { "count", 1 } });
    EXPECT_FALSE (sent->setupEvents());
    // Index 0 is the newest entry, so this is the failure the call just logged.
    EXPECT_TRUE (sent->getEventLog()[0].endsWith ("Error: Enabling event tracking failed!"));
}

//==================================================================================================
TEST (LoudspeakerFailures, AnExceptionIsOneLineAndAFailedOperation)
{
    // Every request throws. The capturing logger collects what the loudspeaker logs about it.
    InstalledClient installed (std::make_shared<FailingClient> (FailingClient::Mode::throwError));
    testsupport::CapturingLogger log;

    for (auto& op : guardedOperations())
    {
        SCOPED_TRACE (op.name);
        auto l = online (deviceAddress (3), "00:1A:2B:3C:26:03");
        l->setPowerState (PowerState::active); // the events poll asks only an active device
        log.clear();

        EXPECT_FALSE (op.call (*l));
        // Exactly one line per operation carries the exception prefix, so a caught exception is
        // neither logged twice nor lost.
        EXPECT_EQ (log.countContaining ("exception occurred in: loudspeaker at line "), 1) << log.text();
        // Whatever the operation held for its request must be released, even though it left
        // through a catch.
        EXPECT_TRUE (LoudspeakerTestAccess::requestsIdle (*l)) << "released on the way out";
    }
}

// Each operation runs on a thread of its own, which the client ends in the middle of the request
// with pthread_exit.
TEST (LoudspeakerFailures, TheThreadCancelUnwindPassesThroughEveryOperation)
{
    InstalledClient installed (std::make_shared<FailingClient> (FailingClient::Mode::exitThread));

    for (auto& op : guardedOperations())
    {
        SCOPED_TRACE (op.name);
        auto l = online (deviceAddress (4), "00:1A:2B:3C:26:04");
        l->setPowerState (PowerState::active);

        // Shared with the thread by pointer. returned stays false unless the call comes back.
        struct Run
        {
            const Operation* op;
            Loudspeaker* l;
            bool returned = false;
        } run { &op, l.get() };

        // A swallowed forced unwind aborts the process ("exception not rethrown").
        pthread_t thread;
        // A lambda without captures converts to the plain function pointer that pthread_create
        // takes.
        ASSERT_EQ (pthread_create (&thread, nullptr, [] (void* arg) -> void*
        {
            auto* r = static_cast<Run*> (arg);
            r->op->call (*r->l);
            r->returned = true;
            return nullptr;
        }, &run), 0);

        ASSERT_EQ (pthread_join (thread, nullptr), 0);
        // returned still false shows that the unwind carried the thread from inside the request to
        // its end, past every catch on the way.
        EXPECT_FALSE (run.returned) << "the thread ended inside the request";
        EXPECT_TRUE (LoudspeakerTestAccess::requestsIdle (*l)) << "released by the unwind";
    }
}

//==================================================================================================
// Full refresh, step 4: with the Dante flag set (also from an earlier read) the identity read
// decides, not the features read.
TEST (LoudspeakerFailures, TheDanteIdentityDecidesAfterAFailedFeaturesRead)
{
    // The device at deviceAddress (10) keeps the simulator's default Dante module. The one at
    // deviceAddress (11) is started with dante=false.
    testsupport::Simulator sim { "ip=" + deviceAddress (10) + ",mac=00:1A:2B:3C:26:10", "ip=" + deviceAddress (11) + ",mac=00:1A:2B:3C:26:11,dante=false" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    struct Case
    {
        const char* what;
        juce::String ip;
        bool identityFails;
        bool refreshed;
        int identityReads;
    };

    // identityReads counts the GETs of aoip/dante/identity in the second refresh. There is one
    // whenever the Dante flag is set, even if that read then fails, and none without a module.
    const Case cases[] = {
        { "Dante module, identity answers", deviceAddress (10), false, true, 1 },
        { "Dante module, identity fails too", deviceAddress (10), true, false, 1 },
        { "no Dante module", deviceAddress (11), false, false, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Faults from the previous case would otherwise still apply.
        sim.clearFaults();
        // The MAC follows the address, so both Dante cases talk to the same simulated device.
        auto l = online (c.ip, "00:1A:2B:3C:26:1" + juce::String (c.ip).getLastCharacters (1));
        // A refresh without faults fills in the features first. voviviv is expected true only for
        // the device at deviceAddress (10).
        ASSERT_TRUE (l->refreshAll());
        EXPECT_EQ (l->getFeatures().voviviv, juce::String (c.ip) == deviceAddress (10));

        // Clearing the log makes the request counts below cover only the second refresh.
        sim.clearLog();
        // Old firmware without the endpoint.
        sim.setFault (c.ip, "status", { { "path", "device/features" }, { "status", 404 } });
        // A second 404, for the identity read, so that neither source can confirm the module.
        if (c.identityFails)
            sim.setFault (c.ip, "status", { { "path", "aoip/dante/identity" }, { "status", 404 } });

        // The refresh succeeds only when the identity read answers.
        EXPECT_EQ (l->refreshAll(), c.refreshed);
        EXPECT_EQ (testsupport::requestCount (sim, c.ip, "aoip/dante/identity", "GET"), c.identityReads);
        // A profile/list read shows that the refresh went on past step 4.
        EXPECT_EQ (testsupport::requestCount (sim, c.ip, "profile/list", "GET"), c.refreshed ? 1 : 0) << "the sequence goes on";
        // In all three cases the failed features read is logged, whether or not the refresh
        // continues.
        EXPECT_TRUE (l->getEventLog().joinIntoString ("\n").contains ("Error: Reading features failed..."));
    }
}

//==================================================================================================
TEST (LoudspeakerFailures, ANewUpdateGetsAllItsUploadAttempts)
{
    const juce::String ip = deviceAddress (20);
    testsupport::Simulator sim { "ip=" + deviceAddress (20) + ",mac=00:1A:2B:3C:26:20" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // The fault has no count, so every upload of this test answers 500.
    sim.setFault (ip, "status", { { "path", "device/uploadFw" }, { "status", 500 } });

    // A small bundle in the test home. Its first line names 1.5.0, the version that
    // setAvailableUpdate is given below.
    const auto bundle = testsupport::testHome().getChildFile ("bundle.bun");
    ASSERT_TRUE (bundle.replaceWithText ("CORVALI-FW 1.5.0\n0123456789"));

    auto l = online (ip, "00:1A:2B:3C:26:20");

    // The first update fails twice, one attempt short of being abandoned ...
    l->setAvailableUpdate ("1.5.0", bundle.getFullPathName(), "note");
    l->startFirmwareUpdate();
    // maxUploadAttempts − 1 failed uploads, each returning false, which leaves the first update
    // one attempt short of the limit.
    for (int i = 0; i < Loudspeaker::maxUploadAttempts - 1; ++i)
        EXPECT_FALSE (l->uploadFirmware());

    // ... and then the user starts it again: it has its attempts afresh.
    l->startFirmwareUpdate();
    for (int i = 0; i < Loudspeaker::maxUploadAttempts - 1; ++i)
    {
        EXPECT_FALSE (l->uploadFirmware()) << "attempt " << i + 1 << " of the new update";
        EXPECT_EQ (l->getStatus().updateStatus, UpdateState::updating);
    }

    // The last allowed attempt also answers 500. This call returns true as the loudspeaker
    // abandons the update and puts updateStatus back to none. The literal 3 in the message holds
    // only while maxUploadAttempts is 3.
    EXPECT_TRUE (l->uploadFirmware());
    EXPECT_EQ (l->getStatus().updateStatus, UpdateState::none);
    EXPECT_TRUE (l->getEventLog()[0].endsWith ("Error: Firmware update abandoned after 3 failed uploads"));
    // With maxUploadAttempts at 3: two PUTs from the first update plus three from the second, 2 ×
    // 3 − 1 = 5 in all.
    EXPECT_EQ (testsupport::requestCount (sim, ip, "device/uploadFw", "PUT"), 2 * Loudspeaker::maxUploadAttempts - 1);
}
