#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/processobjects.h"

class CorvaliApplication : public juce::JUCEApplication
{
public:
    using MainWindow = ::MainWindow;

    static constexpr const char* applicationName = "Corvali Manager";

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

    // The exception line of the application log.
    static juce::String exceptionLine (const juce::String& sourceFilename, int lineNumber);

private:
    // From the end of initialise to shutdown; empty in a second instance, which never starts.
    std::unique_ptr<ProcessObjects> objects;
};
