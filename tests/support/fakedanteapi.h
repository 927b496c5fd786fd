#pragma once

// A scriptable stand-in for the audio network's vendor library: scripted devices with state
// sequences, addresses, error flags, stale components and receive channels; a monitoring client
// whose set-up can fail at each step; raw monitoring messages delivered to the resolver. Every
// call is recorded in order. Thread-safe: the test thread scripts and reads while the
// resolver's thread calls in; handlers run without the fake's lock held.

#include "services/danteapi.h"

#include <deque>
#include <map>
#include <mutex>

struct DanteApi::Environment   { int unused = 0; };
struct DanteApi::EventLoop     { int unused = 0; };
struct DanteApi::DomainHandler { int unused = 0; };
struct DanteApi::DeviceCollection { int unused = 0; };
struct DanteApi::ClientConfig  { juce::String name; };
struct DanteApi::Client        { DanteApi::ClientListener* listener = nullptr; };

struct DanteApi::RxChannel
{
    juce::String name, subscription;
    int status = 0;
};

struct DanteApi::Device
{
    juce::String name;
    std::deque<int> nextStates;   // taken one per loop step, each announced as a state change
    int state = stateResolving;
    juce::String address;         // dotted; empty: not known
    uint32_t errorFlags = 0;
    bool stale[numComponents] = {};
    int failingComponent = -1;    // its update is refused
    std::vector<RxChannel> rxChannels;
    void* context = nullptr;
    DanteApi::DeviceListener* listener = nullptr;
};

class FakeDanteApi final : public DanteApi
{
public:
    // What a test scripts for one Dante name before the resolver opens it.
    struct Script
    {
        std::vector<int> states;  // the first is the state at opening, the rest follow per step
        juce::String address;
        uint32_t errorFlags = 0;
        std::vector<int> staleComponents;
        int failingComponent = -1;
        std::vector<RxChannel> rxChannels;
        bool openFails = false;
    };

    // Set-up failures, each making the resolver's constructor stop at that step.
    struct Setup
    {
        Error environmentError = ok;
        bool configOutOfMemory = false;
        Error clientError = ok;
        Error connectError = ok;
        bool ready = true;
        bool useSocket = false; // the loop waits on a real (never readable) socket
        int idleTimeoutMs = 20;
        Error prepareError = ok;
    };

    FakeDanteApi();
    explicit FakeDanteApi (Setup setup);
    ~FakeDanteApi() override;

    // Scripting, from the test thread at any time.
    void script (const juce::String& danteName, Script deviceScript);
    void setSourceName (uint64_t deviceId, uint16_t processId, const juce::String& danteName);
    void setReady (bool isReady);
    void setDeviceState (const juce::String& danteName, int state); // no announcement
    // Queued for the next loop step.
    void queueClientEvent (uint32_t flags);
    void queueDeviceChange (const juce::String& danteName, uint32_t flags);
    void queueMonitoringMessage (int channel, bool fromRemote, std::vector<uint8_t> head, std::vector<uint8_t> body);

    // Observations.
    juce::StringArray calls() const;          // every call, in order
    juce::StringArray callsStartingWith (const juce::String& prefix) const;
    void clearCalls();
    Device* device (const juce::String& danteName) const; // the opened device, or null
    int loopSteps() const;
    int waitsPrepared() const;

    //==============================================================================================
    Error createEnvironment (Environment*& environment) override;
    juce::String errorText (Error error) override;
    DomainHandler* domainHandler (Environment* environment) override;
    EventLoop* eventLoop (Environment* environment) override;
    Error createDeviceCollection (Environment* environment, DeviceCollection*& collection) override;

    ClientConfig* createClientConfig (const juce::String& clientName) override;
    Error createClient (Environment* environment, ClientConfig* config, Client*& client) override;
    void releaseClientConfig (ClientConfig* config) override;
    void setClientListener (Client* client, ClientListener* listener) override;
    Error connectClient (Client* client) override;
    bool isClientConnected (Client* client) override;
    bool isClientReady (Client* client) override;
    Error registerMonitoringMessages (Client* client, int channel, bool remoteOnly) override;
    Error subscribeGlobal (Client* client, int channel) override;
    juce::String deviceNameForSource (Client* client, uint64_t deviceId, uint16_t processId) override;

    Error openDevice (DeviceCollection* collection, const juce::String& name, Device*& device) override;
    void setDeviceContext (Device* device, void* context) override;
    void* deviceContext (Device* device) override;
    void setDeviceListener (Device* device, DeviceListener* listener) override;
    juce::String deviceName (Device* device) override;
    int deviceState (Device* device) override;
    Error startQuery (Device* device, Answer answer) override;
    Error firstAddress (Device* device, uint32_t& ipv4, uint16_t& port) override;
    uint32_t errorFlags (Device* device) override;
    bool isComponentStale (Device* device, int component) override;
    void markComponentStale (Device* device, int component) override;
    Error updateComponent (Device* device, int component, Answer answer) override;
    RxChannel* rxChannel (Device* device, int index) override;
    juce::String rxChannelName (RxChannel* channel) override;
    juce::String rxSubscription (RxChannel* channel) override;
    int rxSubscriptionStatus (RxChannel* channel) override;
    juce::String rxStatusName (int status) override;

    Error prepareWait (EventLoop* loop, Wait& wait) override;
    Error processAfterWait (EventLoop* loop, const std::vector<int>& readable) override;
    Error fromSystemError (int systemError) override;

private:
    void record (const juce::String& call);            // lock held
    Device* find (const juce::String& danteName) const; // lock held

    mutable std::mutex lock;
    Setup setup;
    juce::StringArray callLog;
    Environment environmentObject;
    EventLoop loopObject;
    DomainHandler domainObject;
    DeviceCollection collectionObject;
    Client clientObject;
    std::vector<std::unique_ptr<ClientConfig>> configs;
    std::map<juce::String, Script> scripts;
    std::vector<std::unique_ptr<Device>> opened;
    std::map<std::pair<uint64_t, uint16_t>, juce::String> sources;
    std::deque<std::function<void()>> queued; // handler calls for the next loop step
    int steps = 0;
    int prepares = 0;
    int pipeEnds[2] = { -1, -1 };
};
