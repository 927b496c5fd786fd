// The progress window that runs a calibration: it shows while the headless worker runs,
// reports the end in a message box and deletes itself; its Cancel ends the worker promptly.

#include <gtest/gtest.h>

#include "support/fakecloud.h"
#include "support/loudspeakertestsupport.h"
#include "support/testaddress.h"
#include "support/testsupport.h"
#include "support/ui/xerrors.h"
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

// Cancel pressed while the cloud takes its time over the calibration (it may take 200 s): the
// worker's call ends at once, so the window's stop never runs out of time (where the thread
// would be cancelled and the process aborted), and the user is told it was cancelled.
TEST (CalibrationProgressWindow, CancelDuringALongCloudCall)
{
    ignoreXErrors();
    testsupport::FakeCloud cloud (testsupport::deviceAddress (1));
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    cloud.control ("POST", "/calibration/script", testsupport::object ({ { "route", "autocalrun.php" }, { "action", "delay" }, { "ms", 60000 } }));

    // No loudspeakers to measure: the run goes straight to the cloud.
    const auto folder = testsupport::testHome().getChildFile ("cancel").getChildFile ("Calibration");
    CalibrationService::Settings settings;
    settings.cloud.cloud = cloud.settings();
    settings.cloud.autocalText = folder.getSiblingFile ("TmpAutocal.txt");
    settings.calibrationFolder = folder;
    settings.packageFolder = folder.getChildFile ("measurement");
    settings.uploadArchive = folder.getChildFile ("ToUpload.zip");
    settings.downloadArchive = folder.getChildFile ("ToDownload.zip");
    settings.settleMs = settings.packagingMs = settings.finalizingMs = 0;

    auto lastCloudCall = [&cloud]
    {
        const auto requests = cloud.control ("GET", "/calibration/requests");
        return requests.size() > 0 ? requests[requests.size() - 1]["path"].toString() : juce::String();
    };

    testsupport::CapturingLogger log;
    juce::Component::SafePointer<juce::AlertWindow> window;
    {
        auto* progress = new CalibrationProgressWindow (settings);
        progress->launchThread();
        window = progress->getAlertWindow();
    }

    ASSERT_TRUE (pumpUntil ([&] { return lastCloudCall() == "autocalrun.php"; }, 30000)) << log.text();
    testsupport::pumpMessages (300); // well inside the call
    ASSERT_NE (window.getComponent(), nullptr);

    juce::Button* cancel = nullptr;
    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == "Cancel")
            cancel = button;
    ASSERT_NE (cancel, nullptr);

    const auto clicked = juce::Time::getMillisecondCounter();
    cancel->triggerClick();

    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (alert = findAlert()) != nullptr && alert->getName() == "Progress window"; }, 20000));
    const auto stoppedMs = juce::Time::getMillisecondCounter() - clicked;

    EXPECT_LT (stoppedMs, 3000u); // the window would give the worker 10 s
    EXPECT_EQ (window.getComponent(), nullptr);
    EXPECT_EQ (log.countContaining (" Calibrate cancelled"), 1) << log.text();
    EXPECT_EQ (log.countContaining ("failed"), 0) << log.text();
    EXPECT_EQ (lastCloudCall(), "autocalrun.php"); // nothing sent after the cancel

    alert->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([] { return findAlert() == nullptr; }, 5000));
}
