#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"
#include "ui/devicetab.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

// The "Info" tab: identity, names, power, sleep and update state of the first selected device;
// boot, blink, standby, firmware update and confirmation for every selected device. Under the
// buttons it names the devices a Boot or Confirm did not reach. Hovering the enabled Update
// button shows the offered version and its release note in a call-out.
class DeviceInfoComponent : public DeviceTab,
                            public juce::Button::Listener,
                            public juce::Slider::Listener
{
public:
    // The value fields, top to bottom.
    enum Field { status, powerStatus, poeMode, mac, barcode, hostName, receiverName,
                 software, model, hwId, hostIp, receiverIp, numFields };

    // How long the Blink job keeps the LEDs flashing.
    static constexpr int blinkMs = 5000;

    explicit DeviceInfoComponent (DeviceTreeView::Selection& selection);
    ~DeviceInfoComponent() override;

    // Shows the shown device's state again, without notifications (sends nothing).
    void update() override;

    void paint (juce::Graphics& g) override;
    void resized() override {}

    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    juce::TextEditor& getField (Field f)       { return *fields[(size_t) f]; }

    // Adds a line to what the tab says under its buttons (a Confirm that did not take, which
    // answers later, from the pool).
    void addActionFailure (const juce::String& line);

    // Whether an action applies to a device: Update only to one with an update on offer and
    // none under way, Confirm only to one awaiting confirmation.
    static bool canStartUpdate (const Loudspeaker::Status& status);
    static bool awaitsConfirmation (const Loudspeaker::Status& status);

private:
    std::unique_ptr<juce::ImageButton> pictureButton;
    std::unique_ptr<juce::TextButton> blinkButton, bootButton, standbyButton, updateButton, confirmButton;
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::array<std::unique_ptr<juce::TextEditor>, numFields> fields;
    std::unique_ptr<juce::Label> messageLabel;
    std::weak_ptr<Loudspeaker> messageDevice; // the device shown when the message began
    std::unique_ptr<juce::Slider> sleepDelaySlider, sleepThresholdSlider, ledIntensitySlider, sleepLedIntensitySlider;

    // Only the pointer really moving onto or over Update opens the call-out. JUCE also sends
    // the button an exit and an enter when a modal window opens and closes, and moves after a
    // window change, all where the pointer rests; were they to open a call-out, a click on
    // Update would only ever close the last one. So the tab keeps where it last saw the pointer
    // (screen pixels), the call-out it opened while that exists, and whether the button has
    // heard of the pointer since then (not when the call-out closed with the pointer elsewhere).
    std::optional<juce::Point<int>> lastPointerOnUpdate;
    juce::Component::SafePointer<juce::CallOutBox> updateDetails;
    bool pointerSeenSinceCallOut = true;

    void pointerOnUpdate (const juce::MouseEvent& event);
    void showUpdateDetails (const juce::MouseEvent& event);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceInfoComponent)
};
