#pragma once

#include "services/calibrationservice.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Runs a CalibrationService behind a progress window with a cancel button, reports how it
// ended in a message box and deletes itself. Launch with launchThread() on the message thread.
class CalibrationProgressWindow : public juce::ThreadWithProgressWindow
{
public:
    explicit CalibrationProgressWindow (CalibrationService::Settings settings);

    void run() override;
    void threadComplete (bool userPressedCancel) override;

private:
    CalibrationService service;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalibrationProgressWindow)
};
