/*
 * Keeps each registered loudspeaker's DanteIdentity in step with the audio network library from
 * one background thread. Each turn of run opens at most one device for a named loudspeaker without
 * a handle, then may run a state pass, then waits once in the library's event loop. Library
 * callbacks such as device changes, component answers and monitoring messages fire inside
 * processAfterWait on that same thread. They write state, address, error flags and receive-channel
 * details into the loudspeaker. A DeviceContext, owned by contexts, ties each library device back
 * to its loudspeaker through a weak pointer, and failedOpens holds loudspeakers skipped until the
 * next state pass.
 */
#include "services/dantemanager.h"

#include "core/devicemanager.h"
#include "core/exceptionreport.h"
#include "core/globals.h"
#include "services/dantemonitormessage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <shared_mutex>

const char* const DanteManager::clientName = "corvali_conmon_client";

namespace
{
    // An IPv4 address held in network byte order, first octet first.
    juce::String dottedAddress (uint32_t networkOrder)
    {
        uint8_t octets[4];
        std::memcpy (octets, &networkOrder, sizeof (octets));
        return juce::String (octets[0]) + "." + juce::String (octets[1]) + "."
             + juce::String (octets[2]) + "." + juce::String (octets[3]);
    }
}

DanteManager::DanteManager (std::unique_ptr<DanteApi> apiToUse, DeviceList registryToUse)
    : juce::Thread ("Dante thread"),
      api (std::move (apiToUse)),
      registry (std::move (registryToUse))
{
    if (const auto error = api->createEnvironment (environment); error != DanteApi::ok)
    {
        environment = nullptr;
        (void) api->errorText (error); // no one to tell: the resolver reports no library errors
    }

    // The domain handler and event loop are only fetched from a real environment; after a failed
    // creation they stay as they were initialised.
    if (environment != nullptr)
    {
        domainHandler = api->domainHandler (environment);
        eventLoop = api->eventLoop (environment);
    }

    (void) api->createDeviceCollection (environment, devices);
    (void) registerConmonClient();
}

DanteManager::~DanteManager()
{
    // The thread is stopped first so no handler can run inside processAfterWait while the listener
    // is being cleared, and the timer is stopped so no further state pass is flagged.
    stopThread (stopTimeoutMs);
    stopTimer();

    // Clearing the listener keeps the client from calling back into this object after it is
    // destroyed.
    if (client != nullptr)
        api->setClientListener (client, nullptr);
}

//==================================================================================================
// Monitoring client.

DanteApi::Error DanteManager::registerConmonClient()
{
    auto* config = api->createClientConfig (clientName);
    if (config == nullptr)
        return DanteApi::noMemory;

    DanteApi::Client* created = nullptr;
    // The configuration is released right after createClient on both the success and the failure
    // path.
    const auto error = api->createClient (environment, config, created);
    api->releaseClientConfig (config);
    // A call that reports ok but yields no client still counts as a failure and is reported as
    // noMemory.
    if (error != DanteApi::ok || created == nullptr)
        return error != DanteApi::ok ? error : DanteApi::noMemory;

    // The listener is set before connecting so that a readiness change during or after the connect
    // reaches clientEvent.
    client = created;
    api->setClientListener (client, this);

    if (const auto connectError = api->connectClient (client); connectError != DanteApi::ok)
        return connectError;

    // A client that is already ready is registered here; otherwise clientEvent does it when the
    // ready flag changes.
    if (api->isClientReady (client))
    {
        registerMonitoring();
        subscribeMonitoring();
    }

    return DanteApi::ok;
}

void DanteManager::clientEvent (DanteApi::Client* eventClient, uint32_t flags)
{
    // Both the flag and current readiness are required, so a change to not-ready registers
    // nothing.
    if ((flags & DanteApi::clientReadyChanged) != 0 && api->isClientReady (eventClient))
    {
        registerMonitoring();
        subscribeMonitoring();
    }
}

// Remote-only messages are registered on both channels, but subscribeMonitoring subscribes only to
// the status channel.
void DanteManager::registerMonitoring()
{
    (void) api->registerMonitoringMessages (client, DanteApi::statusChannel, true);
    (void) api->registerMonitoringMessages (client, DanteApi::deviceChannel, true);
}

void DanteManager::subscribeMonitoring()
{
    (void) api->subscribeGlobal (client, DanteApi::statusChannel);
}

void DanteManager::monitoringMessage (DanteApi::Client* messageClient, int channel, bool fromRemote,
                                      const uint8_t* head, size_t headSize,
                                      const uint8_t* body, size_t bodySize)
{
    // Device-channel messages and local ones are dropped here even though the device channel is
    // registered.
    if (channel != DanteApi::statusChannel || ! fromRemote)
        return;

    const auto message = danteMonitoring::parse (head, headSize, body, bodySize);
    if (! message.valid)
        return;

    if (message.type != danteMonitoring::typeRxChannelsChanged && message.type != danteMonitoring::typeRxError)
        return;

    const auto name = api->deviceNameForSource (messageClient, message.deviceId, message.processId);
    if (name.isEmpty())
        return;

    // Only the first loudspeaker whose fname matches is considered; a match that has no device yet
    // ends the search without trying later ones.
    for (auto& speaker : registrySnapshot())
    {
        const auto identity = speaker->getDanteIdentity();
        if (identity.fname != name)
            continue;

        auto* device = static_cast<DanteApi::Device*> (identity.deviceHandle);

        if (device == nullptr)
            return;

        if (message.type == danteMonitoring::typeRxChannelsChanged)
        {
            // Both receive components are marked stale so queryComponents fetches them again, and
            // the rxChannels answer lands in onRxChannels.
            api->markComponentStale (device, DanteApi::rxFlows);
            api->markComponentStale (device, DanteApi::rxChannels);
            (void) queryComponents (device);
        }
        else
        {
            // This state lasts only until the next state pass: refreshDeviceStates sees a
            // non-active state and calls updateDeviceState, which sets active again for an active
            // device without error flags.
            speaker->updateDanteIdentity ([] (DanteIdentity& changed) { changed.state = DanteState::receiveError; });
        }

        return;
    }
}

//==================================================================================================
// The thread.

void DanteManager::run()
{
    juce::Logger::writeToLog ("Starting Dante thread...");
    // The timer only raises statePassPending; the pass itself runs on this thread.
    startTimer (statePassIntervalMs);

    while (! threadShouldExit())
    {
        auto stepError = DanteApi::ok;

        const bool finished = ExceptionReport::guard ("dantemanager", __LINE__, [this, &stepError]
        {
            // Opening, the state pass and the event-loop wait run in this order within each turn,
            // so a device opened here gets its events handled in the same turn.
            openDevices();

            // exchange clears the flag in one step, so a timer tick that arrives during the pass
            // is kept for the next turn rather than lost.
            if (statePassPending.exchange (false))
                refreshDeviceStates();

            stepError = runEventLoopStep();
        });

        // A step that failed before it could wait would otherwise turn this loop into a busy one
        // (and a repeating exception into a flood of log lines).
        if (! finished || stepError != DanteApi::ok)
            wait (maxWaitMs);
    }
}

// A juce::Timer fires on the message thread, so only the flag is touched here; all library calls
// stay on the resolver's thread.
void DanteManager::timerCallback()
{
    statePassPending = true;
}

// An injected registry wins over deviceManager, and without either every pass sees no
// loudspeakers.
std::vector<std::shared_ptr<Loudspeaker>> DanteManager::registrySnapshot() const
{
    if (registry)
        return registry();

    return deviceManager != nullptr ? deviceManager->getDevices() : std::vector<std::shared_ptr<Loudspeaker>> {};
}

void DanteManager::openDevices()
{
    const auto current = registrySnapshot();
    // Departed loudspeakers are detached before any new device is opened.
    detachDepartedDevices (current);

    for (auto& speaker : current)
    {
        {
            const auto identity = speaker->getDanteIdentity();
            // Loudspeakers that already hold a handle or have no name are never opened.
            if (identity.deviceHandle != nullptr || identity.fname.isEmpty())
                continue;
        }

        if (openFailedBefore (speaker))
            continue;

        (void) openDevice (speaker);
        // One open attempt per turn, whether it succeeded or not, so the event loop runs between
        // opens.
        return;
    }
}

DanteApi::Device* DanteManager::openDevice (const std::shared_ptr<Loudspeaker>& speaker)
{
    const auto name = speaker->getDanteIdentity().fname;

    DanteApi::Device* device = nullptr;
    if (api->openDevice (devices, name, device) != DanteApi::ok || device == nullptr)
    {
        // Passed over until the next state pass, so that it does not hold up the others.
        failedOpens.push_back (speaker);
        return nullptr;
    }

    // The context is owned by contexts and handed to the library as a raw pointer, which
    // loudspeakerOf casts back. detachDepartedDevices unhooks it before erasing it.
    auto context = std::make_unique<DeviceContext>();
    context->device = device;
    context->speaker = speaker;
    api->setDeviceContext (device, context.get());
    api->setDeviceListener (device, this);
    contexts.push_back (std::move (context));

    // Storing the handle makes openDevices skip this loudspeaker later and lets monitoringMessage
    // and refreshDeviceStates find the device.
    speaker->updateDanteIdentity ([device] (DanteIdentity& identity) { identity.deviceHandle = device; });
    return device;
}

bool DanteManager::openFailedBefore (const std::shared_ptr<Loudspeaker>& speaker) const
{
    return std::any_of (failedOpens.begin(), failedOpens.end(), [&speaker] (const std::weak_ptr<Loudspeaker>& failed)
    {
        // Owner comparison matches the same loudspeaker object through its control block without
        // locking the weak pointer.
        return ! failed.owner_before (speaker) && ! speaker.owner_before (failed);
    });
}

void DanteManager::detachDepartedDevices (const std::vector<std::shared_ptr<Loudspeaker>>& current)
{
    for (auto it = contexts.begin(); it != contexts.end();)
    {
        auto speaker = (*it)->speaker.lock();
        // A context survives only while its loudspeaker is alive and still in the snapshot; the
        // comparison is by object, not by name.
        if (speaker != nullptr && std::find (current.begin(), current.end(), speaker) != current.end())
        {
            ++it;
            continue;
        }

        // The library's context and listener are cleared before the context is erased, so it no
        // longer points at freed memory.
        api->setDeviceContext ((*it)->device, nullptr);
        api->setDeviceListener ((*it)->device, nullptr);

        // Should it come back, it gets a device of its own again.
        if (speaker != nullptr)
        {
            auto* device = (*it)->device;
            speaker->updateDanteIdentity ([device] (DanteIdentity& identity)
            {
                // The handle is only cleared if it is still this device, so a newer handle is left
                // alone.
                if (identity.deviceHandle == device)
                    identity.deviceHandle = nullptr;
            });
        }

        it = contexts.erase (it);
    }
}

std::shared_ptr<Loudspeaker> DanteManager::loudspeakerOf (DanteApi::Device* device) const
{
    if (device == nullptr)
        return {};

    if (auto* context = static_cast<DeviceContext*> (api->deviceContext (device)))
        return context->speaker.lock();

    return {};
}

// Returns the first handle whose fname matches, or null when no loudspeaker matches or the match
// is not yet opened.
DanteApi::Device* DanteManager::findDeviceHandle (const juce::String& danteName)
{
    for (auto& speaker : registrySnapshot())
    {
        const auto identity = speaker->getDanteIdentity();
        if (identity.fname == danteName)
            return static_cast<DanteApi::Device*> (identity.deviceHandle);
    }

    return nullptr;
}

void DanteManager::refreshDeviceStates()
{
    // Each loudspeaker that failed to open gets one more attempt per state-pass interval.
    failedOpens.clear(); // their turn again

    for (auto& speaker : registrySnapshot())
    {
        const auto identity = speaker->getDanteIdentity();
        auto* device = static_cast<DanteApi::Device*> (identity.deviceHandle);
        const bool active = identity.state == DanteState::active;

        if (device == nullptr)
            continue;

        // Active devices only re-fetch stale components; every other state is read again, which is
        // how a resolved device moves on to querying and active.
        if (active)
            (void) queryComponents (device);
        else
            updateDeviceState (device);
    }
}

//==================================================================================================
// Devices.

void DanteManager::deviceChanged (DanteApi::Device* device, uint32_t flags)
{
    // Both flags may arrive in one call; the state is handled first.
    if ((flags & DanteApi::deviceStateChanged) != 0)
        updateDeviceState (device);

    if ((flags & DanteApi::deviceComponentsStale) != 0)
        (void) queryComponents (device);
}

void DanteManager::updateDeviceState (DanteApi::Device* device)
{
    auto speaker = loudspeakerOf (device);
    if (speaker == nullptr)
        return;

    // Library states are mapped onto DanteState, and the answer to startQuery is ignored here.
    switch (api->deviceState (device))
    {
        case DanteApi::stateResolved:
        {
            (void) api->startQuery (device, [] (DanteApi::Device*) {});

            uint32_t ipv4 = 0;
            uint16_t port = 0;
            const bool known = api->firstAddress (device, ipv4, port) == DanteApi::ok;

            speaker->updateDanteIdentity ([&] (DanteIdentity& identity)
            {
                // An unknown address leaves the previously shown one in place while the state
                // still becomes resolved.
                if (known)
                    identity.address = dottedAddress (ipv4);
                identity.state = DanteState::resolved;
            });
            break;
        }

        case DanteApi::stateQuerying:
            speaker->updateDanteIdentity ([] (DanteIdentity& identity) { identity.state = DanteState::querying; });
            break;

        case DanteApi::stateActive:
        {
            const auto flags = api->errorFlags (device);
            // A device with error flags keeps its flags and is not queried for components.
            if (flags != 0)
            {
                speaker->updateDanteIdentity ([flags] (DanteIdentity& identity)
                {
                    identity.state = DanteState::activeWithErrors;
                    identity.errorFlags = (juce::uint32) flags;
                });
            }
            else
            {
                speaker->updateDanteIdentity ([] (DanteIdentity& identity) { identity.state = DanteState::active; });
                (void) queryComponents (device);
            }
            break;
        }

        default:
            break; // error or still resolving: nothing to show yet
    }
}

DanteApi::Error DanteManager::queryComponents (DanteApi::Device* device)
{
    // The loop stops at the first failed update, so later stale components wait for the next call.
    for (int component = 0; component < DanteApi::numComponents; ++component)
    {
        if (! api->isComponentStale (device, component))
            continue;

        // Only the rxChannels answer does any work; the other components are updated with a
        // handler that does nothing.
        DanteApi::Answer answer = [] (DanteApi::Device*) {};
        if (component == DanteApi::rxChannels)
            answer = [this] (DanteApi::Device* answered) { onRxChannels (answered); };

        if (const auto error = api->updateComponent (device, component, std::move (answer)); error != DanteApi::ok)
            return error;
    }

    return DanteApi::ok;
}

void DanteManager::onRxChannels (DanteApi::Device* device)
{
    auto speaker = loudspeakerOf (device);
    if (speaker == nullptr)
        return;

    struct Channel
    {
        bool present = false;
        juce::String name, subscription, status;
    };
    // Only the first two receive channels are shown.
    Channel channels[2];

    // Read from the library first: no data lock is held while it is called.
    for (int index = 0; index < 2; ++index)
    {
        // A missing channel leaves present false, so its earlier values in the identity are kept.
        if (auto* channel = api->rxChannel (device, index))
        {
            channels[index].present = true;
            channels[index].name = api->rxChannelName (channel);
            channels[index].subscription = api->rxSubscription (channel);
            channels[index].status = api->rxStatusName (api->rxSubscriptionStatus (channel));
        }
    }

    speaker->updateDanteIdentity ([&channels] (DanteIdentity& identity)
    {
        for (int index = 0; index < 2; ++index)
        {
            if (! channels[index].present)
                continue;
            identity.rxChannelName[index] = channels[index].name;
            identity.rxSubscription[index] = channels[index].subscription;
            identity.rxStatus[index] = channels[index].status;
        }
    });

    // The change message goes out after the identity update, so listeners read the new values.
    speaker->stateChanges().sendChangeMessage();
}

//==================================================================================================
// The library's event loop.

DanteApi::Error DanteManager::runEventLoopStep()
{
    DanteApi::Wait pending;
    if (const auto error = api->prepareWait (eventLoop, pending); error != DanteApi::ok)
        return error;

    std::vector<int> readable;

    if (! pending.sockets.empty())
    {
        std::vector<pollfd> fds;
        for (auto socket : pending.sockets)
            fds.push_back ({ socket, POLLIN, 0 });

        // Always the whole second, whatever the library's own time-out.
        if (::poll (fds.data(), (nfds_t) fds.size(), maxWaitMs) < 0)
            return api->fromSystemError (errno);

        // Error and hang-up count as readable so the library gets to handle failed or closed
        // sockets.
        for (auto& fd : fds)
            if ((fd.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
                readable.push_back (fd.fd);
    }
    else
    {
        // Woken early by a stop request.
        const int sleepMs = juce::jlimit (0, maxWaitMs, pending.timeoutMs);
        // A zero timeout skips the wait, so timers that are due run at once; a library timeout of
        // 5000 is cut to maxWaitMs and a negative one to 0.
        if (sleepMs > 0)
            wait (sleepMs);
    }

    // The readable list may be empty after a timeout; processAfterWait still runs the timers that
    // are due.
    return api->processAfterWait (eventLoop, readable);
}
