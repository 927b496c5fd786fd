#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// One profile of a zone as a button: green while it is the zone's active profile, grey
// otherwise; a click recalls it for the whole zone. Holds the zone's id and the profile's
// index and looks both up for every use.
class ProfileListItemComponent : public juce::Component,
                                 public juce::ChangeListener,
                                 public juce::Button::Listener
{
public:
    ProfileListItemComponent (int zoneId, int profileIndex);
    ~ProfileListItemComponent() override;

    void update();
    void setProfile (int profileIndex);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;

    int getProfileIndex() const noexcept { return profileIndex; }

private:
    void listen (bool shouldListen);

    const int zoneId;
    int profileIndex;
    std::unique_ptr<juce::TextButton> button;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProfileListItemComponent)
};

// The rows of the profile list: the zone's profile indices in the zone's order.
class ProfileListBoxModel : public juce::ListBoxModel
{
public:
    explicit ProfileListBoxModel (int zoneId);

    void setProfiles (std::vector<int> profileIndices);

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;

private:
    const int zoneId;
    std::vector<int> profiles;
};

// The left column of a zone's Operate window: the zone's stored profiles, rebuilt at every
// change message of the zone.
class ProfilesComponent : public juce::Component,
                          public juce::ChangeListener
{
public:
    explicit ProfilesComponent (int zoneId);
    ~ProfilesComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    static constexpr int rowHeight = 50;
    static constexpr int maxWidth = 320;

private:
    void reload();

    const int zoneId;
    std::unique_ptr<juce::GroupComponent> frame;
    std::unique_ptr<ProfileListBoxModel> model;
    std::unique_ptr<juce::ListBox> listBox; // declared after the model: deleted before it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProfilesComponent)
};
