#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/devicetab.h"

#include <memory>

// The "Events" tab: processor load and temperature, network input rate and the event log of
// the first selected device; "clear" empties that device's log and error state.
class EventsComponent : public DeviceTab,
                        public juce::Button::Listener
{
public:
    explicit EventsComponent (DeviceTreeView::Selection& selection);
    ~EventsComponent() override;

    // Shows the shown device's values and log again (sends nothing).
    void update() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

private:
    std::unique_ptr<juce::Label> cpuLoadLabel, cpuTempLabel, networkLabel;
    std::unique_ptr<juce::TextEditor> cpuLoadEditor, cpuTempEditor, networkEditor, logEditor;
    std::unique_ptr<juce::TextButton> clearButton;

    void updateMeters() override { update(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EventsComponent)
};
