// Network and profile endpoints of the loudspeaker: addressing, host name, credentials, zone,
// and the profiles stored on the device.

#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include "core/jsonutil.h"
#include "core/logtext.h"

#include <tuple>

using namespace loudspeakerinternal;

juce::Array<Loudspeaker::ProfileInfo> loudspeakerinternal::profilesFrom (const juce::var& list, bool& cut)
{
    juce::Array<Loudspeaker::ProfileInfo> profiles;
    cut = false;

    if (auto* elements = list.getArray())
    {
        cut = elements->size() > maxProfiles;
        const auto kept = juce::jmin (elements->size(), maxProfiles);
        profiles.ensureStorageAllocated (kept);

        for (int i = 0; i < kept; ++i)
            profiles.add ({ (*elements)[i]["name"].toString(), JsonUtil::toInt ((*elements)[i]["id"]) });
    }

    return profiles;
}

//==================================================================================================
bool Loudspeaker::setNetworkSettings (const juce::String& mode, const juce::String& hostName, const juce::String& ip,
                                      const juce::String& mask, const juce::String& gateway, const juce::String& volIp,
                                      int volPort, const juce::String& user, const juce::String& password)
{

    Credentials effective;

    if (user.isNotEmpty() && password.isNotEmpty())
    {
        effective.user = user;
        effective.password = password;
        effective.encoded = Credentials::encode (user, password);
    }
    else
    {
        SharedLock lock (dataLock);
        effective = credentials;
    }

    auto* body = new juce::DynamicObject();
    body->setProperty ("mode", mode);
    body->setProperty ("hostname", hostName);
    body->setProperty ("ip", ip);
    body->setProperty ("mask", mask);
    body->setProperty ("gw", gateway);
    body->setProperty ("volIp", volIp);
    body->setProperty ("volPort", volPort);
    // Plain text by the device's rule; the request layer masks it in every log line.
    body->setProperty ("auth", effective.user + ":" + effective.password);

    Endpoint endpoint { "network/ipv4", ActionFailure::networkSettings };
    endpoint.startedByUser = true;

    return writeJson (endpoint, body, [&]
    {
        ExclusiveLock lock (dataLock);
        settings.name = hostName;
        credentials = effective;
        stateBroadcaster->sendChangeMessage();
    });
}

bool Loudspeaker::readNetworkSettings()
{
    return readJson ({ "network/ipv4", "Reading network settings failed..." }, [&] (const juce::var& reply)
    {
        const auto replyIp = reply["ip"].toString();
        const auto mode = reply["mode"].toString();

        ExclusiveLock lock (dataLock);
        const auto before = std::make_tuple (settings.ipMode, settings.gateway, settings.mask, settings.volIp,
                                             settings.volPort, settings.name);

        if (mode.isNotEmpty())
        {
            settings.ipMode = mode;
        }
        else if (replyIp == "0.0.0.0")
        {
            settings.ipMode = "auto";
        }
        else
        {
            if (replyIp != settings.ip)
                addErrorLocked (Severity::error, "IP settings are incorrect!");

            settings.ipMode = "static";
        }

        settings.gateway = reply["gw"].toString();
        settings.mask = reply["mask"].toString();
        settings.volIp = reply["volIp"].toString();
        settings.volPort = reply["volPort"].toString();
        settings.name = reply["hostname"].toString();

        // A window that shows these settings follows the device (a return with other
        // settings, another manager's change); a read that changes nothing announces nothing.
        if (before != std::make_tuple (settings.ipMode, settings.gateway, settings.mask, settings.volIp,
                                       settings.volPort, settings.name))
            stateBroadcaster->sendChangeMessage();

        return true;
    });
}

//==================================================================================================
bool Loudspeaker::setZone (int zoneId, const juce::String& zoneName)
{

    auto* body = new juce::DynamicObject();
    body->setProperty ("zone", zoneId);
    body->setProperty ("name", zoneName);

    Endpoint endpoint { "network/zone", ActionFailure::zone };
    endpoint.startedByUser = true;

    return writeJson (endpoint, body, [&]
    {
        ExclusiveLock lock (dataLock);
        settings.zoneId = zoneId;
        settings.zoneName = zoneName;
        zoneReported = zoneKnown = true;
        dropChoicesOfOtherZoneLocked();
        addEventLocked ("Added to zone " + zoneName);
        stateBroadcaster->sendChangeMessage();
        zoneBroadcaster->sendChangeMessage();
    });
}

bool Loudspeaker::readZone()
{
    return readJson ({ "network/zone", "Reading zone infromation failed..." }, [&] (const juce::var& reply)
    {
        const auto name = reply["name"].toString();
        const auto zone = JsonUtil::toInt (reply["zone"]);

        ExclusiveLock lock (dataLock);
        settings.zoneName = name;
        zoneReported = zoneKnown = true;

        if (zone != settings.zoneId)
        {
            settings.zoneId = zone;
            zoneBroadcaster->sendChangeMessage();
        }

        // A level, mute or preset of a zone it is not in is not for it.
        dropChoicesOfOtherZoneLocked();

        if (settings.zoneId == 0)
            settings.zoneName = "Default";

        return true;
    });
}

//==================================================================================================
bool Loudspeaker::readProfileList()
{
    return readJson ({ "profile/list", "Reading Profile infromation failed..." }, [&] (const juce::var& reply)
    {
        bool cut = false;
        const auto profiles = profilesFrom (reply["list"], cut);
        const auto selected = JsonUtil::toInt (reply["selected"]);

        if (cut)
            writeAppLog (LogText::clean (getMac(), maxMacChars) + " profile list cut to its first "
                         + juce::String (maxProfiles) + " entries", true);

        ExclusiveLock lock (dataLock);
        settings.profiles = profiles;

        // A profile the user selected and the job has not restored yet stays in front.
        selectedProfile.report ({ selected });
        return true;
    });
}

bool Loudspeaker::storeProfile (int number, const juce::String& name)
{

    auto* body = new juce::DynamicObject();
    body->setProperty ("id", number);
    body->setProperty ("name", name);

    Endpoint endpoint { "profile/store", ActionFailure::profileStore };
    endpoint.startedByUser = true;

    return writeJson (endpoint, body, [&]
    {
        ExclusiveLock lock (dataLock);
        bool found = false;

        for (auto& profile : settings.profiles)
        {
            if (profile.id == number)
            {
                profile.name = name;
                found = true;
            }
        }

        if (! found)
        {
            settings.profiles.add ({ name, number });
            addEventLocked ("Stored profile " + name);
        }

        stateBroadcaster->sendChangeMessage();
    });
}

bool Loudspeaker::restoreProfile (int number, std::optional<juce::uint64> restoreToken)
{
    const auto token = tokenOrCurrent (restoreToken, selectedProfile.mark);

    auto* body = new juce::DynamicObject();
    body->setProperty ("id", number);
    body->setProperty ("startup", true);

    return writeJson ({ "profile/restore", "Profile activation failed!" }, body, [&]
    {
        ExclusiveLock lock (dataLock);
        selectedProfile.accepted ({ number }, token);

        // The device's audio settings are the profile's now: an edit made since goes over them
        // once they have been read.
        for (auto* step : writeBackSteps)
            if (step->traits.setByProfile)
                step->deviceMayHaveChanged();
    },
    [&]
    {
        // Most likely a profile this device never stored: asking again would not change that.
        ExclusiveLock lock (dataLock);
        selectedProfile.refused (token);
        reportRefusedLocked ("Profile " + juce::String (number));
    });
}

bool Loudspeaker::setProfileIndex (int number, std::optional<int> zone)
{
    ExclusiveLock lock (dataLock);

    if (inOtherZoneLocked (zone))
        return false;

    // The profile sets these values: an edit of them not sent yet would only be undone by the
    // restore, or undo it when it went after.
    supersedeProfileSettingsLocked();

    selectedProfile.choose ({ number }, PendingValue<int>::allFields);
    selectedProfile.choiceZone = zoneOfLocked (zone);
    askWaitingReadsLocked();
    return true;
}

bool Loudspeaker::setProfileState (bool)
{
    // Nothing is sent: the call only waits for a request that is under way.
    std::lock_guard<std::mutex> request (requestLock);
    return true;
}
