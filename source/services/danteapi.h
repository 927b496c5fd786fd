#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What the Dante-device resolver needs of the audio network's vendor library, in our own
// terms. The application links an implementation that reports the library as unavailable
// (the library is not part of this build); tests script the behaviour they need.
//
// Handles are opaque: each implementation defines the structs it hands out and keeps them
// alive as long as the DanteApi object lives. Every call other than the constructor's set-up
// comes from one thread, the resolver's; handlers run inside processAfterWait on that thread.
class DanteApi
{
public:
    using Error = int;
    static constexpr Error ok = 0;
    static constexpr Error noMemory = 26;     // what the resolver reports for a missing configuration
    static constexpr Error unavailable = 100; // the library is not there

    struct Environment;
    struct EventLoop;
    struct DomainHandler;
    struct DeviceCollection;
    struct ClientConfig;
    struct Client;
    struct Device;
    struct RxChannel;

    // Client event flags.
    static constexpr uint32_t clientReadyChanged = 0x20;

    // Device change flags.
    static constexpr uint32_t deviceComponentsStale = 0x02;
    static constexpr uint32_t deviceStateChanged = 0x80;

    enum DeviceState
    {
        stateError = 1,
        stateResolving = 2,
        stateResolved = 3,
        stateQuerying = 4,
        stateActive = 5
    };

    enum Component
    {
        txChannels = 0,
        rxChannels = 1,
        txLabels = 2,
        txFlows = 3,
        rxFlows = 4,
        properties = 5,
        numComponents = 6
    };

    // Monitoring channels: status messages, and the per-device message channel.
    static constexpr int statusChannel = 2;
    static constexpr int deviceChannel = 3;

    // What a monitoring client reports to its owner.
    class ClientListener
    {
    public:
        virtual ~ClientListener() = default;
        virtual void clientEvent (Client* client, uint32_t flags) = 0;
        // One monitoring message: its head and body exactly as the library delivered them.
        virtual void monitoringMessage (Client* client, int channel, bool fromRemote,
                                        const uint8_t* head, size_t headSize,
                                        const uint8_t* body, size_t bodySize) = 0;
    };

    // What an open device reports.
    class DeviceListener
    {
    public:
        virtual ~DeviceListener() = default;
        virtual void deviceChanged (Device* device, uint32_t flags) = 0;
    };

    // The answer to a query or a component update.
    using Answer = std::function<void (Device*)>;

    // The sockets the event loop wants watched, and the time until its next timer.
    struct Wait
    {
        std::vector<int> sockets;
        int timeoutMs = 0;
    };

    virtual ~DanteApi() = default;

    //==============================================================================================
    // Environment.
    virtual Error createEnvironment (Environment*& environment) = 0;
    virtual juce::String errorText (Error error) = 0;
    virtual DomainHandler* domainHandler (Environment* environment) = 0; // null without one
    virtual EventLoop* eventLoop (Environment* environment) = 0;         // null without one
    virtual Error createDeviceCollection (Environment* environment, DeviceCollection*& collection) = 0;

    //==============================================================================================
    // Monitoring client.
    virtual ClientConfig* createClientConfig (const juce::String& clientName) = 0; // null: out of memory
    virtual Error createClient (Environment* environment, ClientConfig* config, Client*& client) = 0;
    virtual void releaseClientConfig (ClientConfig* config) = 0;
    virtual void setClientListener (Client* client, ClientListener* listener) = 0;
    virtual Error connectClient (Client* client) = 0;
    virtual bool isClientConnected (Client* client) = 0;
    virtual bool isClientReady (Client* client) = 0; // registrations and subscriptions can be sent
    virtual Error registerMonitoringMessages (Client* client, int channel, bool remoteOnly) = 0;
    virtual Error subscribeGlobal (Client* client, int channel) = 0;
    // The name of the device that sent a message; empty when unknown.
    virtual juce::String deviceNameForSource (Client* client, uint64_t deviceId, uint16_t processId) = 0;

    //==============================================================================================
    // Devices.
    // Opens the device of this name into the collection; it starts resolving its name.
    virtual Error openDevice (DeviceCollection* collection, const juce::String& name, Device*& device) = 0;
    virtual void setDeviceContext (Device* device, void* context) = 0;
    virtual void* deviceContext (Device* device) = 0;
    virtual void setDeviceListener (Device* device, DeviceListener* listener) = 0;
    virtual juce::String deviceName (Device* device) = 0;
    virtual int deviceState (Device* device) = 0;
    virtual Error startQuery (Device* device, Answer answer) = 0;
    // The first address, IPv4 in network byte order; ok when known.
    virtual Error firstAddress (Device* device, uint32_t& ipv4, uint16_t& port) = 0;
    virtual uint32_t errorFlags (Device* device) = 0;
    virtual bool isComponentStale (Device* device, int component) = 0;
    virtual void markComponentStale (Device* device, int component) = 0;
    virtual Error updateComponent (Device* device, int component, Answer answer) = 0;
    // Null when the index is beyond the device's receive channels.
    virtual RxChannel* rxChannel (Device* device, int index) = 0;
    virtual juce::String rxChannelName (RxChannel* channel) = 0;
    virtual juce::String rxSubscription (RxChannel* channel) = 0;
    virtual int rxSubscriptionStatus (RxChannel* channel) = 0;
    virtual juce::String rxStatusName (int status) = 0;

    //==============================================================================================
    // Event loop.
    virtual Error prepareWait (EventLoop* loop, Wait& wait) = 0;
    // After the wait: handles the sockets that are readable (a subset of wait.sockets) and the
    // timers that are due; the handlers run from here.
    virtual Error processAfterWait (EventLoop* loop, const std::vector<int>& readable) = 0;
    // A system error number as the library's error.
    virtual Error fromSystemError (int systemError) = 0;

    //==============================================================================================
    // The implementation the application links: every call reports the library as unavailable.
    static std::unique_ptr<DanteApi> createUnavailable();
};
