#include "core/zone.h"

#include "core/devicemanager.h"
#include "core/logtext.h"

#include <algorithm>
#include <cmath>

namespace
{
    using SharedLock = std::shared_lock<std::shared_mutex>;
    using ExclusiveLock = std::unique_lock<std::shared_mutex>;

    bool isLoudspeaker (const Loudspeaker& device) { return device.getSettings().type == "loudspeaker"; }
    bool isController (const Loudspeaker& device)  { return device.getSettings().type == "controller"; }
}

//==================================================================================================
Zone::Zone (const juce::String& zoneName, int zoneId, DeviceManager* owner)
    : name (zoneName), id (zoneId), registry (owner)
{
    for (int i = 0; i < 6; ++i)
        profiles.push_back (std::make_unique<Profile> (*this, i, "Profile " + juce::String (i)));
}

Zone::~Zone()
{
    ExclusiveLock lock (zoneLock);

    for (auto& d : devices)
        follow (d, false);

    profiles.clear();
    devices.clear();
}

void Zone::follow (const std::shared_ptr<Loudspeaker>& device, bool following)
{
    // Its state, and its zone: a device that reports another zone stops counting at once, not
    // at the registry's next pass.
    for (auto* broadcaster : { &device->stateChanges(), &device->zoneChanges() })
    {
        if (following)
            broadcaster->addChangeListener (this);
        else
            broadcaster->removeChangeListener (this);
    }
}

void Zone::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const bool profileChanged = takeActiveProfile (false);
    const bool volumeChanged = takeVolume();

    if (profileChanged || volumeChanged)
        sendChangeMessage();
}

int Zone::getActiveProfileIndex() const { SharedLock lock (zoneLock); return activeProfile; }
bool Zone::getMute() const              { SharedLock lock (zoneLock); return mute; }
float Zone::getLevel() const            { SharedLock lock (zoneLock); return level; }
float Zone::getMaxLevel() const         { SharedLock lock (zoneLock); return maxLevel; }
float Zone::getPreset1Level() const     { SharedLock lock (zoneLock); return preset1Level; }
float Zone::getPreset2Level() const     { SharedLock lock (zoneLock); return preset2Level; }
bool Zone::isRefreshed() const          { SharedLock lock (zoneLock); return refreshed; }

bool Zone::hasKnownLevel() const
{
    const auto l = getLevel();
    return std::isfinite (l) && l > unknownLevel;
}

std::vector<std::shared_ptr<Loudspeaker>> Zone::getDevices() const
{
    SharedLock lock (zoneLock);
    return devices;
}

Profile* Zone::findProfile (int index) const
{
    for (auto& p : profiles)
        if (p->index == index)
            return p.get();

    return nullptr;
}

Profile* Zone::getProfile (int index) const
{
    SharedLock lock (zoneLock);
    return findProfile (index);
}

Profile* Zone::getActiveProfile() const
{
    SharedLock lock (zoneLock);
    return findProfile (activeProfile);
}

std::vector<Profile*> Zone::getProfiles() const
{
    SharedLock lock (zoneLock);
    std::vector<Profile*> list;

    for (auto& p : profiles)
        list.push_back (p.get());

    return list;
}

std::shared_ptr<Loudspeaker> Zone::getController() const
{
    SharedLock lock (zoneLock);

    for (auto& d : devices)
        if (isController (*d))
            return d;

    return {};
}

std::vector<std::shared_ptr<Loudspeaker>> Zone::getLoudspeakers() const
{
    std::vector<std::pair<juce::String, std::shared_ptr<Loudspeaker>>> named;

    {
        SharedLock lock (zoneLock);

        for (auto& d : devices)
        {
            const auto s = d->getSettings();
            if (s.type == "loudspeaker")
                named.emplace_back (s.name, d);
        }
    }

    std::stable_sort (named.begin(), named.end(),
                      [] (const auto& a, const auto& b) { return a.first.compare (b.first) < 0; });

    std::vector<std::shared_ptr<Loudspeaker>> list;
    for (auto& n : named)
        list.push_back (n.second);

    return list;
}

void Zone::notifyRegistry()
{
    if (registry != nullptr)
        registry->sendChangeMessage();
}

//==================================================================================================
void Zone::recallProfile (Profile& profile)
{
    bool zoneMute = false;
    float zoneLevel = unknownLevel;

    {
        ExclusiveLock lock (zoneLock);
        const auto index = profile.index;

        for (auto& d : devices)
            if (isLoudspeaker (*d))
                d->setProfileIndex (index, id);

        const auto old = activeProfile;
        activeProfile = index;

        for (auto& p : profiles)
            if (p->index == old)
                p->sendChangeMessage();

        profile.sendChangeMessage();
        sendChangeMessage();

        zoneMute = mute;
        zoneLevel = level;
    }

    // The placeholder of a zone whose volume was never learned must not reach the devices:
    // it would silence every loudspeaker of the zone.
    if (std::isfinite (zoneLevel) && zoneLevel > unknownLevel)
        setVolume (zoneMute, zoneLevel);
}

std::vector<std::shared_ptr<Loudspeaker>> Zone::storeProfile (int index, const juce::String& profileName)
{
    ExclusiveLock lock (zoneLock);

    int loudspeakers = 0;
    std::vector<std::shared_ptr<Loudspeaker>> notStored;

    for (auto& d : devices)
    {
        if (! isLoudspeaker (*d))
            continue;

        ++loudspeakers;
        d->saveFrequencyResponse (index);

        if (! d->storeProfile (index, profileName))
            notStored.push_back (d);
    }

    // When every loudspeaker refused, the zone keeps its list: a name that no device holds
    // would look stored and could not be recalled.
    if (loudspeakers > 0 && (int) notStored.size() == loudspeakers)
        return notStored;

    if (auto* p = findProfile (index))
    {
        p->name = profileName;
        p->sendChangeMessage();
    }
    else
    {
        profiles.push_back (std::make_unique<Profile> (*this, index, profileName));
    }

    sendChangeMessage();
    return notStored;
}

void Zone::addLoudspeaker (const std::shared_ptr<Loudspeaker>& device)
{
    if (device == nullptr)
        return;

    const auto s = device->getSettings();
    bool joined = false;

    ExclusiveLock lock (zoneLock);

    // The same object, or another one for the same device (same MAC address). Devices that
    // have no MAC address yet are told apart by object only.
    // The registry places every device in every zone on each tick: the object is looked for
    // first, and only then the MAC address, read on its own rather than with a copy of each
    // member's settings.
    auto entry = std::find (devices.begin(), devices.end(), device);

    if (entry == devices.end() && s.mac.isNotEmpty())
        entry = std::find_if (devices.begin(), devices.end(), [&] (const std::shared_ptr<Loudspeaker>& d)
        {
            return d->getMac() == s.mac;
        });

    if (entry == devices.end())
    {
        if (s.zoneId != id)
            return;

        devices.push_back (device);
        joined = true;
    }
    else if (s.zoneId != id)
    {
        follow (*entry, false);
        devices.erase (entry);
        lock.unlock();

        // The zone shows what its devices hold: without this one now.
        takeActiveProfile (false);
        takeVolume();
        sendChangeMessage();
        notifyRegistry();
        return;
    }

    for (auto& info : s.profiles)
        if (auto* p = findProfile (info.id))
            if (info.name.isNotEmpty())
                p->name = info.name;

    if (joined)
    {
        follow (device, true);
        lock.unlock();

        takeActiveProfile (false);
        takeVolume();
        sendChangeMessage();
        notifyRegistry();
    }
}

bool Zone::assignLoudspeaker (const std::shared_ptr<Loudspeaker>& device)
{
    if (device == nullptr)
        return false;

    bool accepted = false;

    {
        ExclusiveLock lock (zoneLock);
        accepted = device->setZone (id, name);

        // A device that refused the zone stays where it was, on the profile it has.
        if (accepted && isLoudspeaker (*device))
            device->setProfileIndex (activeProfile, id);
    }

    if (registry != nullptr)
        registry->addDevice (device);

    sendChangeMessage();
    return accepted;
}

void Zone::setVolume (bool newMute, float newLevel)
{
    // The placeholder of a zone whose devices hold no level would silence every one of them.
    if (! (std::isfinite (newLevel) && newLevel > unknownLevel))
        return;

    {
        ExclusiveLock lock (zoneLock);

        if (newLevel != level || std::isnan (newLevel) || std::isnan (level) || newMute != mute)
        {
            mute = newMute;
            level = newLevel;
            sendChangeMessage();
        }
    }

    // Each takes it while it reports this zone: one that has moved meanwhile is not the zone's.
    if (auto controller = getController())
        controller->setVolume (newMute, newLevel, id);

    for (auto& l : getLoudspeakers())
        l->setVolume (newMute, newLevel, id);
}

void Zone::setMute (bool newMute)
{
    updateMute (newMute);

    // Each device keeps its own level. One that is not online or whose level is not known yet
    // gets the mute once its volume has been read (a volume write must carry a level).
    auto sendMute = [this, newMute] (Loudspeaker& device)
    {
        if (device.setMute (newMute, id) != Loudspeaker::ZoneChoice::waitsForLevel)
            return;

        const auto s = device.getSettings();
        juce::Logger::writeToLog (Loudspeaker::timeStamp() + " zone " + LogText::clean (name) + ": "
                                  + (newMute ? "mute" : "unmute") + " of " + LogText::clean (s.name) + " ("
                                  + LogText::clean (s.mac, 64) + ") waits until its volume is read");
    };

    if (auto controller = getController())
        sendMute (*controller);

    for (auto& l : getLoudspeakers())
        sendMute (*l);
}

void Zone::updateVolume (bool newMute, float newLevel)
{
    ExclusiveLock lock (zoneLock);

    if (newLevel != level || newMute != mute)
    {
        mute = newMute;
        level = newLevel;
        sendChangeMessage();
    }
}

void Zone::updateMute (bool newMute)
{
    ExclusiveLock lock (zoneLock);

    if (newMute != mute)
    {
        mute = newMute;
        sendChangeMessage();
    }
}

//==================================================================================================
void Zone::refresh()
{
    takeActiveProfile (true);
    takeVolume();

    {
        ExclusiveLock lock (zoneLock);
        refreshed = true;
    }

    sendChangeMessage();
}

void Zone::updateActiveProfile()
{
    if (takeActiveProfile (false))
        sendChangeMessage();
}

void Zone::updateVolumeFromDevices()
{
    if (takeVolume())
        sendChangeMessage();
}

bool Zone::takeActiveProfile (bool markActive)
{
    ExclusiveLock lock (zoneLock);
    std::optional<int> active;

    for (auto& d : devices)
    {
        const auto r = d->getZoneReport();

        if (r.loudspeaker && r.zoneId == id && r.profileKnown)
            active = r.profileIndex;
    }

    const auto old = activeProfile;

    if (active.has_value())
        activeProfile = *active;

    if (markActive)
        for (auto& p : profiles)
            if (p->index == activeProfile)
                p->status = "Active";

    if (activeProfile == old)
        return false;

    // The profile list shows which one is active.
    for (auto& p : profiles)
        if (p->index == old || p->index == activeProfile)
            p->sendChangeMessage();

    return true;
}

bool Zone::takeVolume()
{
    ExclusiveLock lock (zoneLock);
    float newLevel = unknownLevel;
    bool newMute = mute;

    for (auto& d : devices)
    {
        const auto r = d->getZoneReport();

        // A level not read since the device came back, nor chosen, is a placeholder.
        if (r.zoneId == id && r.levelKnown && r.level >= -130.0f && r.level <= 0.0f)
        {
            newLevel = r.level;
            newMute = r.mute;
            break;
        }
    }

    if (newLevel == level && newMute == mute)
        return false;

    level = newLevel;
    mute = newMute;
    return true;
}
