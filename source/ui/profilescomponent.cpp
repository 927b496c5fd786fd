/*
 * Shows a zone's stored profiles as a column of buttons. ProfilesComponent listens to the zone. At
 * each of its change messages it hands the zone's current profile indices to ProfileListBoxModel
 * and has the list box rebuild its rows. The model builds a new ProfileListItemComponent for every
 * row it is asked for. Each item listens to its own profile, turns green while it is the zone's
 * active profile, and recalls the profile when clicked. Every part holds only ids and looks the
 * zone and profile up at each use, so once either is gone the part does nothing.
 */
#include "ui/profilescomponent.h"

#include "core/profile.h"
#include "core/zone.h"
#include "ui/componentids.h"
#include "ui/findzone.h"
#include "ui/palette.h"
#include "ui/partids.h"

namespace
{
    constexpr int itemWidth = 600, itemHeight = 50;
    constexpr int initialWidth = 600, initialHeight = 400;
    constexpr int listTop = 16, listMargin = 20, listBottomMargin = 24;

    Profile* findProfile (int zoneId, int index)
    {
        auto* zone = findZone (zoneId);
        return zone != nullptr ? zone->getProfile (index) : nullptr;
    }

    // The indices come in the order getProfiles gives them; when the zone is not found the vector
    // is empty and the list has no rows.
    std::vector<int> profileIndices (int zoneId)
    {
        std::vector<int> indices;
        if (auto* zone = findZone (zoneId))
            for (auto* p : zone->getProfiles())
                indices.push_back (p->getIndex());
        return indices;
    }
}

//==================================================================================================
ProfileListItemComponent::ProfileListItemComponent (int zone, int index) : zoneId (zone), profileIndex (index)
{
    // "Profile1" shows only until update() writes the profile's name; the model calls update()
    // right after constructing each row.
    button = std::make_unique<juce::TextButton> ("new button");
    button->setButtonText ("Profile1");
    button->addListener (this);
    addAndMakeVisible (button.get());
    setPartIds (*this, componentIds::profile::id (zoneId, profileIndex),
                { { button.get(), componentIds::profile::button } });

    setSize (itemWidth, itemHeight);
    listen (true);
}

ProfileListItemComponent::~ProfileListItemComponent()
{
    listen (false);
}

void ProfileListItemComponent::listen (bool shouldListen)
{
    if (auto* profile = findProfile (zoneId, profileIndex))
    {
        if (shouldListen)
            profile->addChangeListener (this);
        else
            profile->removeChangeListener (this);
    }
}

void ProfileListItemComponent::update()
{
    auto* zone = findZone (zoneId);
    auto* profile = zone != nullptr ? zone->getProfile (profileIndex) : nullptr;
    if (profile == nullptr)
        return;

    // Green (palette::good) only for the row whose index equals the zone's active profile index,
    // grey (palette::idle) for every other; e.g. with active index 2, only the row for profile 2
    // is green.
    const bool active = profileIndex == zone->getActiveProfileIndex();
    button->setColour (juce::TextButton::buttonColourId, active ? palette::good : palette::idle);
    button->setButtonText (profile->getName());
}

void ProfileListItemComponent::setProfile (int index)
{
    // The item stops listening before the index changes: done afterwards, listen(false) would look
    // up the new profile, and the old one would keep this item as a listener.
    listen (false);
    profileIndex = index;
    setPartIds (*this, componentIds::profile::id (zoneId, profileIndex),
                { { button.get(), componentIds::profile::button } });
    listen (true);
    update();
}

void ProfileListItemComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void ProfileListItemComponent::resized()
{
    button->setBounds (0, 0, getWidth(), itemHeight);
}

void ProfileListItemComponent::mouseDown (const juce::MouseEvent&)
{
}

void ProfileListItemComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    update();
}

void ProfileListItemComponent::buttonClicked (juce::Button* clicked)
{
    if (clicked != button.get())
        return;

    // Nothing is recalled when the zone or that profile is no longer found; the button's colour is
    // left to update(), which runs on change messages.
    if (auto* zone = findZone (zoneId))
        if (auto* profile = zone->getProfile (profileIndex))
            zone->recallProfile (*profile);
}

//==================================================================================================
ProfileListBoxModel::ProfileListBoxModel (int zone) : zoneId (zone)
{
}

void ProfileListBoxModel::setProfiles (std::vector<int> profileIndices)
{
    // Row n shows the profile whose index is profiles[n]; e.g. {1, 3} gives two rows, for profiles
    // 1 and 3.
    profiles = std::move (profileIndices);
}

int ProfileListBoxModel::getNumRows()
{
    return (int) profiles.size();
}

void ProfileListBoxModel::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
}

juce::Component* ProfileListBoxModel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    // Rows are never reused: each update gives fresh rows.
    delete existing;

    if (row < 0 || row >= (int) profiles.size())
        return nullptr;

    // The list box owns the returned item and passes it back as existing on its next refresh,
    // where it is deleted.
    auto* item = new ProfileListItemComponent (zoneId, profiles[(size_t) row]);
    item->update();
    return item;
}

//==================================================================================================
ProfilesComponent::ProfilesComponent (int zone) : zoneId (zone)
{
    frame = std::make_unique<juce::GroupComponent> ("new group", "Profiles");
    frame->setTextLabelPosition (juce::Justification::centred);
    addAndMakeVisible (frame.get());

    listBox = std::make_unique<juce::ListBox> ("listBox");
    addAndMakeVisible (listBox.get());

    model = std::make_unique<ProfileListBoxModel> (zoneId);
    model->setProfiles (profileIndices (zoneId));
    listBox->setModel (model.get());
    listBox->setRowHeight (rowHeight);
    listBox->updateContent();
    setPartIds (*this, componentIds::profiles::id (zoneId), { { listBox.get(), componentIds::profiles::list } });

    setSize (initialWidth, initialHeight);

    if (auto* z = findZone (zoneId))
        z->addChangeListener (this);
}

ProfilesComponent::~ProfilesComponent()
{
    if (auto* z = findZone (zoneId))
        z->removeChangeListener (this);

    // The list box, whose rows listen to this zone's profiles, goes first, before the frame and
    // before the model it points to.
    listBox.reset();
    frame.reset();
}

void ProfilesComponent::reload()
{
    model->setProfiles (profileIndices (zoneId));
    // Rebuilds every visible row, so each shows the zone's current active profile.
    listBox->updateContent();
}

void ProfilesComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    reload();
}

void ProfilesComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void ProfilesComponent::resized()
{
    // The column never grows wider than this; the window gives it less.
    if (getWidth() > maxWidth)
    {
        // setSize calls resized() again with the clamped width, and that second call does the
        // layout; e.g. a width of 400 becomes 320, and the frame and list are placed for 320.
        setSize (maxWidth, getHeight());
        return;
    }

    const int w = getWidth(), h = getHeight();
    frame->setBounds (0, 0, w, h);
    // The list is listMargin narrower than the frame and centred in it: for w = 320, x = 160 − 150
    // = 10 and the width is 300. It starts listTop down, clear of the caption, and ends 8 px above
    // the frame's bottom.
    listBox->setBounds (w / 2 - (w - listMargin) / 2, listTop, w - listMargin, h - listBottomMargin);
}
