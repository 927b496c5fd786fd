#include "ui/inputscomponent.h"
#include "ui/labels.h"

#include <shared_mutex>

namespace
{
    using labels::makeLabel;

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

    std::unique_ptr<juce::TextEditor> makeLevelEditor (const juce::String& text)
    {
        auto editor = std::make_unique<juce::TextEditor> ("new text editor");
        editor->setMultiLine (false);
        editor->setReturnKeyStartsNewLine (false);
        editor->setReadOnly (true);
        editor->setScrollbarsShown (true);
        editor->setCaretVisible (false);
        editor->setPopupMenuEnabled (true);
        editor->setText (text);
        return editor;
    }
}

InputsComponent::InputsComponent (DeviceTreeView::Selection& s) : selection (&s)
{
    inputsLabel = makeLabel ("inputs\n");
    addAndMakeVisible (inputsLabel.get());
    inputsLabel->setBounds (0, 0, 150, 24);

    analogToggle = std::make_unique<juce::ToggleButton> ("new toggle button");
    analogToggle->setButtonText ("analog");
    analogToggle->addListener (this);
    addAndMakeVisible (analogToggle.get());
    analogToggle->setBounds (0, 32, 150, 24);

    aoipToggle = std::make_unique<juce::ToggleButton> ("new toggle button");
    aoipToggle->setButtonText ("audio over ip");
    aoipToggle->addListener (this);
    addAndMakeVisible (aoipToggle.get());
    aoipToggle->setBounds (0, 64, 150, 24);

    streamsLabel = makeLabel ("streams");
    addAndMakeVisible (streamsLabel.get());
    streamsLabel->setBounds (0, 96, 150, 24);

    stream1Editor = makeStreamEditor();
    addAndMakeVisible (stream1Editor.get());
    stream2Editor = makeStreamEditor();
    addAndMakeVisible (stream2Editor.get());

    levelsLabel = makeLabel ("levels (dBFS)");
    addAndMakeVisible (levelsLabel.get());
    levelsLabel->setBounds (0, 208, 150, 24);

    inLabel = makeLabel ("in");
    addAndMakeVisible (inLabel.get());
    inLabel->setBounds (0, 240, 40, 24);

    inLevelEditor = makeLevelEditor ("-10.0");
    addAndMakeVisible (inLevelEditor.get());
    inLevelEditor->setBounds (32, 240, 50, 24);

    inputMeter = std::make_unique<MeterComponent>();
    addAndMakeVisible (inputMeter.get());

    outLabel = makeLabel ("out\n");
    addAndMakeVisible (outLabel.get());
    outLabel->setBounds (0, 272, 48, 24);

    outLevelEditor = makeLevelEditor ("-101.1");
    addAndMakeVisible (outLevelEditor.get());
    outLevelEditor->setBounds (32, 272, 50, 24);

    outputMeter = std::make_unique<MeterComponent>();
    addAndMakeVisible (outputMeter.get());

    setSize (600, 400);

    selection->addChangeListener (this);

    stream1Editor->setEnabled (false);
    stream2Editor->setEnabled (false);
    inLevelEditor->setEnabled (false);
    outLevelEditor->setEnabled (false);
}

InputsComponent::~InputsComponent()
{
    selection->removeChangeListener (this);
    stopListeningToShownDevice();
    shownDevice.reset();
}

void InputsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void InputsComponent::resized()
{
    const auto w = getWidth();
    stream1Editor->setBounds (0, 128, w, 24);
    stream2Editor->setBounds (0, 160, w, 24);
    inputMeter->setBounds (82, 240, w - 82, 24);
    outputMeter->setBounds (82, 272, w - 82, 24);
}

void InputsComponent::stopListeningToShownDevice()
{
    if (shownDevice != nullptr)
    {
        shownDevice->stateBroadcaster->removeChangeListener (this);
        shownDevice->meterBroadcaster->removeChangeListener (this);
    }
}

void InputsComponent::showDevice (std::shared_ptr<Loudspeaker> device)
{
    stopListeningToShownDevice();
    shownDevice = std::move (device);

    if (shownDevice == nullptr)
    {
        // A zone node first in the selection: no device to show.
        showNoDevice();
        return;
    }

    shownDevice->stateBroadcaster->addChangeListener (this);
    shownDevice->meterBroadcaster->addChangeListener (this);
    update();
}

void InputsComponent::showNoDevice()
{
    analogToggle->setToggleState (false, juce::dontSendNotification);
    aoipToggle->setToggleState (false, juce::dontSendNotification);
    stream1Editor->setText ({}, juce::dontSendNotification);
    stream2Editor->setText ({}, juce::dontSendNotification);
}

void InputsComponent::update()
{
    if (shownDevice == nullptr)
        return;

    const auto mode = shownDevice->getAcousticSettings().inputMode;

    aoipToggle->setEnabled (true);
    analogToggle->setToggleState (false, juce::dontSendNotification);
    aoipToggle->setToggleState (false, juce::dontSendNotification);

    if (mode == "AUTO" || mode == "MIX" || mode == "ANALOG")
        analogToggle->setToggleState (true, juce::dontSendNotification);

    if (mode == "AUTO" || mode == "MIX" || mode == "DIGITAL" || mode == "AOIP")
        aoipToggle->setToggleState (true, juce::dontSendNotification);

    juce::String streams[2];
    {
        std::shared_lock<std::shared_mutex> lock (shownDevice->dataLock);
        if (auto* identity = shownDevice->getDanteIdentity())
            for (int n = 0; n < 2; ++n)
                streams[n] = identity->rxChannelName[n] + ":" + identity->rxSubscription[n] + ":" + identity->rxStatus[n];
    }

    stream1Editor->setText (streams[0], juce::dontSendNotification);
    stream2Editor->setText (streams[1], juce::dontSendNotification);
}

void InputsComponent::updateLevels()
{
    if (shownDevice == nullptr)
        return;

    const auto meters = shownDevice->getMeterValues();
    const auto outLevel = (meters.bsLevel + meters.twLevel) / 2.0f;

    inputMeter->setLevel (meters.inLevel);
    outputMeter->setLevel (outLevel);
    inLevelEditor->setText (juce::String::formatted ("%.1f", (double) meters.inLevel), juce::dontSendNotification);
    outLevelEditor->setText (juce::String::formatted ("%.1f", (double) outLevel), juce::dontSendNotification);
}

void InputsComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (shownDevice != nullptr && source == shownDevice->stateBroadcaster.get())
    {
        update();
        return;
    }

    if (shownDevice != nullptr && source == shownDevice->meterBroadcaster.get())
    {
        updateLevels();
        return;
    }

    if (selection->getNumSelected() == 0)
    {
        // The children keep what they show.
        stopListeningToShownDevice();
        shownDevice.reset();
        return;
    }

    showDevice (selection->getSelectedItem (0));
}

void InputsComponent::buttonClicked (juce::Button* button)
{
    if (button != analogToggle.get() && button != aoipToggle.get())
        return;

    const auto analog = analogToggle->getToggleState();
    const auto aoip = aoipToggle->getToggleState();

    juce::String mode;
    bool flag = false;

    if (analog && aoip)      { mode = "MIX";      flag = true; }
    else if (analog)         { mode = "ANALOG";   flag = false; }
    else if (aoip)           { mode = "DIGITAL";  flag = true; }
    else                     { mode = "NO_INPUT"; flag = false; }

    const auto count = selection->getNumSelected();
    for (int n = 0; n < count; ++n)
        if (auto device = selection->getSelectedItem (n)) // a zone node's entry is empty
            device->setInputs (mode, flag);
}
