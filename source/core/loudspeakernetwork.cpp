// Network and profile endpoints of the loudspeaker: addressing, host name, credentials, zone,
// and the profiles stored on the device.

#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include "core/jsonutil.h"

using namespace loudspeakerinternal;

namespace
{
}

//==================================================================================================
bool Loudspeaker::setNetworkSettings (const juce::String& mode, const juce::String& hostName, const juce::String& ip,
                                      const juce::String& mask, const juce::String& gateway, const juce::String& volIp,
                                      int volPort, const juce::String& user, const juce::String& password)
{
    std::lock_guard<std::mutex> request (requestLock);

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

    if (putRequest (endpointUrl ("network/ipv4"), jsonBody (body)) == 200)
    {
        ExclusiveLock lock (dataLock);
        settings.name = hostName;
        credentials = effective;
        stateBroadcaster->sendChangeMessage();
        return true;
    }

    reportFailure ("Error", "Setting network settings failed!");
    return false;
}

bool Loudspeaker::readNetworkSettings()
{
    std::lock_guard<std::mutex> request (requestLock);

    const bool done = guarded (__LINE__, [&]
    {
        juce::var reply;
        if (parseReply (getRequest (endpointUrl ("network/ipv4"), readTimeoutMs), reply))
        {
            const auto replyIp = reply["ip"].toString();
            const auto mode = reply["mode"].toString();

            ExclusiveLock lock (dataLock);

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
                    addError ("Error", "IP settings are incorrect!");

                settings.ipMode = "static";
            }

            settings.gateway = reply["gw"].toString();
            settings.mask = reply["mask"].toString();
            settings.volIp = reply["volIp"].toString();
            settings.volPort = reply["volPort"].toString();
            settings.name = reply["hostname"].toString();
            return true;
        }

        return false;
    });

    if (done)
        return true;

    reportFailure ("Error", "Reading network settings failed...");
    return false;
}

//==================================================================================================
bool Loudspeaker::setZone (int zoneId, const juce::String& zoneName)
{
    std::lock_guard<std::mutex> request (requestLock);

    auto* body = new juce::DynamicObject();
    body->setProperty ("zone", zoneId);
    body->setProperty ("name", zoneName);

    if (putRequest (endpointUrl ("network/zone"), jsonBody (body)) == 200)
    {
        ExclusiveLock lock (dataLock);
        settings.zoneId = zoneId;
        settings.zoneName = zoneName;
        addEvent ("Added to zone " + zoneName);
        stateBroadcaster->sendChangeMessage();
        zoneBroadcaster->sendChangeMessage();
        return true;
    }

    reportFailure ("Error", "Setting zone failed!");
    return false;
}

bool Loudspeaker::readZone()
{
    std::lock_guard<std::mutex> request (requestLock);

    const bool done = guarded (__LINE__, [&]
    {
        juce::var reply;
        if (parseReply (getRequest (endpointUrl ("network/zone"), readTimeoutMs), reply))
        {
            const auto name = reply["name"].toString();
            const auto zone = JsonUtil::toInt (reply["zone"]);

            ExclusiveLock lock (dataLock);
            settings.zoneName = name;

            if (zone != settings.zoneId)
            {
                settings.zoneId = zone;
                zoneBroadcaster->sendChangeMessage();
            }

            if (settings.zoneId == 0)
                settings.zoneName = "Default";

            return true;
        }

        return false;
    });

    if (done)
        return true;

    reportFailure ("Error", "Reading zone infromation failed...");
    return false;
}

//==================================================================================================
bool Loudspeaker::readProfileList()
{
    std::lock_guard<std::mutex> request (requestLock);

    const bool done = guarded (__LINE__, [&]
    {
        juce::var reply;
        if (parseReply (getRequest (endpointUrl ("profile/list"), readTimeoutMs), reply))
        {
            juce::Array<ProfileInfo> profiles;

            if (auto* list = reply["list"].getArray())
                for (auto& element : *list)
                    profiles.add ({ element["name"].toString(), JsonUtil::toInt (element["id"]) });

            const auto selected = JsonUtil::toInt (reply["selected"]);

            ExclusiveLock lock (dataLock);
            settings.profiles = profiles;

            // A profile the user selected waits to be restored: it is newer than the device's.
            if (! profileRestore.isSet())
                settings.profileIndex = selected;

            return true;
        }

        return false;
    });

    if (done)
        return true;

    reportFailure ("Error", "Reading Profile infromation failed...");
    return false;
}

bool Loudspeaker::storeProfile (int number, const juce::String& name)
{
    std::lock_guard<std::mutex> request (requestLock);

    auto* body = new juce::DynamicObject();
    body->setProperty ("id", number);
    body->setProperty ("name", name);

    if (putRequest (endpointUrl ("profile/store"), jsonBody (body)) == 200)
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
            addEvent ("Stored profile " + name);
        }

        stateBroadcaster->sendChangeMessage();
        return true;
    }

    reportFailure ("Error", "Setting profile failed!");
    return false;
}

bool Loudspeaker::restoreProfile (int number, std::optional<juce::uint64> restoreToken)
{
    std::lock_guard<std::mutex> request (requestLock);
    const auto token = restoreToken.has_value() ? *restoreToken : profileRestore.token();

    auto* body = new juce::DynamicObject();
    body->setProperty ("id", number);
    body->setProperty ("startup", true);

    if (putRequest (endpointUrl ("profile/restore"), jsonBody (body)) == 200)
    {
        ExclusiveLock lock (dataLock);
        if (profileRestore.token() == token)
            settings.profileIndex = number;
        return true;
    }

    reportFailure ("Error", "Profile activation failed!");
    return false;
}

bool Loudspeaker::setProfileIndex (int number)
{
    ExclusiveLock lock (dataLock);
    settings.profileIndex = number;
    profileRestore.set();
    return true;
}

bool Loudspeaker::setProfileState (bool)
{
    // Nothing is sent: the call only waits for a request that is under way.
    std::lock_guard<std::mutex> request (requestLock);
    return true;
}
