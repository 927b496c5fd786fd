#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class DeviceTreeItem;
class Zone;

// The row of a zone node: name, device count, zone volume and mute, and the zone's presets.
// A right click or a double click opens the zone's menu; the row never selects its node.
// The row holds the zone by id and looks it up for every action: once the registry has
// deleted the zone, the row does nothing.
class ZoneTreeComponent : public juce::Component,
                          public juce::ChangeListener,
                          public juce::ComboBox::Listener,
                          public juce::Slider::Listener,
                          public juce::Button::Listener
{
public:
    ZoneTreeComponent (int zoneId, DeviceTreeItem* item);
    ~ZoneTreeComponent() override;

    // Reads the zone again and refreshes every child.
    void update();
    void updateMuteButtonText();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;

    void showPopupMenu();
    // The menu's "Select all devices": adds every device node of the zone to the selection.
    void selectAllDevices();

private:
    DeviceTreeItem* item;
    const int zoneId;

    std::unique_ptr<juce::Label> zoneNameLabel;
    std::unique_ptr<juce::Label> countLabel;
    std::unique_ptr<juce::TextButton> muteButton;
    std::unique_ptr<juce::Slider> volumeSlider;
    std::unique_ptr<juce::ComboBox> presetCombo;

    void showLevel (const Zone& zone);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoneTreeComponent)
};
