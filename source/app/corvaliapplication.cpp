#include "app/corvaliapplication.h"

#include "core/appconfig.h"
#include "core/cloudlogin.h"
#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "services/discoveryservice.h"
#include "services/networkservicemanager.h"

CorvaliApplication::CorvaliApplication() = default;

CorvaliApplication::~CorvaliApplication()
{
    mainWindow.reset();
}

const juce::String CorvaliApplication::getApplicationName()    { return applicationName; }
const juce::String CorvaliApplication::getApplicationVersion() { return applicationVersion; }
bool CorvaliApplication::moreThanOneInstanceAllowed()          { return false; }

void CorvaliApplication::initialise (const juce::String&)
{
    makerFolder.createDirectory();
    firmwareFolder.createDirectory();
    devicesFolder.createDirectory();

    logFile.deleteFile();

    logger = new juce::FileLogger (logFile, "Corvali log!", 128 * 1024);
    juce::Logger::setCurrentLogger (logger);

    juce::Logger::writeToLog ("Starting Corvali (version: " + getApplicationVersion() + ")...");

    deviceManager = new DeviceManager();
    networkServiceManager = new NetworkServiceManager();

    // Discovery reports to the registry, and the registry's query goes out through discovery.
    discoveryService->setDeviceHandler ([] (const DiscoveryRecord& record)
    {
        if (deviceManager != nullptr)
            deviceManager->addDiscoveredDevice (record);
    });
    discoveryService->setWarningPresenter ([] (const juce::String& title, const juce::String& message,
                                               std::function<void()> closed)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {}, nullptr,
                                                juce::ModalCallbackFunction::create ([closed] (int) { closed(); }));
    });
    deviceManager->setQuerySender ([]
    {
        if (discoveryService != nullptr)
            discoveryService->sendQuery();
    });

    appConfig.load();
    cloudLogin.restoreFrom (appConfig);

    networkServiceManager->startServices();
    deviceManager->queryDevices();

    mainWindow.reset (new MainWindow (getApplicationName()));
}

void CorvaliApplication::shutdown()
{
    juce::Logger::writeToLog ("Shutting down...");

    if (networkServiceManager != nullptr)
        networkServiceManager->stopServices();

    closeLog (poolDrainTimeoutMs);

    mainWindow.reset();

    delete deviceManager;
    deviceManager = nullptr;

    delete networkServiceManager;
    networkServiceManager = nullptr;
}

bool CorvaliApplication::closeLog (int drainTimeoutMs)
{
    // Jobs on the shared pool write to the log: let them end before it goes. Asked to stop, a
    // job's requests end at once (HttpClient); only a firmware upload under way is seen through.
    const bool jobsEnded = threadPool.removeAllJobs (true, drainTimeoutMs);

    if (logger != nullptr)
    {
        juce::Logger::setCurrentLogger (nullptr);

        // A job still running may be inside a write to it: it stays until the pool is gone.
        if (jobsEnded)
            delete logger;
        else
            loggerOutlivingPool.reset (logger);

        logger = nullptr;
    }

    return jobsEnded;
}

void CorvaliApplication::anotherInstanceStarted (const juce::String&) {}

void CorvaliApplication::systemRequestedQuit()
{
    quit();
}

juce::String CorvaliApplication::exceptionLine (const juce::String& sourceFilename, int lineNumber)
{
    return "exception occurred in: " + sourceFilename + " at line " + juce::String (lineNumber);
}

void CorvaliApplication::unhandledException (const std::exception*, const juce::String& sourceFilename, int lineNumber)
{
    juce::Logger::writeToLog (exceptionLine (sourceFilename, lineNumber));
}

static_assert (CorvaliApplication::poolDrainTimeoutMs >= juce::jmax (Loudspeaker::uploadTimeoutMs, Loudspeaker::throughputTimeoutMs) + 2000,
               "shutdown must outwait the longest device request");
