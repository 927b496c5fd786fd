// The progress window that runs a calibration: it shows while the headless worker runs,
// reports the end in a message box and deletes itself.

#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "support/xerrors.h"
#include "ui/calibrationprogresswindow.h"

using testsupport::ignoreXErrors;
using testsupport::pumpUntil;

namespace
{
    juce::AlertWindow* findAlert()
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                return alert;
        return nullptr;
    }
}

TEST (CalibrationProgressWindow, ReportsTheFailureAndDeletesItself)
{
    ignoreXErrors();

    // A calibration that must refuse to start: the folder it would wipe is the user's home.
    CalibrationService::Settings settings;
    settings.calibrationFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    juce::WeakReference<juce::Component> window;
    {
        auto* progress = new CalibrationProgressWindow (settings);
        progress->launchThread();
        window = progress->getAlertWindow();
    }

    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (alert = findAlert()) != nullptr && alert->getName() == "Progress window"; }, 20000));
    EXPECT_EQ (alert->getNumButtons(), 1);
    EXPECT_EQ (window.get(), nullptr);

    alert->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([] { return findAlert() == nullptr; }, 5000));
}
