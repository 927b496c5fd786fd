#include "app/processobjects.h"

#include "core/loudspeaker.h"
#include "services/discoveryservice.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // The folders the application writes to, and no log left from the previous run.
    juce::File freshLogFile()
    {
        makerFolder.createDirectory();
        firmwareFolder.createDirectory();
        devicesFolder.createDirectory();

        logFile.deleteFile();
        return logFile;
    }
}

ProcessObjects::Log::Log (const juce::String& startLine)
    : file (freshLogFile(), "Corvali log!", 128 * 1024)
{
    logger = &file;
    juce::Logger::setCurrentLogger (logger);
    juce::Logger::writeToLog (startLine);
}

ProcessObjects::Log::~Log()
{
    if (juce::Logger::getCurrentLogger() == &file)
        juce::Logger::setCurrentLogger (nullptr);

    logger = nullptr;
}

ProcessObjects::ProcessObjects (const juce::String& applicationName, const juce::String& version)
    : log ("Starting Corvali (version: " + version + ")...")
{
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
    registry->setQuerySender ([]
    {
        if (discoveryService != nullptr)
            discoveryService->sendQuery();
    });

    shared.configuration->load();
    shared.login->restoreFrom (*shared.configuration);

    services->startServices();
    registry->queryDevices();

    window = std::make_unique<MainWindow> (applicationName);
}

ProcessObjects::~ProcessObjects()
{
    services->stopServices();
    closeLog (*shared.pool, poolDrainTimeoutMs, [this]
    {
        // A loudspeaker sums up its repeated lines when it goes, which is after the log.
        for (auto& device : registry->getDevices())
            device->writeHeldLogLines();
    });
}

bool ProcessObjects::closeLog (juce::ThreadPool& pool, int drainTimeoutMs, const std::function<void()>& lastLines)
{
    // Jobs on the shared pool write to the log: let them end before it goes. Asked to stop, a
    // job's requests end at once (HttpClient); only a firmware upload under way is seen through.
    const bool jobsEnded = pool.removeAllJobs (true, drainTimeoutMs);

    if (lastLines != nullptr)
        lastLines();

    if (logger != nullptr)
    {
        juce::Logger::setCurrentLogger (nullptr);
        logger = nullptr;
    }

    return jobsEnded;
}

static_assert (ProcessObjects::poolDrainTimeoutMs >= juce::jmax (Loudspeaker::uploadTimeoutMs, Loudspeaker::throughputTimeoutMs) + 2000,
               "shutdown must outwait the longest device request");
