#pragma once

#include "core/globals.h"
#include "core/loudspeaker.h"
#include "services/danteapi.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Follows the audio-network modules of the loudspeakers: opens each loudspeaker's Dante device
// by its Dante name (DanteIdentity::fname), tracks its resolution state and address, reads its
// first two receive channels, and listens to the local monitoring service for receive-channel
// changes and receive errors. What it learns goes into the loudspeaker's DanteIdentity, under
// the loudspeaker's data lock.
//
// The constructor sets up the library's objects and connects the monitoring client (message
// thread). Everything else runs on "Dante thread", which alone calls the library after
// construction; the library's handlers run inside its event-loop step. The application creates
// this object but never starts its thread.
class DanteManager : public juce::Timer,
                     public juce::Thread,
                     private DanteApi::ClientListener,
                     private DanteApi::DeviceListener
{
public:
    // A copy of the registry's loudspeaker list, taken under the registry's lock.
    using DeviceList = std::function<std::vector<std::shared_ptr<Loudspeaker>>()>;

    static constexpr int statePassIntervalMs = 10000;
    static constexpr int stopTimeoutMs = 1000;
    // The longest a loop step waits, so that a stop request is seen within about a second.
    static constexpr int maxWaitMs = 1000;

    // Without a list, the process-wide registry is read (none: no loudspeakers).
    explicit DanteManager (std::unique_ptr<DanteApi> api = DanteApi::createUnavailable(),
                           DeviceList registry = {});
    ~DanteManager() override;

    // What construction achieved.
    bool hasEnvironment() const noexcept     { return environment != nullptr; }
    bool hasMonitoringClient() const noexcept { return client != nullptr; }

    //==============================================================================================
    void run() override;
    // Asks the thread for a pass over the device states.
    void timerCallback() override;

    // The steps of the thread, public so that tests can drive them one at a time.
    DanteApi::Error registerConmonClient();
    void registerMonitoring();
    void subscribeMonitoring();
    // Opens the device of the first loudspeaker, in registry order, that has a Dante name and
    // no device yet; at most one per call. One whose device failed to open is passed over until
    // the next state pass.
    void openDevices();
    // The state pass: every device not active is refreshed, the stale components of the
    // active ones are read again.
    void refreshDeviceStates();
    void updateDeviceState (DanteApi::Device* device);
    DanteApi::Error queryComponents (DanteApi::Device* device);
    void onRxChannels (DanteApi::Device* device);
    DanteApi::Error runEventLoopStep();

    // The device of the first loudspeaker whose Dante name is this one; null when none.
    DanteApi::Device* findDeviceHandle (const juce::String& danteName);
    // Opens the device of this loudspeaker and makes it reachable from the device's handlers;
    // null when it failed to open.
    DanteApi::Device* openDevice (const std::shared_ptr<Loudspeaker>& speaker);

    // The loudspeaker a device belongs to; empty when it has left the registry.
    std::shared_ptr<Loudspeaker> loudspeakerOf (DanteApi::Device* device) const;

    static const char* const clientName;

private:
    // The library's handlers.
    void clientEvent (DanteApi::Client* client, uint32_t flags) override;
    void monitoringMessage (DanteApi::Client* client, int channel, bool fromRemote,
                            const uint8_t* head, size_t headSize,
                            const uint8_t* body, size_t bodySize) override;
    void deviceChanged (DanteApi::Device* device, uint32_t flags) override;

    std::vector<std::shared_ptr<Loudspeaker>> registrySnapshot() const;
    // Cuts the devices of loudspeakers that have left the registry off their loudspeaker.
    void detachDepartedDevices (const std::vector<std::shared_ptr<Loudspeaker>>& current);
    bool openFailedBefore (const std::shared_ptr<Loudspeaker>& speaker) const;

    std::unique_ptr<DanteApi> api;
    DeviceList registry;

    DanteApi::Environment* environment = nullptr;
    DanteApi::EventLoop* eventLoop = nullptr;
    DanteApi::DomainHandler* domainHandler = nullptr; // kept, not used
    DanteApi::DeviceCollection* devices = nullptr;
    DanteApi::Client* client = nullptr;

    std::atomic<bool> statePassPending { false };

    // What a device's context points at: the loudspeaker, held weakly, so that a device whose
    // loudspeaker has gone reaches nothing. Dante thread only.
    struct DeviceContext
    {
        DanteApi::Device* device = nullptr;
        std::weak_ptr<Loudspeaker> speaker;
    };
    std::vector<std::unique_ptr<DeviceContext>> contexts;

    // Loudspeakers whose device failed to open since the last state pass. Dante thread only.
    std::vector<std::weak_ptr<Loudspeaker>> failedOpens;

    JUCE_DECLARE_NON_COPYABLE (DanteManager)
};
