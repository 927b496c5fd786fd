// The progress window that runs a calibration: it shows while the headless worker runs,
// reports the end in a message box and deletes itself.

#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "ui/calibrationprogresswindow.h"

#include <dlfcn.h>

using testsupport::pumpUntil;

namespace
{
    // As in componentboundsreport_test.cpp: Xvfb without a window manager makes X errors that
    // Xlib's own handler would end the process for.
    void ignoreXErrors()
    {
        juce::Desktop::getInstance().getDisplays();
        using Handler = int (*) (void*, void*);
        if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
            if (auto set = reinterpret_cast<Handler (*) (Handler)> (::dlsym (x11, "XSetErrorHandler")))
                set ([] (void*, void*) { return 0; });
    }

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
