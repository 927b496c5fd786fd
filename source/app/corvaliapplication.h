#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/mainwindow.h"

class CorvaliApplication : public juce::JUCEApplication
{
public:
    using MainWindow = ::MainWindow;

    static constexpr const char* applicationName = "Corvali Manager";
    static constexpr const char* applicationVersion = "1.0.25";

    // How long shutdown waits for the shared pool's jobs: the longest deadline of one device
    // request (a firmware upload or a throughput test) and a margin.
    static constexpr int poolDrainTimeoutMs = 20000;

    CorvaliApplication();
    ~CorvaliApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void unhandledException (const std::exception*, const juce::String& sourceFilename, int lineNumber) override;

    // Shutdown's end of the application log: waits up to drainTimeoutMs for the shared pool's
    // jobs, uninstalls the log and deletes it, or, while a job still runs, keeps it until the
    // pool is gone. True when every job had ended.
    static bool closeLog (int drainTimeoutMs);

    // The exception line of the application log.
    static juce::String exceptionLine (const juce::String& sourceFilename, int lineNumber);

private:
    std::unique_ptr<MainWindow> mainWindow;
};
