/*
 * Stands in for the DanteApi interface with scripted devices, guarding all its state with one
 * mutex and writing most calls to a call log. Devices get their scripted state, address, flags and
 * channels when openDevice runs, so a script must be set before its device opens. Client events,
 * device changes, monitoring messages and query or update answers are queued as closures.
 * processAfterWait runs them outside the lock, right after it moves each device one step along its
 * scripted states. prepareWait gives a zero timeout while anything is due, and offers the read end
 * of an optional pipe as a socket to wait on.
 */
#include "support/fakedanteapi.h"

#include <arpa/inet.h>
#include <unistd.h>

using Lock = std::lock_guard<std::mutex>;

FakeDanteApi::FakeDanteApi() : FakeDanteApi (Setup {}) {}

FakeDanteApi::FakeDanteApi (Setup setupToUse) : setup (setupToUse)
{
    // If the pipe can't be made, both ends are -1, so prepareWait offers no socket and the
    // destructor closes nothing.
    if (setup.useSocket && ::pipe (pipeEnds) != 0)
        pipeEnds[0] = pipeEnds[1] = -1;
}

FakeDanteApi::~FakeDanteApi()
{
    for (auto end : pipeEnds)
        if (end >= 0)
            ::close (end);
}

//==================================================================================================
// Scripting and observations.

void FakeDanteApi::script (const juce::String& danteName, Script deviceScript)
{
    Lock l (lock);
    // Replaces any earlier script for the name; only devices opened after this call read it.
    scripts[danteName] = std::move (deviceScript);
}

void FakeDanteApi::setSourceName (uint64_t deviceId, uint16_t processId, const juce::String& danteName)
{
    Lock l (lock);
    sources[{ deviceId, processId }] = danteName;
}

void FakeDanteApi::setReady (bool isReady)
{
    Lock l (lock);
    setup.ready = isReady;
}

void FakeDanteApi::setDeviceState (const juce::String& danteName, int state)
{
    Lock l (lock);
    // A name that hasn't been opened is ignored; scripted next states that are still pending will
    // replace this state on the following loop steps.
    if (auto* d = find (danteName))
        d->state = state;
}

void FakeDanteApi::queueClientEvent (uint32_t flags)
{
    Lock l (lock);
    // The listener is read when the closure runs, not when it is queued, so a listener cleared in
    // between gets nothing. It is called outside the lock, so it may call back into this
    // non-recursive mutex.
    queued.push_back ([this, flags]
    {
        ClientListener* listener = nullptr;
        {
            Lock inner (lock);
            listener = clientObject.listener;
        }
        if (listener != nullptr)
            listener->clientEvent (&clientObject, flags);
    });
}

void FakeDanteApi::queueDeviceChange (const juce::String& danteName, uint32_t flags)
{
    Lock l (lock);
    // The device is looked up by name when the closure runs; if no device of that name has been
    // opened by then, nothing is called.
    queued.push_back ([this, danteName, flags]
    {
        Device* d = nullptr;
        DeviceListener* listener = nullptr;
        {
            Lock inner (lock);
            d = find (danteName);
            listener = d != nullptr ? d->listener : nullptr;
        }
        if (listener != nullptr)
            listener->deviceChanged (d, flags);
    });
}

void FakeDanteApi::queueMonitoringMessage (int channel, bool fromRemote, std::vector<uint8_t> head, std::vector<uint8_t> body)
{
    Lock l (lock);
    queued.push_back ([this, channel, fromRemote, head = std::move (head), body = std::move (body)]
    {
        ClientListener* listener = nullptr;
        {
            Lock inner (lock);
            listener = clientObject.listener;
        }
        if (listener == nullptr)
            return;

        // Exact-size copies, so that a read past either end is caught by the sanitizers.
        auto* h = head.empty() ? nullptr : new uint8_t[head.size()];
        auto* b = body.empty() ? nullptr : new uint8_t[body.size()];
        std::copy (head.begin(), head.end(), h);
        std::copy (body.begin(), body.end(), b);
        listener->monitoringMessage (&clientObject, channel, fromRemote, h, head.size(), b, body.size());
        // The buffers live only for the listener call, so a listener that keeps the pointers reads
        // freed memory.
        delete[] h;
        delete[] b;
    });
}

juce::StringArray FakeDanteApi::calls() const
{
    Lock l (lock);
    return callLog;
}

juce::StringArray FakeDanteApi::callsStartingWith (const juce::String& prefix) const
{
    juce::StringArray result;
    // calls() takes the lock itself, so the filtering runs on a copy without holding it.
    for (auto& call : calls())
        if (call.startsWith (prefix))
            result.add (call);
    return result;
}

void FakeDanteApi::clearCalls()
{
    Lock l (lock);
    callLog.clear();
}

FakeDanteApi::Device* FakeDanteApi::device (const juce::String& danteName) const
{
    Lock l (lock);
    // The pointer refers into opened and is used after the lock is released.
    return find (danteName);
}

int FakeDanteApi::loopSteps() const
{
    Lock l (lock);
    return steps;
}

int FakeDanteApi::waitsPrepared() const
{
    Lock l (lock);
    return prepares;
}

// record and find both expect the caller to hold the lock.
void FakeDanteApi::record (const juce::String& call)
{
    callLog.add (call);
}

FakeDanteApi::Device* FakeDanteApi::find (const juce::String& danteName) const
{
    // If a name is opened twice, each open adds its own Device, and this returns the first one.
    for (auto& d : opened)
        if (d->name == danteName)
            return d.get();
    return nullptr;
}

//==================================================================================================
// Environment and client.

DanteApi::Error FakeDanteApi::createEnvironment (Environment*& environment)
{
    Lock l (lock);
    record ("createEnvironment");
    environment = setup.environmentError == ok ? &environmentObject : nullptr;
    return setup.environmentError;
}

juce::String FakeDanteApi::errorText (Error error)
{
    Lock l (lock);
    record ("errorText " + juce::String (error));
    return "error " + juce::String (error);
}

DanteApi::DomainHandler* FakeDanteApi::domainHandler (Environment* environment)
{
    Lock l (lock);
    record ("domainHandler");
    return environment != nullptr ? &domainObject : nullptr;
}

DanteApi::EventLoop* FakeDanteApi::eventLoop (Environment* environment)
{
    Lock l (lock);
    record ("eventLoop");
    return environment != nullptr ? &loopObject : nullptr;
}

DanteApi::Error FakeDanteApi::createDeviceCollection (Environment* environment, DeviceCollection*& collection)
{
    Lock l (lock);
    record ("createDeviceCollection");
    collection = environment != nullptr ? &collectionObject : nullptr;
    // Without an environment the collection is null and a nonzero error comes back.
    return environment != nullptr ? ok : 1;
}

DanteApi::ClientConfig* FakeDanteApi::createClientConfig (const juce::String& clientName)
{
    Lock l (lock);
    record ("createClientConfig " + clientName);
    // Out of memory returns null and keeps no config, though the call is still logged.
    if (setup.configOutOfMemory)
        return nullptr;
    // Configs stay owned here until the fake is destroyed; releaseClientConfig only logs the call.
    configs.push_back (std::make_unique<ClientConfig>());
    configs.back()->name = clientName;
    return configs.back().get();
}

DanteApi::Error FakeDanteApi::createClient (Environment*, ClientConfig*, Client*& client)
{
    Lock l (lock);
    record ("createClient");
    client = setup.clientError == ok ? &clientObject : nullptr;
    return setup.clientError;
}

void FakeDanteApi::releaseClientConfig (ClientConfig*)
{
    Lock l (lock);
    record ("releaseClientConfig");
}

void FakeDanteApi::setClientListener (Client* client, ClientListener* listener)
{
    Lock l (lock);
    record (listener != nullptr ? "setClientListener" : "clearClientListener");
    client->listener = listener;
}

DanteApi::Error FakeDanteApi::connectClient (Client*)
{
    Lock l (lock);
    record ("connectClient");
    return setup.connectError;
}

bool FakeDanteApi::isClientConnected (Client*)
{
    Lock l (lock);
    // Connected depends on connectError alone, while ready also needs setup.ready, which setReady
    // can change later.
    return setup.connectError == ok;
}

bool FakeDanteApi::isClientReady (Client*)
{
    Lock l (lock);
    return setup.connectError == ok && setup.ready;
}

DanteApi::Error FakeDanteApi::registerMonitoringMessages (Client*, int channel, bool remoteOnly)
{
    Lock l (lock);
    record ("registerMonitoringMessages " + juce::String (channel) + (remoteOnly ? " remote" : " all"));
    return ok;
}

DanteApi::Error FakeDanteApi::subscribeGlobal (Client*, int channel)
{
    Lock l (lock);
    record ("subscribeGlobal " + juce::String (channel));
    return ok;
}

juce::String FakeDanteApi::deviceNameForSource (Client*, uint64_t deviceId, uint16_t processId)
{
    Lock l (lock);
    auto it = sources.find ({ deviceId, processId });
    // An unknown device and process pair gives an empty name.
    return it != sources.end() ? it->second : juce::String();
}

//==================================================================================================
// Devices.

DanteApi::Error FakeDanteApi::openDevice (DeviceCollection* collection, const juce::String& name, Device*& device)
{
    Lock l (lock);
    record ("openDevice " + name);

    const auto it = scripts.find (name);
    // A null collection or a script with openFails gives a null device and an error, but the call
    // is still logged.
    if (collection == nullptr || (it != scripts.end() && it->second.openFails))
    {
        device = nullptr;
        return 2;
    }

    auto d = std::make_unique<Device>();
    d->name = name;
    if (it != scripts.end())
    {
        const auto& s = it->second;
        // The first scripted state holds from the open and the rest wait in nextStates. For states
        // {1, 2, 3}, the device opens in 1, reads 2 after the first processAfterWait and 3 after
        // the second.
        for (size_t i = 0; i < s.states.size(); ++i)
        {
            if (i == 0)
                d->state = s.states[i];
            else
                d->nextStates.push_back (s.states[i]);
        }
        d->address = s.address;
        d->errorFlags = s.errorFlags;
        for (auto c : s.staleComponents)
            d->stale[c] = true;
        d->failingComponent = s.failingComponent;
        d->rxChannels = s.rxChannels;
    }

    opened.push_back (std::move (d));
    device = opened.back().get();
    return ok;
}

void FakeDanteApi::setDeviceContext (Device* device, void* context)
{
    Lock l (lock);
    record ("setDeviceContext " + device->name + (context != nullptr ? "" : " none"));
    device->context = context;
}

void* FakeDanteApi::deviceContext (Device* device)
{
    Lock l (lock);
    return device->context;
}

void FakeDanteApi::setDeviceListener (Device* device, DeviceListener* listener)
{
    Lock l (lock);
    device->listener = listener;
}

juce::String FakeDanteApi::deviceName (Device* device)
{
    Lock l (lock);
    return device->name;
}

int FakeDanteApi::deviceState (Device* device)
{
    Lock l (lock);
    return device->state;
}

DanteApi::Error FakeDanteApi::startQuery (Device* device, Answer answer)
{
    Lock l (lock);
    record ("startQuery " + device->name);
    // The answer runs on a later processAfterWait step, never inside startQuery; an empty answer
    // is skipped.
    queued.push_back ([device, answer = std::move (answer)] { if (answer) answer (device); });
    return ok;
}

DanteApi::Error FakeDanteApi::firstAddress (Device* device, uint32_t& ipv4, uint16_t& port)
{
    Lock l (lock);
    in_addr parsed {};
    // An empty address or one that isn't IPv4 returns an error and leaves ipv4 and port unchanged.
    // Otherwise ipv4 is in network byte order, as inet_pton writes it, and the port is fixed.
    if (device->address.isEmpty() || ::inet_pton (AF_INET, device->address.toRawUTF8(), &parsed) != 1)
        return 3;
    ipv4 = parsed.s_addr;
    port = 4440;
    return ok;
}

uint32_t FakeDanteApi::errorFlags (Device* device)
{
    Lock l (lock);
    return device->errorFlags;
}

bool FakeDanteApi::isComponentStale (Device* device, int component)
{
    Lock l (lock);
    // A component outside 0..numComponents-1 reads as not stale.
    return component >= 0 && component < numComponents && device->stale[component];
}

void FakeDanteApi::markComponentStale (Device* device, int component)
{
    Lock l (lock);
    record ("markComponentStale " + device->name + " " + juce::String (component));
    device->stale[component] = true;
}

DanteApi::Error FakeDanteApi::updateComponent (Device* device, int component, Answer answer)
{
    Lock l (lock);
    record ("updateComponent " + device->name + " " + juce::String (component));
    // The scripted failing component returns an error, keeps its stale flag and queues no answer.
    if (component == device->failingComponent)
        return 4;

    device->stale[component] = false;
    queued.push_back ([device, answer = std::move (answer)] { if (answer) answer (device); });
    return ok;
}

DanteApi::RxChannel* FakeDanteApi::rxChannel (Device* device, int index)
{
    Lock l (lock);
    // An index outside the channel list gives a null channel.
    return index >= 0 && index < (int) device->rxChannels.size() ? &device->rxChannels[(size_t) index] : nullptr;
}

juce::String FakeDanteApi::rxChannelName (RxChannel* channel)
{
    Lock l (lock);
    return channel->name;
}

juce::String FakeDanteApi::rxSubscription (RxChannel* channel)
{
    Lock l (lock);
    return channel->subscription;
}

int FakeDanteApi::rxSubscriptionStatus (RxChannel* channel)
{
    Lock l (lock);
    return channel->status;
}

juce::String FakeDanteApi::rxStatusName (int status)
{
    switch (status)
    {
        case 0:  return "NONE";
        case 9:  return "DYNAMIC";
        case 10: return "STATIC";
        // Any other code prints as "STATUS_" followed by the number.
        default: return "STATUS_" + juce::String (status);
    }
}

//==================================================================================================
// Event loop.

DanteApi::Error FakeDanteApi::prepareWait (EventLoop*, Wait& wait)
{
    Lock l (lock);
    // Counts every call, including the ones that fail.
    ++prepares;
    // The wait is reset, so sockets and a timeout from an earlier call don't carry over.
    wait = {};
    if (setup.prepareError != ok)
        return setup.prepareError;

    if (pipeEnds[0] >= 0)
        wait.sockets.push_back (pipeEnds[0]);

    bool anyDue = ! queued.empty();
    for (auto& d : opened)
        anyDue = anyDue || ! d->nextStates.empty();

    // A zero timeout brings the loop back at once while a closure is queued or any device still
    // has a pending state; otherwise the setup's idle timeout applies.
    wait.timeoutMs = anyDue ? 0 : setup.idleTimeoutMs;
    return ok;
}

DanteApi::Error FakeDanteApi::processAfterWait (EventLoop*, const std::vector<int>&)
{
    // Closures are collected under the lock and run after it is released, so listeners may call
    // back into the fake.
    std::deque<std::function<void()>> due;
    {
        Lock l (lock);
        ++steps;

        for (auto& d : opened)
        {
            if (d->nextStates.empty())
                continue;
            // Each device advances one scripted state per step, and its change notice is queued
            // ahead of any closures queued earlier.
            d->state = d->nextStates.front();
            d->nextStates.pop_front();

            auto* dev = d.get();
            due.push_back ([this, dev]
            {
                DeviceListener* listener = nullptr;
                {
                    Lock inner (lock);
                    listener = dev->listener;
                }
                if (listener != nullptr)
                    listener->deviceChanged (dev, deviceStateChanged);
            });
        }

        for (auto& call : queued)
            due.push_back (std::move (call));
        // Closures queued while these run, for example by a listener calling startQuery, land in
        // queued after this clear and run on the next step.
        queued.clear();
    }

    for (auto& call : due)
        call();

    return ok;
}

DanteApi::Error FakeDanteApi::fromSystemError (int systemError)
{
    // Adding 1000 keeps system errors apart from the small codes the fake returns itself; for
    // example, system error 11 becomes 1011.
    return 1000 + systemError;
}
