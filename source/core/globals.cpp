#include "core/globals.h"

// The process-wide constants, in the order they depend on each other (one translation unit, so
// the order of definition is the order of construction), destroyed in reverse at exit.
const juce::File logFile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                               .getChildFile ("Corvali").getChildFile ("log.txt");
const juce::File appConfigFile = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                     .getChildFile ("Sorvane").getChildFile ("AppConfig.txt");
const juce::File makerFolder    = appConfigFile.getParentDirectory();
const juce::File firmwareFolder = makerFolder.getChildFile ("firmware");
const juce::File devicesFolder  = makerFolder.getChildFile ("devices");
// JUCE keeps its per-thread bookkeeping in a function-local static that each thread looks up
// when it starts. Made here first, on the main thread, it outlives every thread the process
// starts; made by a worker, it could be destroyed while other workers are still starting (a
// process that ends at once, such as a second instance, then reads freed memory).
[[maybe_unused]] static const bool threadRegistryReady = (juce::Thread::getCurrentThread(), true);
const juce::StringArray supportedApiVersions { "v1" };

juce::FileLogger* logger = nullptr;
juce::ThreadPool* threadPool = nullptr;
AppConfig* appConfig = nullptr;
CloudLogin* cloudLogin = nullptr;
DeviceManager* deviceManager = nullptr;
NetworkServiceManager* networkServiceManager = nullptr;

DanteManager* danteManager = nullptr;
VolumeService* volumeService = nullptr;
DiscoveryService* discoveryService = nullptr;
FwUpdateManager* fwUpdateManager = nullptr;
EventMonitor* eventMonitor = nullptr;

// Constant-initialised, so already empty when the application's listener, built before any
// other object of static storage, points it at itself.
SapService* sapService = nullptr;
