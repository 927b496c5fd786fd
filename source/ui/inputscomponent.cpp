/*
 * Lays out the Inputs tab. It holds two toggles for the input kinds, two disabled single-line
 * fields for the receive streams, and two level rows, each with a disabled number field and a
 * meter. update reads the shown device's input mode and Dante identity into the toggles and stream
 * fields. updateMeters feeds the meters and number fields from the device's meter values. Clicking
 * a toggle turns the pair of states into one of four mode strings and sends it to every selected
 * device. resized stretches only the stream fields and meters.
 */
#include "ui/inputscomponent.h"
#include "ui/labels.h"

#include "ui/componentids.h"
#include "ui/palette.h"

#include <shared_mutex>

namespace
{
    using labels::makeLabel;

    // Rows of 24 pixels, 32 apart; the levels sit below the two stream rows.
    constexpr int rowHeight = 24, rowPitch = 32, labelWidth = 150;
    // The levels heading sits at y = 208, the in row at 240 and the out row at 272. Meters start
    // at x = 82, right of the 50 px fields that begin at x = 32.
    constexpr int levelsY = 208, inLevelY = levelsY + rowPitch, outLevelY = inLevelY + rowPitch;
    constexpr int levelEditorX = 32, levelEditorWidth = 50, meterX = levelEditorX + levelEditorWidth;

    constexpr int rowY (int row) { return row * rowPitch; }

    // Display-only fields: read-only, one line, no caret, scrollbars or menu.
    std::unique_ptr<juce::TextEditor> makeStreamEditor()
    {
        auto editor = std::make_unique<juce::TextEditor> ("new text editor");
        editor->setMultiLine (false);
        editor->setReturnKeyStartsNewLine (false);
        editor->setReadOnly (true);
        editor->setScrollbarsShown (false);
        editor->setCaretVisible (false);
        editor->setPopupMenuEnabled (false);
        editor->setText ({});
        return editor;
    }
}

InputsComponent::InputsComponent (DeviceTreeView::Selection& s) : DeviceTab (s)
{
    inputsLabel = makeLabel ("inputs\n");
    addAndMakeVisible (inputsLabel.get());
    inputsLabel->setBounds (0, rowY (0), labelWidth, rowHeight);

    analogToggle = std::make_unique<juce::ToggleButton> ("new toggle button");
    analogToggle->setComponentID (componentIds::inputs::analog);
    analogToggle->setButtonText ("analog");
    analogToggle->addListener (this);
    addAndMakeVisible (analogToggle.get());
    analogToggle->setBounds (0, rowY (1), labelWidth, rowHeight);

    aoipToggle = std::make_unique<juce::ToggleButton> ("new toggle button");
    aoipToggle->setComponentID (componentIds::inputs::aoip);
    aoipToggle->setButtonText ("audio over ip");
    aoipToggle->addListener (this);
    addAndMakeVisible (aoipToggle.get());
    aoipToggle->setBounds (0, rowY (2), labelWidth, rowHeight);

    streamsLabel = makeLabel ("streams");
    addAndMakeVisible (streamsLabel.get());
    streamsLabel->setBounds (0, rowY (3), labelWidth, rowHeight);

    stream1Editor = makeStreamEditor();
    stream1Editor->setComponentID (componentIds::inputs::stream1);
    addAndMakeVisible (stream1Editor.get());
    stream2Editor = makeStreamEditor();
    stream2Editor->setComponentID (componentIds::inputs::stream2);
    addAndMakeVisible (stream2Editor.get());

    levelsLabel = makeLabel ("levels (dBFS)");
    addAndMakeVisible (levelsLabel.get());
    levelsLabel->setBounds (0, levelsY, labelWidth, rowHeight);

    inLabel = makeLabel ("in");
    addAndMakeVisible (inLabel.get());
    inLabel->setBounds (0, inLevelY, 40, rowHeight);

    // These starting texts stay until the first updateMeters.
    inLevelEditor = labels::makeValueField ("-10.0");
    inLevelEditor->setComponentID (componentIds::inputs::inLevel);
    addAndMakeVisible (inLevelEditor.get());
    inLevelEditor->setBounds (levelEditorX, inLevelY, levelEditorWidth, rowHeight);

    inputMeter = std::make_unique<MeterComponent>();
    inputMeter->setComponentID (componentIds::inputs::inputMeter);
    addAndMakeVisible (inputMeter.get());

    outLabel = makeLabel ("out\n");
    addAndMakeVisible (outLabel.get());
    outLabel->setBounds (0, outLevelY, 48, rowHeight);

    outLevelEditor = labels::makeValueField ("-101.1");
    outLevelEditor->setComponentID (componentIds::inputs::outLevel);
    addAndMakeVisible (outLevelEditor.get());
    outLevelEditor->setBounds (levelEditorX, outLevelY, levelEditorWidth, rowHeight);

    outputMeter = std::make_unique<MeterComponent>();
    outputMeter->setComponentID (componentIds::inputs::outputMeter);
    addAndMakeVisible (outputMeter.get());

    setSize (600, 400);

    // Disabled as well as read-only, so the stream and level fields only show values.
    stream1Editor->setEnabled (false);
    stream2Editor->setEnabled (false);
    inLevelEditor->setEnabled (false);
    outLevelEditor->setEnabled (false);
}

InputsComponent::~InputsComponent() = default;

void InputsComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void InputsComponent::resized()
{
    const auto w = getWidth();
    stream1Editor->setBounds (0, rowY (4), w, rowHeight);
    stream2Editor->setBounds (0, rowY (5), w, rowHeight);
    inputMeter->setBounds (meterX, inLevelY, w - meterX, rowHeight);
    outputMeter->setBounds (meterX, outLevelY, w - meterX, rowHeight);
}

// Uses dontSendNotification, so clearing the toggles triggers no buttonClicked and no device gets
// setInputs. The level fields and meters are left as they are.
void InputsComponent::showNoDevice()
{
    analogToggle->setToggleState (false, juce::dontSendNotification);
    aoipToggle->setToggleState (false, juce::dontSendNotification);
    stream1Editor->setText ({}, juce::dontSendNotification);
    stream2Editor->setText ({}, juce::dontSendNotification);
}

void InputsComponent::update()
{
    const auto device = getShownDevice();
    if (device == nullptr)
        return;

    const auto mode = device->getAcousticSettings().inputMode;

    aoipToggle->setEnabled (true);
    // Both toggles are reset first. A mode that counts as neither analog nor digital then shows
    // both off, and one that counts as both shows both on.
    analogToggle->setToggleState (false, juce::dontSendNotification);
    aoipToggle->setToggleState (false, juce::dontSendNotification);

    if (Loudspeaker::usesAnalogInputs (mode))
        analogToggle->setToggleState (true, juce::dontSendNotification);

    if (Loudspeaker::usesDigitalInputs (mode))
        aoipToggle->setToggleState (true, juce::dontSendNotification);

    juce::String streams[2];
    const auto identity = device->getDanteIdentity();
    // Each stream reads "channel:subscription:status"; for example "in1", "src" and "ok" give
    // "in1:src:ok".
    for (int n = 0; n < 2; ++n)
        streams[n] = identity.rxChannelName[n] + ":" + identity.rxSubscription[n] + ":" + identity.rxStatus[n];

    stream1Editor->setText (streams[0], juce::dontSendNotification);
    stream2Editor->setText (streams[1], juce::dontSendNotification);
}

void InputsComponent::updateMeters()
{
    const auto device = getShownDevice();
    if (device == nullptr)
        return;

    const auto meters = device->getMeterValues();
    // The output meter and field show the device's mean level, not a separate output value.
    const auto outLevel = meters.meanLevel;

    inputMeter->setLevel (meters.inLevel);
    outputMeter->setLevel (outLevel);
    // One decimal: a level of -12.34 shows as "-12.3".
    inLevelEditor->setText (juce::String::formatted ("%.1f", (double) meters.inLevel), juce::dontSendNotification);
    outLevelEditor->setText (juce::String::formatted ("%.1f", (double) outLevel), juce::dontSendNotification);
}

void InputsComponent::buttonClicked (juce::Button* button)
{
    if (button != analogToggle.get() && button != aoipToggle.get())
        return;

    // The states read here already include the click that called this method.
    const auto analog = analogToggle->getToggleState();
    const auto aoip = aoipToggle->getToggleState();

    juce::String mode;
    bool flag = false;

    // Both on sends "MIX", analog only "ANALOG", audio over ip only "DIGITAL", neither "NO_INPUT".
    // The flag is true exactly when the audio over ip toggle is on.
    if (analog && aoip)      { mode = "MIX";      flag = true; }
    else if (analog)         { mode = "ANALOG";   flag = false; }
    else if (aoip)           { mode = "DIGITAL";  flag = true; }
    else                     { mode = "NO_INPUT"; flag = false; }

    // Applied to every selected device, not only the shown one.
    forEachSelectedDevice ([&] (Loudspeaker& device) { device.setInputs (mode, flag); });
}
