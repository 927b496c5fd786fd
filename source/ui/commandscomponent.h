#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"
#include "ui/devicetreeview.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Service commands for the selected loudspeakers: reboot, LED blink, standby or wake, the
// upload and download throughput tests, a trace request and the UDP timing test. No window
// places it; tests build it.
//
// "Boot", "Blink" and the standby button act on every selected device in selection order; the
// other four act on the shown device (the first selected one) and do nothing without one.
// Everything but the blink runs on the message thread and waits for the device.
class CommandsComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::ChangeListener
{
public:
    enum class Command { boot, blink, standby, uploadTest, downloadTest, traces, timingTest };

    // Asks the user for a file and calls back with it, or with File() when the user cancelled.
    using FileChooserFunction = std::function<void (std::function<void (const juce::File&)> chosen)>;

    explicit CommandsComponent (DeviceTreeView::Selection& selection);
    // Waits for the blink jobs this panel started (see waitForBlinkJobs).
    ~CommandsComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::TextButton& getButton (Command command);
    const std::shared_ptr<Loudspeaker>& getShownDevice() const { return shownDevice; }
    // The number of this panel's blink jobs that have not finished.
    int getRunningBlinkJobs() const { return runningBlinkJobs->load(); }

    // Replaces the file dialog of "Upload test" (tests).
    void setFileChooser (FileChooserFunction chooser);

    // The blink: LEDs flashing this long, then handed back to the devices.
    static constexpr int blinkMs = 5000;
    // The destructor waits for running blink jobs in steps of this length, at most this many:
    // long enough for a blink started just before the panel closed. A job still running after
    // that finishes on its own devices; it holds nothing of the panel.
    static constexpr int blinkWaitStepMs = 500;
    static constexpr int blinkWaitSteps = blinkMs / blinkWaitStepMs + 2;
    // The timing test: one datagram every tickMs for runMs.
    static constexpr int timingTestTickMs = 10;
    static constexpr int timingTestRunMs = 1500;

private:
    void boot();
    void blink();
    void toggleStandby();
    void uploadTest();
    void timingTest();

    std::vector<std::shared_ptr<Loudspeaker>> selectedDevices() const;
    void showFirstSelected();
    void waitForBlinkJobs();

    DeviceTreeView::Selection* selection;
    std::shared_ptr<Loudspeaker> shownDevice;
    // Blink jobs of this panel still running. Shared with the jobs, so either side may end
    // first; a count, so one job ending does not hide another that still runs.
    std::shared_ptr<std::atomic<int>> runningBlinkJobs = std::make_shared<std::atomic<int>> (0);

    FileChooserFunction fileChooser;
    std::unique_ptr<juce::FileChooser> openChooser;

    juce::TextButton bootButton { "Boot" }, blinkButton { "Blink" }, standbyButton { "Sleep" },
                     uploadButton { "Upload test" }, downloadButton { "Download test" },
                     tracesButton { "Toggle traces" }, timingButton { "Trigger test" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandsComponent)
};
