#pragma once

#include "core/devicemanager.h"
#include "core/sharedobjects.h"
#include "services/networkservicemanager.h"
#include "ui/corvalilookandfeel.h"
#include "ui/mainwindow.h"

#include <functional>

// Everything the running application is made of, held as members in the order they are built:
// the log, the shared pool, configuration and cloud login, the registry, the service manager,
// the look and the window. The language destroys them in reverse, so the log outlives every
// pool job that might still write to it, and each member's accessor (core/globals.h) points at
// it for exactly its life. Message thread.
class ProcessObjects
{
public:
    // How long shutdown waits for the shared pool's jobs: the longest deadline of one device
    // request (a firmware upload or a throughput test) and a margin.
    static constexpr int poolDrainTimeoutMs = 20000;

    // Start-up: a fresh log with the start line, the registry and the services wired to each
    // other, the configuration and the cloud login restored, the services and the registry
    // started, and the window opened.
    ProcessObjects (const juce::String& applicationName, const juce::String& version);

    // Shutdown: the services stop and the log is closed before the members go, window first.
    ~ProcessObjects();

    // Shutdown's end of the application log: waits up to drainTimeoutMs for the pool's jobs,
    // writes lastLines (what is still held back for the log), then the log is no longer JUCE's
    // current logger and `logger` is empty. The log object itself goes only after the pool, so
    // a job still inside a write finds it alive. True when every job had ended.
    static bool closeLog (juce::ThreadPool& pool, int drainTimeoutMs, const std::function<void()>& lastLines = {});

private:
    // The application log, made fresh: JUCE's current logger and `logger` until closeLog.
    class Log
    {
    public:
        explicit Log (const juce::String& startLine);
        ~Log();

    private:
        juce::FileLogger file;
    };

    Log log;
    SharedObjects shared;
    Published<DeviceManager> registry { deviceManager };
    Published<NetworkServiceManager> services { networkServiceManager };
    // JUCE's default look, so every window draws alike; it outlives them.
    DefaultLook look;
    std::unique_ptr<MainWindow> window;

    JUCE_DECLARE_NON_COPYABLE (ProcessObjects)
};
