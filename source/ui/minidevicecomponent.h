#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/loudspeaker.h"

#include <memory>

// The frame colour of a device's state, first match: offline grey, unauthorised black,
// an error (a configuration error too) red, a warning yellow, otherwise green. withUnauthorized false skips the
// black (the wide list row has no such colour).
juce::Colour deviceStatusColour (const Loudspeaker::Status& status, bool withUnauthorized = true);

// A compact tile of one device in a zone's Operate window: its name framed in its state
// colour, profile and input buttons, its drawing, and its input, treble and bass levels.
// A controller shows only its name and badge.
class MiniDeviceComponent : public juce::Component,
                            public juce::ChangeListener,
                            public juce::Button::Listener
{
public:
    explicit MiniDeviceComponent (std::shared_ptr<Loudspeaker> device);
    ~MiniDeviceComponent() override;

    // Shows another device and follows its changes from now on.
    void setDevice (std::shared_ptr<Loudspeaker> device);
    const std::shared_ptr<Loudspeaker>& getDevice() const noexcept { return device; }

    void update();
    void updateMeters();
    void toggleProfileState();
    void showPopupMenu();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

    // A loudspeaker tile shows its bass level only from this width on, and grows no wider
    // than the other.
    static constexpr int bassLevelMinWidth = 280;
    static constexpr int maxWidth = 300;

    juce::GroupComponent& getNameFrame()   { return *nameFrame; }
    juce::TextButton& getProfileButton()   { return *profileButton; }
    juce::TextButton& getInputButton()     { return *inputButton; }
    juce::ImageButton& getImageButton()    { return *imageButton; }
    juce::Label& getInLevel()              { return *inLevel; }
    juce::Label& getTwLevel()              { return *twLevel; }
    juce::Label& getBsLevel()              { return *bsLevel; }
    juce::Label& getBsPrefix()             { return *bsPrefix; }

private:
    void listen (bool shouldListen);
    void chooseImage();
    void updateBassVisibility();
    bool isLoudspeaker() const;

    std::shared_ptr<Loudspeaker> device;
    juce::Image image;

    std::unique_ptr<juce::GroupComponent> nameFrame;
    std::unique_ptr<juce::TextButton> profileButton;
    std::unique_ptr<juce::TextButton> inputButton;
    std::unique_ptr<juce::ImageButton> imageButton;
    std::unique_ptr<juce::Label> inPrefix, inLevel, twPrefix, twLevel, bsPrefix, bsLevel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniDeviceComponent)
};

// Starts a drag of the device's MAC address when the component sits in a drag-and-drop
// container.
void startDeviceDrag (juce::Component& source, const Loudspeaker& device);
