/*
 * Lays out the Events tab: three value rows for processor load, processor temperature and network
 * input rate, a clear button under them, and a multi-line read-only log on the right from x = 300.
 * update copies the shown device's meter values and event log into the editors without sending
 * notifications. Because updateMeters only calls update, the log is checked again on every meter
 * message. The clear button adds a Severity::none entry to the shown device alone.
 */
#include "ui/eventscomponent.h"
#include "ui/labels.h"

#include "ui/componentids.h"
#include "ui/palette.h"

namespace
{
    using labels::makeLabel;

    // Rows are 24 px tall on a 32 px pitch below an 8 px margin. The value editors start at x =
    // 140, right of the 150 px wide labels that start at x = 8.
    constexpr int margin = 8, rowHeight = 24, rowPitch = 32, childWidth = 150, editorX = 140, logX = 300;
    constexpr int width = 600, height = 400;

    // For example, row 3 (the clear button) gives 8 + 3 * 32 = 104.
    constexpr int rowY (int row) { return margin + row * rowPitch; }

    std::unique_ptr<juce::TextEditor> makeValueEditor (int y)
    {
        auto editor = labels::makeValueField();
        editor->setBounds (editorX, y, childWidth, rowHeight);
        return editor;
    }
}

EventsComponent::EventsComponent (DeviceTreeView::Selection& s) : DeviceTab (s)
{
    cpuLoadLabel = makeLabel ("cpu load (%)", { margin, rowY (0), childWidth, rowHeight });
    addAndMakeVisible (cpuLoadLabel.get());
    cpuLoadEditor = makeValueEditor (rowY (0));
    cpuLoadEditor->setComponentID (componentIds::events::cpuLoad);
    addAndMakeVisible (cpuLoadEditor.get());

    cpuTempLabel = makeLabel ("cpu temp (c)", { margin, rowY (1), childWidth, rowHeight });
    addAndMakeVisible (cpuTempLabel.get());
    cpuTempEditor = makeValueEditor (rowY (1));
    cpuTempEditor->setComponentID (componentIds::events::cpuTemp);
    addAndMakeVisible (cpuTempEditor.get());

    networkLabel = makeLabel ("nw in (kpbs)", { margin, rowY (2), childWidth, rowHeight });
    addAndMakeVisible (networkLabel.get());
    networkEditor = makeValueEditor (rowY (2));
    networkEditor->setComponentID (componentIds::events::network);
    addAndMakeVisible (networkEditor.get());

    clearButton = std::make_unique<juce::TextButton> ("new button");
    clearButton->setButtonText ("clear");
    clearButton->setComponentID (componentIds::events::clear);
    clearButton->addListener (this);
    addAndMakeVisible (clearButton.get());
    clearButton->setBounds (editorX, rowY (3), childWidth, rowHeight);

    logEditor = std::make_unique<juce::TextEditor> ("new text editor");
    logEditor->setMultiLine (true);
    logEditor->setReturnKeyStartsNewLine (true);
    logEditor->setReadOnly (true);
    logEditor->setScrollbarsShown (true);
    logEditor->setCaretVisible (false);
    logEditor->setPopupMenuEnabled (false);
    logEditor->setText ("devicelog here....");
    logEditor->setComponentID (componentIds::events::log);
    addAndMakeVisible (logEditor.get());

    setSize (width, height);
    // Calling update last fills the fields at once when a device is shown; with none, the log
    // keeps its starting text.
    update();
}

EventsComponent::~EventsComponent() = default;

void EventsComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void EventsComponent::resized()
{
    // Only the log follows the size: at 600 x 400 it spans x 300 to 600 over the full height. The
    // rows keep their fixed bounds from the constructor.
    logEditor->setBounds (logX, 0, getWidth() - logX, getHeight());
}

void EventsComponent::update()
{
    const auto device = getShownDevice();
    // With no shown device the fields keep whatever they showed last; nothing is cleared.
    if (device == nullptr)
        return;

    const auto meters = device->getMeterValues();
    cpuLoadEditor->setText (juce::String (meters.cpuLoad), juce::dontSendNotification);
    cpuTempEditor->setText (juce::String (meters.cpuT), juce::dontSendNotification);
    networkEditor->setText (juce::String (meters.nwInKbps), juce::dontSendNotification);

    // Meter messages come many times a second and seldom change the log: replacing the text
    // only when it changed leaves the reader's scroll position alone.
    const auto log = device->getEventLogText();
    if (log != logEditor->getText())
        logEditor->setText (log, juce::dontSendNotification);
}

void EventsComponent::buttonClicked (juce::Button* button)
{
    // The button is the only one this listener is attached to; the check just ignores any other
    // source.
    if (button != clearButton.get())
        return;

    // Only the shown device, even with several selected.
    if (const auto device = getShownDevice())
        device->addError (Severity::none, "Cleared errors...");
}
