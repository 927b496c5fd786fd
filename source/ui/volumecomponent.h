#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"

#include <memory>

// The volume column of a zone's Operate window: a rotary knob for the whole zone, a readout
// of the zone controller's microphone level, mute, two level presets and "Dim". Every change
// only marks the volume as changed; a 100 ms timer sends the latest value, rounded to 0.1 dB,
// at most once per tick. The zone's own changes set the controls without sending anything.
//
// The zone is held by id and looked up for every action; once the registry has deleted it,
// the column does nothing.
class VolumeComponent : public juce::Component,
                        public juce::ChangeListener,
                        public juce::Timer,
                        public juce::Slider::Listener,
                        public juce::Button::Listener
{
public:
    explicit VolumeComponent (int zoneId);
    ~VolumeComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;

    // A knob value as it is sent: a tenth of a dB, halves away from zero.
    static float roundedLevel (double value);

    static constexpr double lowestLevel = -120.0;
    static constexpr double dimStep = 40.0;
    static constexpr int tickMs = 100;

private:
    void updateMuteButton();
    void followController();
    void showFromZone();

    const int zoneId;
    std::shared_ptr<Loudspeaker> controller;

    // What changed since the last tick: the knob (a level to send) or only the mute button.
    bool levelChanged = false;
    bool muteChanged = false;

    std::unique_ptr<juce::Slider> knob;
    std::unique_ptr<juce::Label> readout;
    std::unique_ptr<juce::TextButton> muteButton;
    std::unique_ptr<juce::TextButton> preset1Button;
    std::unique_ptr<juce::TextButton> preset2Button;
    std::unique_ptr<juce::TextButton> dimButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeComponent)
};
