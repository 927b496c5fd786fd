/*
 * Routes a caught exception's location to the running application's exception hook, falling back
 * to a log line without one.
 */
#include "exceptionreport.h"

#include <juce_events/juce_events.h>

void ExceptionReport::report (const std::exception* e, const char* source, int line)
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->unhandledException (e, source, line);
    else
        juce::Logger::writeToLog ("exception occurred in: " + juce::String (source) + " at line " + juce::String (line));
}
