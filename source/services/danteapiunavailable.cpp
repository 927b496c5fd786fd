/*
 * Every call here is a fixed answer, so a DanteManager built on this API fails quietly.
 * createEnvironment yields no environment, so the constructor never asks for a domain handler or
 * event loop. createClientConfig yields null, so registerConmonClient returns noMemory before it
 * creates a client. In the thread loop, prepareWait fails before any poll, so each turn ends in a
 * wait of maxWaitMs rather than a busy spin.
 */
#include "services/danteapi.h"

namespace
{
    // The vendor library is not part of this build: nothing can be created, so the resolver's
    // constructor takes its failure paths and no device is ever opened. It hands out no
    // handles, so the calls that need one are never reached; they answer "unavailable" anyway.
    class UnavailableDanteApi final : public DanteApi
    {
    public:
        // The out-parameter is set to null, so a caller that ignores the error code still holds no
        // handle.
        Error createEnvironment (Environment*& environment) override   { environment = nullptr; return unavailable; }
        // The text only carries the number, so unavailable reads "Dante API unavailable (100)";
        // DanteManager discards it.
        juce::String errorText (Error error) override                  { return "Dante API unavailable (" + juce::String (error) + ")"; }
        DomainHandler* domainHandler (Environment*) override           { return nullptr; }
        EventLoop* eventLoop (Environment*) override                   { return nullptr; }
        Error createDeviceCollection (Environment*, DeviceCollection*& collection) override { collection = nullptr; return unavailable; }

        // Returning null makes registerConmonClient stop at once with noMemory, before
        // createClient or connectClient are reached.
        ClientConfig* createClientConfig (const juce::String&) override { return nullptr; }
        Error createClient (Environment*, ClientConfig*, Client*& client) override { client = nullptr; return unavailable; }
        void releaseClientConfig (ClientConfig*) override {}
        void setClientListener (Client*, ClientListener*) override {}
        Error connectClient (Client*) override                         { return unavailable; }
        bool isClientConnected (Client*) override                      { return false; }
        bool isClientReady (Client*) override                          { return false; }
        Error registerMonitoringMessages (Client*, int, bool) override { return unavailable; }
        Error subscribeGlobal (Client*, int) override                  { return unavailable; }
        juce::String deviceNameForSource (Client*, uint64_t, uint16_t) override { return {}; }

        Error openDevice (DeviceCollection*, const juce::String&, Device*& device) override { device = nullptr; return unavailable; }
        void setDeviceContext (Device*, void*) override {}
        void* deviceContext (Device*) override                         { return nullptr; }
        void setDeviceListener (Device*, DeviceListener*) override {}
        juce::String deviceName (Device*) override                     { return {}; }
        // stateError falls into the default branch of DanteManager::updateDeviceState, which
        // leaves the loudspeaker's identity untouched.
        int deviceState (Device*) override                             { return stateError; }
        Error startQuery (Device*, Answer) override                    { return unavailable; }
        Error firstAddress (Device*, uint32_t&, uint16_t&) override    { return unavailable; }
        uint32_t errorFlags (Device*) override                         { return 0; }
        bool isComponentStale (Device*, int) override                  { return false; }
        void markComponentStale (Device*, int) override {}
        Error updateComponent (Device*, int, Answer) override          { return unavailable; }
        RxChannel* rxChannel (Device*, int) override                   { return nullptr; }
        juce::String rxChannelName (RxChannel*) override               { return {}; }
        juce::String rxSubscription (RxChannel*) override              { return {}; }
        int rxSubscriptionStatus (RxChannel*) override                 { return 0; }
        juce::String rxStatusName (int) override                       { return {}; }

        // The wait is cleared so that a caller reading it after the failure sees no sockets and a
        // zero timeout.
        Error prepareWait (EventLoop*, Wait& wait) override            { wait = {}; return unavailable; }
        Error processAfterWait (EventLoop*, const std::vector<int>&) override { return unavailable; }
        Error fromSystemError (int) override                           { return unavailable; }
    };
}

// The caller becomes the sole owner of a new instance on each call; the object holds no state of
// its own.
std::unique_ptr<DanteApi> DanteApi::createUnavailable()
{
    return std::make_unique<UnavailableDanteApi>();
}
