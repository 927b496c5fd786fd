#pragma once

#include "core/discoveryrecord.h"

#include <juce_events/juce_events.h>

class DiscoveryService;
class EventMonitor;
class FwUpdateManager;

// The services, created and owned by the NetworkServiceManager; other parts reach them
// through these pointers.
extern DiscoveryService* discoveryService;
extern EventMonitor* eventMonitor;
extern FwUpdateManager* fwUpdateManager;

// Creates the network services, starts them once the configuration is loaded, restarts them
// on every change message of the configuration, stops them at shutdown. Message thread.
class NetworkServiceManager : public juce::ChangeListener
{
public:
    NetworkServiceManager();
    ~NetworkServiceManager() override;

    void startServices();
    void stopServices();

    // A saved configuration: restart everything with the new values, whatever changed.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // Until a registry takes them, discovered devices are only written to the log.
    static void logDiscoveredDevice (const DiscoveryRecord& record);

    JUCE_DECLARE_NON_COPYABLE (NetworkServiceManager)
};
