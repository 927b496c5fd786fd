/*
 * Shows one device's identity, status, sleep and LED settings in a fixed grid and sends the user's
 * changes to every selected device. update() refreshes the fields from the shown device and
 * enables the buttons by power and firmware-update state; slider moves and button clicks then act
 * on the whole selection. Blink and Confirm run as pool jobs that hold their own device references
 * and let them go on the message thread; a failed Confirm reports back through a SafePointer.
 * Hovering the enabled Update button opens a call-out with the offered firmware's details, and
 * pointer bookkeeping keeps the click that closes it from reopening it.
 */
#include "ui/deviceinfocomponent.h"

#include "BinaryData.h"
#include "core/globals.h"
#include "ui/actionreport.h"
#include "ui/componentids.h"
#include "ui/labels.h"
#include "ui/palette.h"
#include "ui/showupdatedetailscomponent.h"

#include <optional>

namespace
{
    using labels::makeLabel;

    // Buttons down the left under the picture; label and value columns to their right, one row
    // every 32 pixels.
    constexpr int margin = 8, pictureSize = 150, rowHeight = 24, rowPitch = 32, childWidth = 150;
    // buttonsY sits just under the picture: margin 8 plus pictureSize 150 is 158, and 168 leaves a
    // 10 pixel gap.
    constexpr int buttonsY = 168, labelX = 190, valueX = 350, sliderTextBoxWidth = 80;
    constexpr int width = 600, height = 400;
    // Opacity of the picture while the pointer is over it; the normal and pressed images draw at
    // full opacity.
    constexpr float pictureOverOpacity = 0.895f;

    // Top of grid row n: row 0 at 8, row 3 at 8 + 3 * 32 = 104.
    constexpr int rowY (int row) { return margin + row * rowPitch; }

    // A view that may outlast the click: the last reference to a device goes on the message
    // thread, where its broadcasters live.
    void releaseOnMessageThread (std::vector<std::shared_ptr<Loudspeaker>> devices)
    {
        // Off the message thread the vector moves into a lambda queued there, so the last
        // references drop when that lambda is destroyed; on the message thread, or with no message
        // manager, the vector simply goes out of scope here.
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && ! mm->isThisTheMessageThread())
            juce::MessageManager::callAsync ([held = std::move (devices)] {});
    }

    // Flashes the LEDs of the devices selected at the click, then switches them back. It holds
    // its own references, so a change of selection or the tab's end does not disturb it; asked
    // to stop (the pool shutting down) it ends the wait at once.
    class BlinkJob : public juce::ThreadPoolJob
    {
    public:
        explicit BlinkJob (std::vector<std::shared_ptr<Loudspeaker>> list)
            : juce::ThreadPoolJob ("Blink"), devices (std::move (list)) {}

        JobStatus runJob() override
        {
            // Every held device is set at once; the same five values reappear below as the state
            // the switch-back starts from.
            for (auto& d : devices)
                d->setLed (true, true, "YELLOW", 20, 100);

            constexpr int sliceMs = 50;
            // Sleeps in 50 ms slices so a stop request ends the wait within one slice; if blinkMs
            // were 120 the loop would sleep at 0, 50 and 100, three slices, 150 ms in all.
            for (int waited = 0; waited < DeviceInfoComponent::blinkMs && ! shouldExit(); waited += sliceMs)
                juce::Thread::sleep (sliceMs);

            for (auto& d : devices)
                d->setLedWhereUnchanged ({ true, true, "YELLOW", 20, 100 }, { false, false, "YELLOW", 20, 100 });

            // The job's last use of the references: they are handed on so the final release
            // happens on the message thread.
            releaseOnMessageThread (std::move (devices));
            return jobHasFinished;
        }

    private:
        std::vector<std::shared_ptr<Loudspeaker>> devices;
    };

    // Confirms the installed firmware of one device; the request waits on a pool thread. A
    // confirmation that did not take is shown by the tab, if it is still there.
    class ConfirmJob : public juce::ThreadPoolJob
    {
    public:
        ConfirmJob (std::shared_ptr<Loudspeaker> d, juce::Component::SafePointer<DeviceInfoComponent> t)
            : juce::ThreadPoolJob ("Confirm"), device (std::move (d)), tab (std::move (t)) {}

        JobStatus runJob() override
        {
            // The report line is built here on the pool thread while the device is still held;
            // only its display is posted to the message thread.
            if (! device->confirmFirmwareUpdate())
                juce::MessageManager::callAsync ([tab = tab, line = actionReport::line (*device, Loudspeaker::ActionFailure::confirmUpdate)]
                {
                    // The SafePointer reads null once the tab has been deleted, and then the line
                    // is dropped.
                    if (auto* shown = tab.getComponent())
                        shown->addActionFailure (line);
                });

            // Runs on success and failure alike, so the job never keeps its device past its end.
            releaseOnMessageThread ({ std::move (device) });
            return jobHasFinished;
        }

    private:
        std::shared_ptr<Loudspeaker> device;
        juce::Component::SafePointer<DeviceInfoComponent> tab;
    };

    // Every button sits in the left column at the given y, 150 by 24, with this component as its
    // listener.
    std::unique_ptr<juce::TextButton> makeButton (const juce::String& text, int y, juce::Button::Listener* listener)
    {
        auto button = std::make_unique<juce::TextButton> ("new button");
        button->setButtonText (text);
        button->addListener (listener);
        button->setBounds (margin, y, childWidth, rowHeight);
        return button;
    }

    // A value field in the right column of a row; the constructor disables all of them, so they
    // only display what update() writes.
    std::unique_ptr<juce::TextEditor> makeField (int y)
    {
        auto editor = labels::makeValueField();
        editor->setBounds (valueX, y, childWidth, rowHeight);
        return editor;
    }

    // Whole-number sliders with increment and decrement buttons and an 80 pixel text box on the
    // left.
    std::unique_ptr<juce::Slider> makeSlider (double min, double max, int y, juce::Slider::Listener* listener)
    {
        auto slider = std::make_unique<juce::Slider> ("new slider");
        slider->setRange (min, max, 1.0);
        slider->setSliderStyle (juce::Slider::IncDecButtons);
        slider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, sliderTextBoxWidth, rowHeight);
        slider->addListener (listener);
        slider->setBounds (valueX, y, childWidth, rowHeight);
        return slider;
    }
}

DeviceInfoComponent::DeviceInfoComponent (DeviceTreeView::Selection& s) : DeviceTab (s)
{
    pictureButton = std::make_unique<juce::ImageButton> ("new button");
    const auto picture = juce::ImageCache::getFromMemory (BinaryData::loudspeaker_png, BinaryData::loudspeaker_pngSize);
    // Normal, over and down use the same picture with no overlay colour; only the hover opacity
    // differs.
    pictureButton->setImages (false, true, true,
                              picture, 1.0f, palette::noImageOverlay,
                              picture, pictureOverOpacity, palette::noImageOverlay,
                              picture, 1.0f, palette::noImageOverlay);
    addAndMakeVisible (pictureButton.get());
    pictureButton->setBounds (margin, margin, pictureSize, pictureSize);

    blinkButton   = makeButton ("Blink",   buttonsY,                this);
    bootButton    = makeButton ("Boot",    buttonsY + rowPitch,     this);
    standbyButton = makeButton ("Standby", buttonsY + 2 * rowPitch, this);
    updateButton  = makeButton ("Update",  buttonsY + 3 * rowPitch, this);
    confirmButton = makeButton ("Confirm", buttonsY + 4 * rowPitch, this);

    // Ids for the end-to-end test, which clicks by id.
    blinkButton->setComponentID (componentIds::info::blink);
    bootButton->setComponentID (componentIds::info::boot);
    standbyButton->setComponentID (componentIds::info::standby);
    updateButton->setComponentID (componentIds::info::update);
    confirmButton->setComponentID (componentIds::info::confirm);

    for (auto* b : { blinkButton.get(), bootButton.get(), standbyButton.get(), updateButton.get(), confirmButton.get() })
        addAndMakeVisible (b);

    // The devices a Boot or Confirm did not reach, under the buttons.
    messageLabel = makeLabel ({}, { margin, buttonsY + 5 * rowPitch, labelX - 2 * margin, height - buttonsY - 5 * rowPitch });
    messageLabel->setComponentID (componentIds::info::message);
    messageLabel->setJustificationType (juce::Justification::topLeft);
    messageLabel->setColour (juce::Label::textColourId, palette::refusalText);
    addAndMakeVisible (messageLabel.get());

    // Captions in Field order: index f gets its caption and its field on grid row f, so this list
    // and the Field enumeration keep the same order and count.
    static const char* const fieldLabels[numFields] = {
        "Status\n\n", "Power status", "Poe mode", "Mac", "Barcode", "Host name", "Receiver name",
        "Software", "Model", "HwId", "Host ip", "Receiver ip"
    };

    for (int f = 0; f < numFields; ++f)
    {
        labels.push_back (makeLabel (fieldLabels[f], { labelX, rowY (f), childWidth, rowHeight }));
        addAndMakeVisible (labels.back().get());

        fields[(size_t) f] = makeField (rowY (f));
        addAndMakeVisible (fields[(size_t) f].get());
    }

    // An empty caption over the HwId row that nothing writes.
    labels.push_back (makeLabel ({}, { labelX + 3, rowY (hwId) + 5, childWidth, rowHeight }));
    addAndMakeVisible (labels.back().get());

    static const char* const sliderLabels[] = {
        "Sleep delay (minutes)", "Sleep threshold (dB)", "Led intensity (%)", "Led intensity in sleep (%)"
    };

    // The four slider rows continue the grid right after the last field, rows numFields to
    // numFields + 3.
    for (int n = 0; n < 4; ++n)
    {
        labels.push_back (makeLabel (sliderLabels[n], { labelX, rowY (numFields + n), childWidth, rowHeight }));
        addAndMakeVisible (labels.back().get());
    }

    sleepDelaySlider        = makeSlider (0.0, 100.0,  rowY (numFields),     this);
    // The threshold runs from -130 to 0; the other three run from 0 to 100.
    sleepThresholdSlider    = makeSlider (-130.0, 0.0, rowY (numFields + 1), this);
    ledIntensitySlider      = makeSlider (0.0, 100.0,  rowY (numFields + 2), this);
    sleepLedIntensitySlider = makeSlider (0.0, 100.0,  rowY (numFields + 3), this);
    sleepDelaySlider->setComponentID (componentIds::info::sleepDelay);
    sleepThresholdSlider->setComponentID (componentIds::info::sleepThreshold);
    ledIntensitySlider->setComponentID (componentIds::info::ledIntensity);
    sleepLedIntensitySlider->setComponentID (componentIds::info::sleepLedIntensity);

    for (auto* slider : { sleepDelaySlider.get(), sleepThresholdSlider.get(), ledIntensitySlider.get(), sleepLedIntensitySlider.get() })
        addAndMakeVisible (slider);

    setSize (width, height);

    for (auto& field : fields)
        field->setEnabled (false);

    // Listens to the Update button's own mouse events, not its children's (false), to open the
    // details call-out on hover; the destructor removes the listener while the button still
    // exists.
    updateButton->addMouseListener (this, false);
}

DeviceInfoComponent::~DeviceInfoComponent()
{
    updateButton->removeMouseListener (this);
}

void DeviceInfoComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

bool DeviceInfoComponent::canStartUpdate (const Loudspeaker::Status& s)
{
    // A start needs an offered version and no update running or awaiting confirmation.
    return s.availableUpdate.isNotEmpty() && s.updateStatus == UpdateState::none;
}

bool DeviceInfoComponent::awaitsConfirmation (const Loudspeaker::Status& s)
{
    // The one state in which Confirm is offered, checked again per device at the click.
    return s.updateStatus == UpdateState::confirm;
}

void DeviceInfoComponent::update()
{
    // With no device shown nothing is touched, so the widgets keep the values of the last device
    // shown.
    const auto device = getShownDevice();
    if (device == nullptr)
        return;

    // What the tab said was about the clicks made while another device was shown.
    if (messageDevice.lock() != device)
    {
        // The label is cleared only on a change of device, so failures listed for the same device
        // survive each refresh.
        messageDevice = device;
        messageLabel->setText ({}, juce::dontSendNotification);
    }

    // Each group is read once into a local copy, and all fields of one refresh come from those
    // reads.
    const auto info = device->getDeviceInfo();
    const auto settings = device->getSettings();
    const auto st = device->getStatus();
    const auto sleep = device->getIssSettings();
    const auto led = device->getLed();
    const auto dante = device->getDanteIdentity();

    auto show = [this] (Field f, const juce::String& text) { getField (f).setText (text, juce::dontSendNotification); };

    show (status,       device->getStatusText());
    show (powerStatus,  toText (st.powerState, st.otherPowerState));
    show (poeMode,      st.poePd15W ? "Limited power" : "Full power");
    show (mac,          settings.mac);
    show (barcode,      info.barcode);
    show (hostName,     settings.name);
    show (receiverName, dante.fname);
    show (software,     info.fwId);
    show (model,        info.model);
    show (hwId,         info.hwId);
    show (hostIp,       settings.ip);
    show (receiverIp,   dante.address);

    // dontSendNotification keeps these refreshes out of sliderValueChanged, which would otherwise
    // write the shown device's values to every selected device.
    sleepDelaySlider->setValue (sleep.sleepDelay, juce::dontSendNotification);
    sleepThresholdSlider->setValue (sleep.threshold, juce::dontSendNotification);
    sleepLedIntensitySlider->setValue (sleep.ledIntensity, juce::dontSendNotification);
    ledIntensitySlider->setValue (led.ledIntensity, juce::dontSendNotification);

    // Sleep and LED sliders are editable only while the shown device is active, and the Standby
    // button's text, which buttonClicked reads to choose the request, follows the same state.
    const bool active = st.powerState == PowerState::active;
    standbyButton->setButtonText (active ? "Standby" : "Wake up");
    for (auto* slider : { sleepDelaySlider.get(), sleepThresholdSlider.get(), ledIntensitySlider.get(), sleepLedIntensitySlider.get() })
        slider->setEnabled (active);

    // Confirm starts disabled and is enabled only in the confirm state; Update follows the offer
    // except while confirming or updating, and Standby is locked in both of those states.
    const bool offered = st.availableUpdate.isNotEmpty();
    updateButton->setEnabled (offered);
    confirmButton->setEnabled (false);

    if (st.updateStatus == UpdateState::confirm)
    {
        updateButton->setEnabled (false);
        confirmButton->setEnabled (true);
        standbyButton->setEnabled (false);
    }
    else if (st.updateStatus == UpdateState::updating)
    {
        updateButton->setEnabled (false);
        confirmButton->setEnabled (false);
        standbyButton->setEnabled (false);
    }
    else
    {
        standbyButton->setEnabled (true);
    }
}

void DeviceInfoComponent::sliderValueChanged (juce::Slider* slider)
{
    // The LED slider sends only its value, with fixed other arguments, to each selected device.
    if (slider == ledIntensitySlider.get())
    {
        const auto value = (int) slider->getValue();
        forEachSelectedDevice ([value] (Loudspeaker& d) { d.setLed (false, false, "GREEN", 100, value); });
        return;
    }

    // Only the value moved is the user's: each device keeps its own other two.
    using SleepField = Loudspeaker::SleepField;
    // Maps the moved slider to the one sleep setting it owns; a slider none of the three matches
    // yields no field and nothing is sent.
    const auto field = slider == sleepDelaySlider.get()     ? std::optional<SleepField> (SleepField::sleepDelay)
                     : slider == sleepThresholdSlider.get() ? std::optional<SleepField> (SleepField::threshold)
                     : slider == sleepLedIntensitySlider.get() ? std::optional<SleepField> (SleepField::ledIntensity)
                     : std::nullopt;

    if (field.has_value())
    {
        const auto value = (int) slider->getValue();
        forEachSelectedDevice ([=] (Loudspeaker& d) { d.setIssSetting (*field, value); });
    }
}

void DeviceInfoComponent::buttonClicked (juce::Button* button)
{
    // Each branch matches one button; a click from any other button does nothing.
    if (button == bootButton.get())
    {
        // Waits for each device's answer in turn.
        juce::StringArray failures;
        // Runs on the message thread, each rebootDevice call waiting for its answer; the label is
        // then replaced by this click's failures alone, empty when every device answered.
        forEachSelectedDevice ([&failures] (Loudspeaker& d)
        {
            if (! d.rebootDevice())
                failures.add (actionReport::line (d, Loudspeaker::ActionFailure::boot));
        });
        messageLabel->setText (failures.joinIntoString ("\n"), juce::dontSendNotification);
    }
    else if (button == blinkButton.get())
    {
        // The job takes the list and keeps the devices alive itself; with nothing selected no job
        // is queued, and true lets the pool delete the job once it finishes.
        auto devices = getSelectedDevices();
        if (! devices.empty())
            threadPool->addJob (new BlinkJob (std::move (devices)), true);
    }
    else if (button == standbyButton.get())
    {
        // The button's text decides the request: "Standby" asks for standby and turns the text to
        // "Wake up", so a second click asks for active.
        const bool toStandby = standbyButton->getButtonText() == "Standby";
        const auto requested = toStandby ? PowerState::standby : PowerState::active;
        standbyButton->setButtonText (toStandby ? "Wake up" : "Standby");
        forEachSelectedDevice ([&] (Loudspeaker& d) { d.setPowerState (requested); });
    }
    else if (button == updateButton.get())
    {
        // A device without an update on offer would be left claiming to be updating.
        forEachSelectedDevice ([] (Loudspeaker& d)
        {
            // Each device's own status at the click decides, so a mixed selection starts updates
            // only where one is offered and idle.
            if (canStartUpdate (d.getStatus()))
                d.startFirmwareUpdate();
        });
    }
    else if (button == confirmButton.get())
    {
        // Cleared first, since this click's failures arrive later, one per job, through
        // addActionFailure.
        messageLabel->setText ({}, juce::dontSendNotification);
        // Only devices awaiting confirmation get a job; each job holds its device and a
        // SafePointer to this tab.
        for (auto& d : getSelectedDevices())
            if (awaitsConfirmation (d->getStatus()))
                threadPool->addJob (new ConfirmJob (d, this), true);
    }
}

void DeviceInfoComponent::addActionFailure (const juce::String& line)
{
    auto text = messageLabel->getText();
    // Appends under any existing text: "A" followed by "B" gives "A\nB".
    messageLabel->setText (text.isEmpty() ? line : text + "\n" + line, juce::dontSendNotification);
}

void DeviceInfoComponent::mouseEnter (const juce::MouseEvent& event)
{
    if (event.eventComponent == updateButton.get())
        pointerOnUpdate (event);
}

void DeviceInfoComponent::mouseMove (const juce::MouseEvent& event)
{
    if (event.eventComponent == updateButton.get())
        pointerOnUpdate (event);
}

void DeviceInfoComponent::mouseExit (const juce::MouseEvent& event)
{
    // A real exit leaves the pointer elsewhere, so coming back counts as a move; the exit that
    // a modal window sends leaves it where it rests.
    if (event.eventComponent == updateButton.get())
        lastPointerOnUpdate = event.getScreenPosition();
}

void DeviceInfoComponent::pointerOnUpdate (const juce::MouseEvent& event)
{
    // While the call-out exists, an enter is the one its closing sends where the pointer rests
    // (it may have moved while the call-out held the mouse): the click that closed it is no
    // hover. A call-out that closed with no such enter left the pointer elsewhere, so this
    // one comes back onto the button.
    const bool callOutOpen = updateDetails != nullptr;
    // Trace: the call-out opens and pointerSeenSinceCallOut is false; the enter its closing sends
    // arrives while updateDetails is still set, so nothing opens and the flag becomes true; a
    // later move to a new position sets moved and opens it again. Had no enter come, returned
    // makes the first event after closing open it.
    const bool returned = ! callOutOpen && ! pointerSeenSinceCallOut;
    const auto position = event.getScreenPosition();
    const bool moved = returned || position != lastPointerOnUpdate;
    lastPointerOnUpdate = position;
    pointerSeenSinceCallOut = true;

    if (moved && ! callOutOpen)
        showUpdateDetails (event);
}

void DeviceInfoComponent::showUpdateDetails (const juce::MouseEvent& event)
{
    // The details come from the shown device's status at hover time, not from each selected
    // device.
    const auto device = getShownDevice();

    // The event comes from the button, so its position is in the button's coordinates.
    if (device == nullptr || ! updateButton->isEnabled()
        || ! updateButton->getLocalBounds().contains (event.getPosition()))
        return;

    const auto st = device->getStatus();
    // The call-out owns the details component and is placed against the button's screen bounds
    // with no parent component; the kept reference tells later pointer events that it is open.
    updateDetails = &juce::CallOutBox::launchAsynchronously (std::make_unique<ShowUpdateDetailsComponent> (st.availableUpdate, st.releaseNote),
                                                             updateButton->getScreenBounds(), nullptr);
    // Cleared so that the next enter or move can be told apart as the one the call-out's closing
    // sends.
    pointerSeenSinceCallOut = false;
}
