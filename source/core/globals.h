#pragma once

#include <juce_core/juce_core.h>

#include <utility>

class AppConfig;
class CloudLogin;
class DanteManager;
class DeviceManager;
class DiscoveryService;
class EventMonitor;
class FwUpdateManager;
class NetworkServiceManager;
class SapService;
class VolumeService;

// The process-wide constants (defined in globals.cpp, in this order).

extern const juce::File logFile;        // "log.txt" under the application-data folder
extern const juce::File appConfigFile;  // "AppConfig.txt" in makerFolder
extern const juce::File makerFolder;    // "Sorvane" under the documents folder
extern const juce::File firmwareFolder; // firmware bundle cache
extern const juce::File devicesFolder;  // device files and frequency-response files
extern const juce::StringArray supportedApiVersions;

// The accessors every part reaches the shared objects through. Each points at its object for
// exactly that object's life and is empty otherwise: the object is held in a Published (below),
// by the application's ProcessObjects (source/app/processobjects.h), by the service manager for
// its services, or by the application's main file for the stream announcement listener.

extern juce::FileLogger* logger;        // the application log, also JUCE's current logger
extern juce::ThreadPool* threadPool;    // four workers: write-back and panel jobs
extern AppConfig* appConfig;
extern CloudLogin* cloudLogin;          // not logged in until start-up restores it
extern DeviceManager* deviceManager;
extern NetworkServiceManager* networkServiceManager;

extern DanteManager* danteManager;      // created first among the services, never started
extern VolumeService* volumeService;    // created, never started
extern DiscoveryService* discoveryService;
extern FwUpdateManager* fwUpdateManager;
extern EventMonitor* eventMonitor;

// The stream announcement listener lives for the whole process: built before the application
// object and destroyed after everything else. Only the application holds one
// (source/app/main.cpp), so test programs never start it by linking the shared code.
extern SapService* sapService;

// An object built in place whose accessor points at it for exactly its life, so that nothing
// finds it before it is complete or after it has begun to go.
template <typename Object>
class Published
{
public:
    template <typename... Args>
    explicit Published (Object*& accessorToSet, Args&&... args)
        : object (std::forward<Args> (args)...), accessor (accessorToSet)
    {
        accessor = &object;
    }

    ~Published() { accessor = nullptr; }

    Object& operator*() noexcept  { return object; }
    Object* operator->() noexcept { return &object; }

private:
    Object object;
    Object*& accessor;

    JUCE_DECLARE_NON_COPYABLE (Published)
};
