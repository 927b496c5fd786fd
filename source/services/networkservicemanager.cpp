#include "services/networkservicemanager.h"

#include "core/appconfig.h"
#include "core/globals.h"
#include "services/dantemanager.h"
#include "services/discoveryservice.h"
#include "services/eventmonitor.h"
#include "services/fwupdatemanager.h"

DiscoveryService* discoveryService = nullptr;
EventMonitor* eventMonitor = nullptr;
FwUpdateManager* fwUpdateManager = nullptr;

NetworkServiceManager::NetworkServiceManager()
{
    // Creation order: the Dante-device resolver, the firmware update service and the zone
    // volume service come first; they are created here, before discovery, when they exist.
    danteManager = new DanteManager(); // never started: the vendor library is not in this build
    fwUpdateManager = new FwUpdateManager();

    discoveryService = new DiscoveryService ("multicast mdns receiver", 5353, true);
    discoveryService->setDeviceHandler (&NetworkServiceManager::logDiscoveredDevice);

    eventMonitor = new EventMonitor();
}

NetworkServiceManager::~NetworkServiceManager()
{
    juce::MessageManagerLock lock;
    appConfig.removeChangeListener (this);

    // Deletion order: the firmware update service first, then discovery, the zone volume
    // service, the Dante-device resolver and the event receiver.
    delete fwUpdateManager;
    fwUpdateManager = nullptr;
    delete discoveryService;
    discoveryService = nullptr;
    delete danteManager;
    danteManager = nullptr;
    delete eventMonitor;
    eventMonitor = nullptr;
}

void NetworkServiceManager::startServices()
{
    discoveryService->start();
    discoveryService->startThread();

    fwUpdateManager->startTimer (FwUpdateManager::checkDelayAfterStartMs);

    eventMonitor->startThread(); // opens its socket with the configuration of this moment

    const juce::MessageManagerLock lock;
    appConfig.addChangeListener (this);
}

void NetworkServiceManager::stopServices()
{
    discoveryService->stopThread (1000);

    fwUpdateManager->stopTimer();

    eventMonitor->stopThread (1000);

    const juce::MessageManagerLock lock;
    appConfig.removeChangeListener (this);
}

void NetworkServiceManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    stopServices();
    startServices();
}

void NetworkServiceManager::logDiscoveredDevice (const DiscoveryRecord& record)
{
    juce::Logger::writeToLog ("Discovered " + record.name + " at " + record.ip + ":" + juce::String (record.port)
                              + " mac " + record.mac);
}
