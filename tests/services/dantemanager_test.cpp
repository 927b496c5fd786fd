// The Dante-device resolver against the scriptable library: construction and its failure
// paths, devices opened in registry order, the state pass, component queries, receive channels
// into the identity record, monitoring messages, loudspeakers leaving the registry, the thread.
// No network traffic; loudspeakers of this file carry addresses of the loopback block the build
// gives it only as labels.

#include <gtest/gtest.h>

#include "core/devicemanager.h"
#include "core/globals.h"
#include "services/dantemanager.h"
#include "services/dantemonitormessage.h"
#include "services/dantetestmessages.h"
#include "services/networkservicemanager.h"
#include "support/fakedanteapi.h"
#include "support/loudspeakertestsupport.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <mutex>

using testsupport::deviceAddress;

using testsupport::pumpUntil;

namespace
{
    using dantetest::Bytes;
    using dantetest::head;
    using dantetest::body;
    using dantetest::sourceId;
    using dantetest::sourceProcess;

    // A resolver over a scriptable library and a registry list that the test changes. Its
    // thread runs only where a test starts it; elsewhere the test makes the thread's calls.
    struct Resolver
    {
        // The manager's registry callback locks listLock and returns the vector by value, so each
        // call hands the manager a copy taken at that moment, while the test may add or remove
        // loudspeakers from its own thread.
        explicit Resolver (FakeDanteApi::Setup setup = {})
        {
            auto api = std::make_unique<FakeDanteApi> (setup);
            // The raw pointer is taken before the move, because `api` is empty afterwards; it
            // stays valid for as long as `manager` owns the library.
            fake = api.get();
            manager = std::make_unique<DanteManager> (std::move (api), [this]
            {
                std::lock_guard<std::mutex> l (listLock);
                return list;
            });
        }

        std::shared_ptr<Loudspeaker> add (const juce::String& danteName)
        {
            // n is the 1-based place the new loudspeaker takes, so each one gets its own address
            // and hardware string; the third added gets deviceAddress (3) and a last pair of "03".
            const auto n = (int) list.size() + 1;
            std::shared_ptr<Loudspeaker> speaker = testsupport::quietLoudspeaker (
                deviceAddress (n), "02:00:00:00:55:" + juce::String (n).paddedLeft ('0', 2));
            // Only the Dante name is set here; a loudspeaker with an empty name is passed over by
            // openDevices and never gets a handle.
            speaker->updateDanteIdentity ([&] (DanteIdentity& id) { id.fname = danteName; });
            std::lock_guard<std::mutex> l (listLock);
            list.push_back (speaker);
            return speaker;
        }

        void remove (const std::shared_ptr<Loudspeaker>& speaker)
        {
            std::lock_guard<std::mutex> l (listLock);
            // The speaker must be in the list, since erase is given whatever std::find returns.
            list.erase (std::find (list.begin(), list.end(), speaker));
        }

        // The loudspeaker's device opened and every answer delivered.
        void open (const std::shared_ptr<Loudspeaker>& speaker)
        {
            manager->openDevice (speaker);
            // openDevice only asks; this step is what delivers the answers the fake has queued.
            manager->runEventLoopStep();
        }

        // Non-owning; it points into the library that `manager` owns.
        FakeDanteApi* fake = nullptr;
        std::mutex listLock;
        std::vector<std::shared_ptr<Loudspeaker>> list;
        // Declared last, so it is destroyed first, before the list and mutex that its registry
        // callback reads.
        std::unique_ptr<DanteManager> manager;
    };

    DanteIdentity identity (const Loudspeaker& speaker)
    {
        // The identity comes back by value, so the tests compare a copy taken at that moment.
        return speaker.getDanteIdentity();
    }
}

//==================================================================================================
// Construction.

TEST (DanteManager, ConstructionStopsAtEachFailingStep)
{
    // These are the calls every row makes up to the client; each row appends what follows, or
    // stops there.
    const juce::String upToClient = "createEnvironment domainHandler eventLoop createDeviceCollection "
                                    "createClientConfig corvali_conmon_client";
    struct Row
    {
        const char* what;
        FakeDanteApi::Setup setup;
        juce::String calls;
        bool environment, client;
    };

    // Each failing setup differs from the default in a single field, so each row tests one
    // failure.
    FakeDanteApi::Setup ready, notReady, noEnvironment, noMemory, noClient, noConnection;
    notReady.ready = false;
    noEnvironment.environmentError = 5;
    noMemory.configOutOfMemory = true;
    noClient.clientError = 7;
    noConnection.connectError = 8;

    // The rows show the following. Without an environment, the error text is read and the client
    // is still built. When the library is not ready, construction stops after connectClient with
    // nothing registered. Running out of memory stops at the configuration. A failed connection
    // still counts as having a client.
    const Row rows[] = {
        { "ready at once", ready,
          upToClient + " createClient releaseClientConfig setClientListener connectClient "
                       "registerMonitoringMessages 2 remote registerMonitoringMessages 3 remote subscribeGlobal 2",
          true, true },
        { "not ready yet", notReady,
          upToClient + " createClient releaseClientConfig setClientListener connectClient", true, true },
        { "no environment", noEnvironment,
          "createEnvironment errorText 5 createDeviceCollection createClientConfig corvali_conmon_client "
          "createClient releaseClientConfig setClientListener connectClient "
          "registerMonitoringMessages 2 remote registerMonitoringMessages 3 remote subscribeGlobal 2",
          false, true },
        { "no configuration", noMemory, upToClient, true, false },
        { "no client", noClient, upToClient + " createClient releaseClientConfig", true, false },
        { "no connection", noConnection,
          upToClient + " createClient releaseClientConfig setClientListener connectClient", true, true },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Resolver r (row.setup);
        // The whole call log is compared as one string, so missing, extra or reordered calls all
        // fail.
        EXPECT_EQ (r.fake->calls().joinIntoString (" "), row.calls);
        EXPECT_EQ (r.manager->hasEnvironment(), row.environment);
        EXPECT_EQ (r.manager->hasMonitoringClient(), row.client);
        EXPECT_FALSE (r.manager->isThreadRunning());
    }

    FakeDanteApi::Setup outOfMemory;
    outOfMemory.configOutOfMemory = true;
    Resolver r (outOfMemory);
    // Called again on the out-of-memory setup, the registration returns the library's error code
    // instead of hiding it.
    EXPECT_EQ (r.manager->registerConmonClient(), DanteApi::noMemory);
}

TEST (DanteManager, ReadyEventRegistersAndSubscribesAgain)
{
    FakeDanteApi::Setup setup;
    setup.ready = false;
    Resolver r (setup);
    // The calls made during construction are dropped, so only what the events cause is checked.
    r.fake->clearCalls();

    r.fake->setReady (true);
    r.fake->queueClientEvent (0x01); // not a ready change
    r.manager->runEventLoopStep();
    // Readiness alone does nothing: the manager acts only on a ready-change event, not on the
    // flag.
    EXPECT_TRUE (r.fake->calls().isEmpty());

    r.fake->queueClientEvent (DanteApi::clientReadyChanged);
    r.manager->runEventLoopStep();
    // These are the same three calls that a ready-at-once construction ends with.
    EXPECT_EQ (r.fake->calls().joinIntoString (","),
               "registerMonitoringMessages 2 remote,registerMonitoringMessages 3 remote,subscribeGlobal 2");
}

TEST (DanteManager, TheApplicationsUnavailableLibraryLeavesOnlyAnIdleObject)
{
    DanteManager manager; // the layer the application links
    EXPECT_FALSE (manager.hasEnvironment());
    EXPECT_FALSE (manager.hasMonitoringClient());
    EXPECT_FALSE (manager.isThreadRunning());
    // Without the library, a step reports an error rather than ok.
    EXPECT_NE (manager.runEventLoopStep(), DanteApi::ok);
}

TEST (DanteManager, ServiceManagerCreatesTheResolverAndNeverStartsIt)
{
    // A raw new/delete pair is used so that the global can be checked after the destructor has run
    // and reset it to null.
    auto* services = new NetworkServiceManager();
    ASSERT_NE (danteManager, nullptr);
    EXPECT_FALSE (danteManager->isThreadRunning());
    EXPECT_FALSE (danteManager->hasEnvironment());
    delete services;
    EXPECT_EQ (danteManager, nullptr);
}

//==================================================================================================
// Opening devices.

TEST (DanteManager, OpensOneDevicePerCallInRegistryOrderAndPassesOverFailures)
{
    Resolver r;
    // Only the last field is explained, and it makes the open fail; amp-b still sits between amp-a
    // and amp-c in the registry.
    r.fake->script ("amp-b", { {}, {}, 0, {}, -1, {}, true }); // refuses to open
    auto a = r.add ("amp-a");
    auto none = r.add ("");
    auto b = r.add ("amp-b");
    auto c = r.add ("amp-c");
    r.fake->clearCalls();

    // A single call opens one device only: the first named one in registry order.
    r.manager->openDevices();
    EXPECT_EQ (r.fake->callsStartingWith ("openDevice").joinIntoString (","), "openDevice amp-a");
    EXPECT_NE (identity (*a).deviceHandle, nullptr);
    EXPECT_EQ (identity (*c).deviceHandle, nullptr);

    // Four more calls pass over the unnamed loudspeaker, fail amp-b and open amp-c; the rest find
    // nothing left to open, so the log stays at three.
    for (int i = 0; i < 4; ++i)
        r.manager->openDevices();

    // The failed one does not hold up those after it, and is not tried again until the next
    // state pass.
    EXPECT_EQ (r.fake->callsStartingWith ("openDevice").joinIntoString (","),
               "openDevice amp-a,openDevice amp-b,openDevice amp-c");
    EXPECT_EQ (identity (*b).deviceHandle, nullptr);
    EXPECT_EQ (identity (*none).deviceHandle, nullptr);
    EXPECT_EQ (identity (*c).deviceHandle, r.fake->device ("amp-c"));
    // The device handle maps back to its loudspeaker.
    EXPECT_EQ (r.manager->loudspeakerOf (r.fake->device ("amp-c")), c);

    // The state pass clears the mark on amp-b, so the next openDevices tries it again and makes a
    // fourth call.
    r.manager->refreshDeviceStates();
    r.manager->openDevices();
    EXPECT_EQ (r.fake->callsStartingWith ("openDevice").size(), 4);
}

//==================================================================================================
// Device states and components.

TEST (DanteManager, StatePassWritesStateAndAddress)
{
    struct Row
    {
        const char* what;
        int deviceState;
        const char* address;
        uint32_t errorFlags;          // the library's, kept with the state when it is not 0
        DanteState stateBefore;
        DanteState state;
        const char* addressAfter;
        const char* calls; // queries and component updates
    };

    using S = DanteState;
    // As the rows show: state 3 gives resolved, copies the address and starts a query. State 4
    // gives querying and leaves the address empty. State 5 reached from querying reads the stale
    // components. Any non-zero error flags give activeWithErrors and read no components. States 1
    // and 2 leave none. An identity already active stays active and has its components read.
    const Row rows[] = {
        { "resolved with address", 3, "192.168.1.20", 0, S::none, S::resolved, "192.168.1.20", "startQuery amp" },
        { "resolved, no address yet", 3, "", 0, S::none, S::resolved, "", "startQuery amp" },
        { "querying", 4, "192.168.1.20", 0, S::resolved, S::querying, "", "" },
        { "active", 5, "", 0, S::querying, S::active, "", "updateComponent amp 1,updateComponent amp 4" },
        { "active with error flags", 5, "", 4, S::querying, S::activeWithErrors, "", "" },
        { "active with the top flag", 5, "", 0x80000000u, S::none, S::activeWithErrors, "", "" },
        { "still resolving", 2, "", 0, S::none, S::none, "", "" },
        { "in error", 1, "", 0, S::none, S::none, "", "" },
        { "already ACTIVE: components only", 4, "", 0, S::active, S::active, "",
          "updateComponent amp 1,updateComponent amp 4" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Resolver r;
        FakeDanteApi::Script script;
        script.states = { row.deviceState };
        script.address = row.address;
        script.errorFlags = row.errorFlags;
        // Listed as {4, 1}, yet the expected calls run 1 then 4: components are updated in
        // ascending order.
        script.staleComponents = { 4, 1 };
        r.fake->script ("amp", script);
        auto speaker = r.add ("amp");
        r.open (speaker);
        // This overwrites whatever the open left behind, so each row starts from its chosen state.
        speaker->updateDanteIdentity ([&] (DanteIdentity& id) { id.state = row.stateBefore; });
        r.fake->clearCalls();

        r.manager->refreshDeviceStates();

        const auto after = identity (*speaker);
        EXPECT_EQ (after.state, row.state);
        // Error flags are copied exactly as the library gives them, 0 included.
        EXPECT_EQ (after.errorFlags, row.errorFlags);
        EXPECT_EQ (after.address, row.addressAfter);
        juce::StringArray calls;
        // Only queries and component updates are kept, so state reads and other calls cannot break
        // the comparison.
        for (auto& call : r.fake->calls())
            if (call.startsWith ("startQuery") || call.startsWith ("updateComponent"))
                calls.add (call);
        EXPECT_EQ (calls.joinIntoString (","), row.calls);
    }
}

TEST (DanteManager, StateChangesFromTheLibraryAreFollowedStepByStep)
{
    Resolver r;
    FakeDanteApi::Script script;
    script.states = { 2, 3, 4, 5 };
    script.address = "10.20.30.40";
    r.fake->script ("amp", script);
    auto speaker = r.add ("amp");
    // The devices are opened without running a step; each later step delivers one scripted change.
    r.manager->openDevices();

    for (auto state : { DanteState::resolved, DanteState::querying, DanteState::active })
    {
        r.manager->runEventLoopStep();
        EXPECT_EQ (identity (*speaker).state, state);
    }
    // The address is written on reaching resolved and kept through querying and active.
    EXPECT_EQ (identity (*speaker).address, "10.20.30.40");

    // Stale components announced by the device are read.
    r.fake->markComponentStale (r.fake->device ("amp"), DanteApi::txFlows);
    r.fake->clearCalls();
    r.fake->queueDeviceChange ("amp", DanteApi::deviceComponentsStale);
    r.manager->runEventLoopStep();
    // Only the component marked stale is read, not every component.
    EXPECT_EQ (r.fake->callsStartingWith ("updateComponent").joinIntoString (","), "updateComponent amp 3");
}

TEST (DanteManager, ComponentQueriesGoInOrderAndStopAtTheFirstError)
{
    struct Row { int failing; DanteApi::Error result; const char* calls; };
    // As the rows show: stale components {5, 3, 1, 0} are read in ascending order. If component 3
    // fails, 5 is never asked and its error, 4, is returned. If 0 fails, nothing after it is
    // asked.
    const Row rows[] = {
        { -1, DanteApi::ok, "updateComponent amp 0,updateComponent amp 1,updateComponent amp 3,updateComponent amp 5" },
        { 3, 4, "updateComponent amp 0,updateComponent amp 1,updateComponent amp 3" },
        { 0, 4, "updateComponent amp 0" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.failing);
        Resolver r;
        FakeDanteApi::Script script;
        script.staleComponents = { 5, 3, 1, 0 };
        script.failingComponent = row.failing;
        r.fake->script ("amp", script);
        auto speaker = r.add ("amp");
        r.manager->openDevices();
        r.fake->clearCalls();

        // queryComponents returns ok or the first error it meets.
        EXPECT_EQ (r.manager->queryComponents (r.fake->device ("amp")), row.result);
        EXPECT_EQ (r.fake->callsStartingWith ("updateComponent").joinIntoString (","), row.calls);
    }
}

TEST (DanteManager, ReceiveChannelsFillTheIdentityWithOneChangeMessage)
{
    using Channels = std::vector<DanteApi::RxChannel>;
    struct Row { const char* what; Channels channels; juce::String names[2], subscriptions[2], statuses[2]; };
    // Only two identity slots exist, so a third channel is dropped. As the rows show, status 9 is
    // written as "DYNAMIC", 0 as "NONE" and 10 as "STATIC". Slots with no channel keep their old
    // text.
    const Row rows[] = {
        { "two of three channels", { { "In 1", "Out A@desk", 9 }, { "In 2", "", 0 }, { "In 3", "x@y", 10 } },
          { "In 1", "In 2" }, { "Out A@desk", "" }, { "DYNAMIC", "NONE" } },
        { "a single channel", { { "Left", "L@mixer", 10 } },
          { "Left", "old" }, { "L@mixer", "old" }, { "STATIC", "old" } },
        { "none", {}, { "old", "old" }, { "old", "old" }, { "old", "old" } },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Resolver r;
        FakeDanteApi::Script script;
        script.rxChannels = row.channels;
        // Only the receive channels are stale, so this is the only component queried.
        script.staleComponents = { DanteApi::rxChannels };
        r.fake->script ("amp", script);
        auto speaker = r.add ("amp");
        // Each slot is filled with "old" beforehand, so untouched slots can be told from cleared
        // ones.
        speaker->updateDanteIdentity ([] (DanteIdentity& id)
        {
            for (int i = 0; i < 2; ++i)
                id.rxChannelName[i] = id.rxSubscription[i] = id.rxStatus[i] = "old";
        });
        r.manager->openDevices();
        // The counter is attached after opening, so it counts only the changes caused by the query
        // and its answer.
        testsupport::ChangeCounter changes (speaker->stateChanges());

        r.manager->queryComponents (r.fake->device ("amp"));
        r.manager->runEventLoopStep(); // the answer

        const auto after = identity (*speaker);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ (after.rxChannelName[i], row.names[i]);
            EXPECT_EQ (after.rxSubscription[i], row.subscriptions[i]);
            EXPECT_EQ (after.rxStatus[i], row.statuses[i]);
        }
        // Pending messages are flushed first, so the count is final. Every row, even the one
        // without channels, expects exactly one change message.
        testsupport::flushMessages();
        EXPECT_EQ (changes.count(), 1);
    }
}

//==================================================================================================
// Monitoring messages.

TEST (DanteManager, MonitoringMessagesChangeOnlyWhatTheyName)
{
    struct Row
    {
        const char* what;
        int channel;
        bool remote;
        Bytes h, b;
        DanteState state;
        const char* calls;
    };

    // A change of receive channels marks components 4 and 1 stale, in that order, and then reads
    // them in ascending order.
    const char* rxChanged = "markComponentStale amp 4,markComponentStale amp 1,updateComponent amp 1,updateComponent amp 4";
    // As the rows show, only a remote message on channel 2, with a whole header and body from the
    // vendor, naming an open device, changes anything. The receive-error type sets receiveError,
    // and the channel-change type reads components. Every other row leaves the state active and
    // makes no calls, including a vendor string that differs only in letter case.
    const Row rows[] = {
        { "receive error", 2, true, head(), body (272), DanteState::receiveError, "" },
        { "receive channels changed", 2, true, head(), body (258), DanteState::active, rxChanged },
        { "type 256", 2, true, head(), body (256), DanteState::active, "" },
        { "another type", 2, true, head(), body (999), DanteState::active, "" },
        { "channel type 3", 3, true, head(), body (272), DanteState::active, "" },
        { "local origin", 2, false, head(), body (272), DanteState::active, "" },
        { "bad marker", 2, true, head (0x7FFF), body (272), DanteState::active, "" },
        { "short body", 2, true, head(), body (272, 7), DanteState::active, "" },
        { "other vendor", 2, true, head (0xFFFF, 32, "audinate"), body (272), DanteState::active, "" },
        { "unknown device", 2, true, head (0xFFFF, 32, "Audinate", 99), body (272), DanteState::active, "" },
        { "known device without an open one", 2, true, head (0xFFFF, 32, "Audinate", 42), body (272), DanteState::active, "" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Resolver r;
        auto speaker = r.add ("amp");
        auto unopened = r.add ("amp-2");
        // The library maps source ids to Dante names: sourceId to "amp", and 42 to "amp-2", which
        // is never opened.
        r.fake->setSourceName (sourceId, sourceProcess, "amp");
        r.fake->setSourceName (42, sourceProcess, "amp-2");
        r.manager->openDevice (speaker);
        // Forced active, so any change the message causes can be seen.
        speaker->updateDanteIdentity ([&] (DanteIdentity& id) { id.state = DanteState::active; });
        r.fake->clearCalls();

        r.fake->queueMonitoringMessage (row.channel, row.remote, row.h, row.b);
        r.manager->runEventLoopStep();

        EXPECT_EQ (identity (*speaker).state, row.state);
        // A device that was never opened is never touched, even when a message names it.
        EXPECT_EQ (identity (*unopened).state, DanteState::none);
        EXPECT_EQ (r.fake->calls().joinIntoString (","), row.calls);
    }
}

//==================================================================================================
// Loudspeakers that leave the registry.

TEST (DanteManager, ADeviceOfALoudspeakerThatLeftTheRegistryReachesNothing)
{
    Resolver r;
    FakeDanteApi::Script script;
    script.states = { 3 };
    script.address = "192.168.1.20";
    r.fake->script ("gone", script);
    r.fake->script ("kept", script);

    // Gone for good: only the device still refers to it.
    auto gone = r.add ("gone");
    r.open (gone);
    // The weak pointer proves that, once the list drops it, nothing holds the loudspeaker
    // strongly, neither the manager nor its device.
    std::weak_ptr<Loudspeaker> goneWatch = gone;
    r.remove (gone);
    gone.reset();
    ASSERT_TRUE (goneWatch.expired());
    r.fake->queueDeviceChange ("gone", DanteApi::deviceStateChanged | DanteApi::deviceComponentsStale);
    r.manager->runEventLoopStep();
    // The change for the orphaned device is handled without reaching a loudspeaker, and the handle
    // no longer maps to one.
    EXPECT_EQ (r.manager->loudspeakerOf (r.fake->device ("gone")), nullptr);

    // Left the registry, still held elsewhere: after the next iteration its device is cut off
    // and it gets a new one should it come back.
    auto kept = r.add ("kept");
    r.open (kept);
    r.remove (kept);
    // This pass finds kept gone from the registry: it clears the device's context and the
    // loudspeaker's handle.
    r.manager->openDevices();
    EXPECT_TRUE (r.fake->calls().contains ("setDeviceContext kept none"));
    EXPECT_EQ (identity (*kept).deviceHandle, nullptr);

    r.fake->queueDeviceChange ("kept", DanteApi::deviceStateChanged);
    r.manager->runEventLoopStep();
    // A change on the cut-off device no longer reaches the loudspeaker, which keeps state none.
    EXPECT_EQ (identity (*kept).state, DanteState::none);
}

//==================================================================================================
// The thread.

TEST (DanteManager, ThreadOpensDevicesAndStopsWithinASecond)
{
    // The same checks are run with both ways of waiting between steps.
    for (bool useSocket : { false, true })
    {
        SCOPED_TRACE (useSocket ? "waiting on a socket" : "sleeping");
        testsupport::CapturingLogger log;
        FakeDanteApi::Setup setup;
        setup.useSocket = useSocket;
        setup.idleTimeoutMs = 60000; // the step still waits at most a second
        Resolver r (setup);
        FakeDanteApi::Script script;
        script.states = { 2, 3 };
        script.address = "192.168.1.20";
        r.fake->script ("amp-a", script);
        auto a = r.add ("amp-a");
        auto b = r.add ("amp-b");

        // The thread runs the steps itself from here on; pumpUntil pumps the message loop until
        // the condition holds or the milliseconds run out.
        r.manager->startThread();
        // amp-b has no script yet still gets a handle; amp-a must also reach resolved through the
        // thread's steps.
        EXPECT_TRUE (pumpUntil ([&] { return identity (*b).deviceHandle != nullptr
                                             && identity (*a).state == DanteState::resolved; }, 5000));
        EXPECT_EQ (r.fake->callsStartingWith ("openDevice").joinIntoString (","), "openDevice amp-a,openDevice amp-b");
        // The start is logged exactly once.
        EXPECT_EQ (log.count ("Starting Dante thread..."), 1);

        // A state pass on the next iteration.
        r.fake->setDeviceState ("amp-a", 4);
        // The timer only asks for a state pass; the thread carries it out on its next iteration.
        r.manager->timerCallback();
        EXPECT_TRUE (pumpUntil ([&] { return identity (*a).state == DanteState::querying; }, 3000));

        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (r.manager->stopThread (2000));
        // Stopping takes under 1.3 s even with a 60 s idle timeout, because a step waits at most a
        // second.
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1300u);
    }
}

TEST (DanteManager, AFailingLoopStepDoesNotSpin)
{
    FakeDanteApi::Setup setup;
    // Every wait preparation fails, so every loop step fails.
    setup.prepareError = 9;
    Resolver r (setup);

    r.manager->startThread();
    juce::Thread::sleep (1500);
    EXPECT_TRUE (r.manager->stopThread (2000));
    EXPECT_GE (r.fake->waitsPrepared(), 1);
    // Over 1.5 s, at most three preparations show that a failing step is not retried in a tight
    // loop.
    EXPECT_LE (r.fake->waitsPrepared(), 3);
}

TEST (DanteManager, ReadsTheRegistryWhileItChanges)
{
    // The process-wide registry, changed on this thread while the resolver's thread reads it.
    Published<DeviceManager> registry { deviceManager };
    {
        FakeDanteApi::Setup setup;
        // A 5 ms idle timeout makes the thread iterate often, so its reads overlap the additions
        // below.
        setup.idleTimeoutMs = 5;
        auto api = std::make_unique<FakeDanteApi> (setup);
        auto* fake = api.get();
        // Built without a registry callback, the manager reads the process-wide registry.
        DanteManager manager (std::move (api));
        manager.startThread();

        // Twenty loudspeakers are added with distinct addresses from 101 up, each followed by a
        // request for a state pass and a 3 ms pause, so additions and reads interleave.
        for (int i = 1; i <= 20; ++i)
        {
            std::shared_ptr<Loudspeaker> speaker = testsupport::quietLoudspeaker (
                deviceAddress (100 + i), "02:00:00:00:56:" + juce::String (i).paddedLeft ('0', 2));
            speaker->updateDanteIdentity ([&] (DanteIdentity& id) { id.fname = "amp-" + juce::String (i); });
            registry->addDevice (speaker);
            manager.timerCallback();
            juce::Thread::sleep (3);
        }

        // Every added loudspeaker is opened, exactly once, whatever the timing was.
        EXPECT_TRUE (pumpUntil ([&] { return fake->callsStartingWith ("openDevice").size() == 20; }, 5000));
        manager.stopThread (2000);
    }
    // The registry is emptied after the manager is gone, so later tests start without these
    // loudspeakers.
    registry->clear();
}
