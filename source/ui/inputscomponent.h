#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"
#include "ui/devicetab.h"
#include "ui/metercomponent.h"

#include <memory>

// The "Input" tab: the inputs, receive streams and levels of the first selected device, and
// the input choice for every selected device.
class InputsComponent : public DeviceTab,
                        public juce::Button::Listener
{
public:
    explicit InputsComponent (DeviceTreeView::Selection& selection);
    ~InputsComponent() override;

    // Shows the shown device's inputs and streams, without notifications (sends nothing).
    void update() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

private:
    std::unique_ptr<juce::Label> inputsLabel;
    std::unique_ptr<juce::ToggleButton> analogToggle;
    std::unique_ptr<juce::ToggleButton> aoipToggle;
    std::unique_ptr<juce::Label> streamsLabel;
    std::unique_ptr<juce::TextEditor> stream1Editor;
    std::unique_ptr<juce::TextEditor> stream2Editor;
    std::unique_ptr<juce::Label> levelsLabel;
    std::unique_ptr<juce::Label> inLabel;
    std::unique_ptr<juce::TextEditor> inLevelEditor;
    std::unique_ptr<MeterComponent> inputMeter;
    std::unique_ptr<juce::Label> outLabel;
    std::unique_ptr<juce::TextEditor> outLevelEditor;
    std::unique_ptr<MeterComponent> outputMeter;

    void updateMeters() override;
    void showNoDevice() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputsComponent)
};
