#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class AppConfig;
class CloudLogin;
class DeviceManager;
class NetworkServiceManager;

// The process-wide objects (defined in globals.cpp, in this order; the application's stream
// announcement listener comes before them all, see source/app/main.cpp).

extern const juce::File logFile;        // "log.txt" under the application-data folder
extern const juce::File appConfigFile;  // "AppConfig.txt" in makerFolder
extern const juce::File makerFolder;    // "Sorvane" under the documents folder
extern const juce::File firmwareFolder; // firmware bundle cache
extern const juce::File devicesFolder;  // device files and frequency-response files
extern std::unique_ptr<juce::FileLogger> loggerOutlivingPool; // see CorvaliApplication::shutdown
extern juce::ThreadPool threadPool;     // four workers: write-back and panel jobs
extern const juce::StringArray supportedApiVersions;
extern AppConfig appConfig;
extern CloudLogin cloudLogin;        // not logged in until start-up restores it

// Set by the application's start-up, cleared by its shutdown.
extern juce::FileLogger* logger;
extern DeviceManager* deviceManager;
extern NetworkServiceManager* networkServiceManager;
