/*
 * Implements the profile getters. Each reads its field under the owning zone's lock taken shared,
 * so a read never overlaps the zone's writes, which take that lock exclusively.
 */
#include "core/profile.h"

#include "core/zone.h"

Profile::Profile (Zone& owner, int profileIndex, const juce::String& profileName)
    : name (profileName), index (profileIndex), zone (&owner)
{
}

Profile::~Profile() = default;

juce::String Profile::getStatus() const
{
    std::shared_lock<std::shared_mutex> lock (zone->zoneLock);
    return status;
}

juce::String Profile::getName() const
{
    std::shared_lock<std::shared_mutex> lock (zone->zoneLock);
    return name;
}

int Profile::getIndex() const
{
    std::shared_lock<std::shared_mutex> lock (zone->zoneLock);
    return index;
}

bool Profile::isActive() const
{
    std::shared_lock<std::shared_mutex> lock (zone->zoneLock);
    // Active is not stored on the profile: it is the zone's active index compared with this one.
    return zone->activeProfile == index;
}
