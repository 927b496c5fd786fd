#include "services/networkservicemanager.h"

#include "core/appconfig.h"
#include "core/globals.h"
#include "core/logtext.h"
#include "services/dantemanager.h"
#include "services/discoveryservice.h"
#include "services/eventmonitor.h"
#include "services/fwupdatemanager.h"
#include "services/volumeservice.h"

NetworkServiceManager::NetworkServiceManager()
{
    // In start order. A service that is created but never started takes no steps ({}, {});
    // the Dante-device resolver is created before all others.
    // Never started: the vendor's audio-network library is not part of this build.
    own (danteManager, {}, {});
    // Never started either: zone volumes come from this application, not from the group.
    own (volumeService, {}, {});

    own (discoveryService,
         [] (DiscoveryService& s) { s.start(); s.startThread(); },
         [] (DiscoveryService& s) { s.stopThread (1000); },
         "multicast mdns receiver", 5353, true);

    own (fwUpdateManager,
         [] (FwUpdateManager& s) { s.startTimer (FwUpdateManager::checkDelayAfterStartMs); },
         [] (FwUpdateManager& s) { s.stopTimer(); });

    // Opens its socket when its thread starts, with the configuration of that moment.
    own (eventMonitor,
         [] (EventMonitor& s) { s.startThread(); },
         [] (EventMonitor& s) { s.stopThread (1000); });

    discoveryService->setDeviceHandler (&NetworkServiceManager::logDiscoveredDevice);
}

NetworkServiceManager::~NetworkServiceManager()
{
    {
        juce::MessageManagerLock lock;
        appConfig->removeChangeListener (this);
    }

    while (! services.empty())
        services.pop_back();
}

void NetworkServiceManager::startServices()
{
    for (auto& s : services)
        if (s.start)
            s.start();

    const juce::MessageManagerLock lock;
    appConfig->addChangeListener (this);
}

void NetworkServiceManager::stopServices()
{
    for (auto& s : services)
        if (s.stop)
            s.stop();

    const juce::MessageManagerLock lock;
    appConfig->removeChangeListener (this);
}

void NetworkServiceManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    stopServices();
    startServices();
}

void NetworkServiceManager::logDiscoveredDevice (const DiscoveryRecord& record)
{
    juce::Logger::writeToLog ("Discovered " + LogText::clean (record.name) + " at " + LogText::clean (record.ip) + ":"
                              + juce::String (record.port) + " mac " + LogText::clean (record.mac));
}
