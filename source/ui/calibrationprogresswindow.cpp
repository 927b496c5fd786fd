/*
 * Runs a calibration on a worker thread behind a cancellable progress window, then tells the user
 * in an alert how it ended.
 */
#include "ui/calibrationprogresswindow.h"

namespace
{
    // A stop ends the worker's requests and pauses within about a second, so this wait never
    // runs out (a thread still running after it would be cancelled and end the process).
    constexpr int cancelTimeoutMs = 10000;

    juce::String stamped (const juce::String& text)
    {
        // Puts the current date and time, seconds included, before the text of a log line.
        return juce::Time::getCurrentTime().toString (true, true, true, true) + text;
    }
}

// The window has a progress bar and a cancel button, and waits cancelTimeoutMs for run to return
// after a cancel.
CalibrationProgressWindow::CalibrationProgressWindow (CalibrationService::Settings settings)
    : juce::ThreadWithProgressWindow ("Calibrating...", true, true, cancelTimeoutMs),
      service (std::move (settings))
{
    setStatusMessage ("Getting ready....");
}

// Runs on the worker thread: the hooks pass the service's status text and progress to the window
// and let the service poll for a cancel.
void CalibrationProgressWindow::run()
{
    CalibrationService::Progress hooks;
    hooks.setStatus = [this] (const juce::String& text) { setStatusMessage (text); };
    hooks.setProgress = [this] (double value) { setProgress (value); };
    hooks.shouldExit = [this] { return threadShouldExit(); };
    service.run (hooks);
}

void CalibrationProgressWindow::threadComplete (bool userPressedCancel)
{
    const juce::String title ("Progress window");

    // A cancel, by the user or inside the service, outranks an error message; only the cancel and
    // success cases write a log line.
    if (userPressedCancel || service.cancelled())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, "Calibrate cancelled!");
        juce::Logger::writeToLog (stamped (" Calibrate cancelled"));
    }
    else if (service.getErrorMessage().isNotEmpty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title,
                                                "Calibrate failed: " + service.getErrorMessage());
    }
    else
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, "Calibrate finished!");
        juce::Logger::writeToLog (stamped (" Calibrate finished"));
    }

    // The window owns itself, so it must have been created with new and must not be used after
    // this call.
    delete this;
}
