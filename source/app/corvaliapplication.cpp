/*
 * Serves as JUCE's application object for the manager. initialise builds every long-lived object
 * of the process as one ProcessObjects, and shutdown logs and destroys it again, so the log and
 * the window exist only between those two calls. Only one instance may run. A quit request from
 * the system goes straight to quit, and an unhandled exception is logged with its source file and
 * line.
 */
#include "app/corvaliapplication.h"

#include "core/version.h"

CorvaliApplication::CorvaliApplication() = default;
CorvaliApplication::~CorvaliApplication() = default;

const juce::String CorvaliApplication::getApplicationName()    { return applicationName; }
const juce::String CorvaliApplication::getApplicationVersion() { return applicationVersion; }
bool CorvaliApplication::moreThanOneInstanceAllowed()          { return false; }

void CorvaliApplication::initialise (const juce::String&)
{
    objects = std::make_unique<ProcessObjects> (getApplicationName(), getApplicationVersion());
}

void CorvaliApplication::shutdown()
{
    juce::Logger::writeToLog ("Shutting down...");
    objects.reset();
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
