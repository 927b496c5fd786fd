#include "core/globals.h"

#include "core/appconfig.h"
#include "core/cloudlogin.h"

// The process-wide objects, in the order they depend on each other (one translation unit, so
// the order of definition is the order of construction), destroyed in reverse at exit.
const juce::File logFile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                               .getChildFile ("Corvali").getChildFile ("log.txt");
const juce::File appConfigFile = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                     .getChildFile ("Sorvane").getChildFile ("AppConfig.txt");
const juce::File makerFolder    = appConfigFile.getParentDirectory();
const juce::File firmwareFolder = makerFolder.getChildFile ("firmware");
const juce::File devicesFolder  = makerFolder.getChildFile ("devices");
// JUCE keeps its per-thread bookkeeping in a function-local static that each thread looks up
// when it starts. Made here first, on the main thread, it is destroyed after the pool at exit;
// made by a pool thread, it could be destroyed while other pool threads are still starting
// (a process that ends at once, such as a second instance, then reads freed memory).
[[maybe_unused]] static const bool threadRegistryReady = (juce::Thread::getCurrentThread(), true);
// The application log that shutdown could not delete because a pool job was still running: it
// is defined before the pool, so it goes after the pool's threads have ended.
std::unique_ptr<juce::FileLogger> loggerOutlivingPool;
juce::ThreadPool threadPool (4);
const juce::StringArray supportedApiVersions { "v1" };
AppConfig appConfig (appConfigFile);
CloudLogin cloudLogin (appConfig);

juce::FileLogger* logger = nullptr;
DeviceManager* deviceManager = nullptr;
NetworkServiceManager* networkServiceManager = nullptr;
