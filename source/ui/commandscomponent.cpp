/*
 * Builds a column of seven service buttons and keeps the first selected device as the shown
 * device, refreshed whenever the selection broadcasts a change. Clicks go to commands that either
 * loop over the selected devices or use the shown device. The blink runs on the global thread pool
 * and is counted by a shared atomic that the destructor waits on, and the upload test asks for its
 * file through a replaceable chooser function.
 */
#include "ui/commandscomponent.h"

#include "core/exceptionreport.h"
#include "core/globals.h"
#include "core/workerstop.h"
#include "services/udptester.h"
#include "ui/componentids.h"
#include "ui/palette.h"

namespace
{
    constexpr int buttonWidth = 120, buttonHeight = 24, margin = 8;
    constexpr int panelWidth = 2 * margin + buttonWidth;
}

CommandsComponent::CommandsComponent (DeviceTreeView::Selection& s) : selection (&s)
{
    namespace ids = componentIds::commands;
    // The order of this table is the top-to-bottom order of the buttons.
    const std::pair<juce::TextButton*, const char*> buttons[] = {
        { &bootButton, ids::boot },         { &blinkButton, ids::blink },
        { &standbyButton, ids::standby },   { &uploadButton, ids::upload },
        { &downloadButton, ids::download }, { &tracesButton, ids::traces },
        { &timingButton, ids::timing }
    };

    int y = margin;
    for (auto& [button, id] : buttons)
    {
        addAndMakeVisible (*button);
        button->setComponentID (id);
        button->addListener (this);
        button->setBounds (margin, y, buttonWidth, buttonHeight);
        // Each button takes 32 pixels, so after seven buttons y is 232, which becomes the panel
        // height; the width is 136.
        y += buttonHeight + margin;
    }

    fileChooser = [this] (std::function<void (const juce::File&)> chosen)
    {
        // The chooser is kept in openChooser because launchAsync returns at once and the dialog
        // must outlive this call; a new request replaces the previous chooser.
        openChooser = std::make_unique<juce::FileChooser> ("choose a file",
            juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory), juce::String());
        openChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                  [chosen] (const juce::FileChooser& chooser) { chosen (chooser.getResult()); });
    };

    selection->addChangeListener (this);
    showFirstSelected();
    setSize (panelWidth, y);
}

CommandsComponent::~CommandsComponent()
{
    waitForBlinkJobs();
    selection->removeChangeListener (this);
    shownDevice.reset();
}

void CommandsComponent::waitForBlinkJobs()
{
    // At most 12 sleeps of 500 ms (blinkMs / blinkWaitStepMs + 2), so the destructor blocks for up
    // to 6 seconds; it returns as soon as the count reaches zero.
    for (int step = 0; step < blinkWaitSteps && runningBlinkJobs->load() > 0; ++step)
        juce::Thread::sleep (blinkWaitStepMs);
}

void CommandsComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void CommandsComponent::setFileChooser (FileChooserFunction chooser)
{
    fileChooser = std::move (chooser);
}

//==================================================================================================
void CommandsComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == selection)
        showFirstSelected();
}

void CommandsComponent::showFirstSelected()
{
    // With nothing selected the shown device becomes null, which every single-device command
    // checks for.
    shownDevice = selection->getNumSelected() > 0 ? selection->getSelectedItem (0) : nullptr;
}

std::vector<std::shared_ptr<Loudspeaker>> CommandsComponent::selectedDevices() const
{
    std::vector<std::shared_ptr<Loudspeaker>> devices;
    for (int i = 0; i < selection->getNumSelected(); ++i)
        if (auto device = selection->getSelectedItem (i))
            devices.push_back (std::move (device)); // zone nodes' empty entries are no device

    return devices;
}

void CommandsComponent::buttonClicked (juce::Button* button)
{
    if (button == &bootButton)           boot();
    else if (button == &blinkButton)     blink();
    else if (button == &standbyButton)   toggleStandby();
    else if (button == &uploadButton)    uploadTest();
    else if (button == &downloadButton)  { if (shownDevice != nullptr) shownDevice->testDownload(); }
    else if (button == &tracesButton)    { if (shownDevice != nullptr) shownDevice->startTrace(); }
    else if (button == &timingButton)    timingTest();
}

//==================================================================================================
void CommandsComponent::boot()
{
    for (auto& device : selectedDevices())
        device->rebootDevice();
}

void CommandsComponent::blink()
{
    auto devices = selectedDevices();
    if (devices.empty())
        return; // nothing to blink: no pool thread held for the pause

    // The job gets its own copy of the shared counter, and the count rises before the job is
    // queued, so the destructor sees the job even before it starts.
    auto running = runningBlinkJobs;
    ++*running;

    threadPool->addJob ([devices = std::move (devices), running]
    {
        // The mark goes however the job ends, a cancelled thread's unwind included.
        struct Finished { std::shared_ptr<std::atomic<int>> count; ~Finished() { --*count; } } finished { running };

        ExceptionReport::guard ("commandscomponent", __LINE__, [&]
        {
            for (auto& device : devices)
                device->setLed (true, true, "YELLOW", 20, 100);

            WorkerStop::sleep (blinkMs); // the pool's stop ends the wait

            // Switches off only the devices whose LED still has the blink setting, leaving any
            // that were set differently during the pause.
            for (auto& device : devices)
                device->setLedWhereUnchanged ({ true, true, "YELLOW", 20, 100 }, { false, false, "YELLOW", 20, 100 });
        });
    });
}

void CommandsComponent::toggleStandby()
{
    // The button text holds the state: on "Standby" the request is standby and the text becomes
    // "Wake up"; any other text, the initial "Sleep" included, requests active and sets "Standby".
    auto requested = PowerState::active;

    if (standbyButton.getButtonText() == "Standby")
    {
        requested = PowerState::standby;
        standbyButton.setButtonText ("Wake up");
    }
    else
    {
        requested = PowerState::active;
        standbyButton.setButtonText ("Standby");
    }

    for (auto& device : selectedDevices())
        device->setPowerState (requested);
}

void CommandsComponent::uploadTest()
{
    if (shownDevice == nullptr || fileChooser == nullptr)
        return;

    // The callback holds a SafePointer rather than this, and reads shownDevice only when the file
    // arrives, so the upload goes to the device shown at that moment.
    fileChooser ([safeThis = juce::Component::SafePointer<CommandsComponent> (this)] (const juce::File& file)
    {
        // The panel may be gone or show another device by the time the user has chosen.
        if (safeThis == nullptr || file == juce::File() || safeThis->shownDevice == nullptr)
            return;

        safeThis->shownDevice->testUpload (file);
    });
}

void CommandsComponent::timingTest()
{
    if (shownDevice == nullptr)
        return;

    UDPTester tester;
    // Aims the tester at the shown device's address, lets it run for timingTestRunMs while the
    // message thread sleeps, then stops it.
    tester.setTarget (shownDevice->getSettings().ip);
    tester.startTimer (timingTestTickMs);
    juce::Thread::sleep (timingTestRunMs);
    tester.stopTimer();
    // Going out of scope, the tester writes the moments of its sends.
}
