// The loudspeaker's device file (identity, settings, credentials) and its frequency-response
// files, both JSON text in the devices folder.

#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include "core/atomicfile.h"
#include "core/globals.h"
#include "core/jsonutil.h"
#include "core/logtext.h"

using namespace loudspeakerinternal;

namespace
{

    juce::String fileText (juce::DynamicObject* object)
    {
        // The multi-line layout ends its lines with "\r\n".
        return juce::JSON::toString (juce::var (object), false, 10);
    }

    // "user:password" from the Base64 of a device file; false unless it decodes to such a pair
    // that encodes back to exactly the same text.
    bool decodeCredentials (const juce::String& encoded, Loudspeaker::Credentials& result)
    {
        // An empty field means the file has no credentials, and the current pair is kept.
        if (encoded.isEmpty())
            return false;

        juce::MemoryOutputStream decoded;
        if (! juce::Base64::convertFromBase64 (decoded, encoded))
            return false;

        const auto pair = JsonUtil::textFromUtf8 (decoded.getData(), decoded.getDataSize());
        const auto colon = pair.indexOfChar (':');
        // A colon index below 0 means there is no colon, and 0 means an empty user; both are
        // refused. Only the first colon splits the pair, so "admin:pa:ss" gives user "admin" and
        // password "pa:ss".
        if (colon <= 0)
            return false;

        Loudspeaker::Credentials c;
        c.user = pair.substring (0, colon);
        c.password = pair.substring (colon + 1);
        c.encoded = Loudspeaker::Credentials::encode (c.user, c.password);

        // Text whose re-encoding differs is refused, so a stored pair's encoded form always
        // matches its user and password.
        if (c.encoded != encoded)
            return false;

        // result is assigned only on success; on any failure the caller's value is unchanged.
        result = c;
        return true;
    }
}

//==================================================================================================
juce::File Loudspeaker::getDeviceFile() const
{
    juce::String mac;
    {
        SharedLock lock (dataLock);
        mac = macForFileName (settings.mac);
    }

    // Without a usable MAC the result is an empty juce::File, which the save methods compare
    // against to refuse writing.
    return mac.isEmpty() ? juce::File() : devicesFolder.getChildFile (mac + ".txt");
}

juce::File Loudspeaker::getFrequencyResponseFile (int profile) const
{
    juce::String mac;
    {
        SharedLock lock (dataLock);
        mac = macForFileName (settings.mac);
    }

    // Profile 3 gives "<mac>_3.txt" next to the device file "<mac>.txt", so each profile has its
    // own file.
    return mac.isEmpty() ? juce::File() : devicesFolder.getChildFile (mac + "_" + juce::String (profile) + ".txt");
}

//==================================================================================================
bool Loudspeaker::saveToFile()
{
    juce::String text, mac;

    {
        // The JSON text is built under the shared lock, and the file is written after the lock is
        // released, so disk input and output never hold it.
        SharedLock lock (dataLock);
        mac = settings.mac;

        auto* object = new juce::DynamicObject();
        object->setProperty ("name", settings.name);
        object->setProperty ("danteName", danteIdentity.fname);
        object->setProperty ("type", settings.type);
        object->setProperty ("mac", settings.mac);
        object->setProperty ("ip", settings.ip);
        object->setProperty ("model", deviceInfo.model);
        object->setProperty ("inputMode", inputs.shown().mode);
        object->setProperty ("zoneName", settings.zoneName);
        object->setProperty ("zoneId", settings.zoneId);
        object->setProperty ("credentials", credentials.encoded);

        juce::Array<juce::var> profiles;
        for (auto& p : settings.profiles)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("name", p.name);
            entry->setProperty ("id", p.id);
            profiles.add (juce::var (entry));
        }
        object->setProperty ("profiles", profiles);

        text = fileText (object);
    }

    // This call comes after the lock is released because getDeviceFile takes the shared lock
    // itself.
    const auto file = getDeviceFile();

    if (file == juce::File())
    {
        juce::Logger::writeToLog ("Device file not written: no MAC address in \"" + LogText::clean (mac, 64) + "\"");
        return false;
    }

    // The file carries the device's credentials.
    if (! AtomicFile::replaceWithText (file, text, AtomicFile::ownerOnly))
    {
        juce::Logger::writeToLog ("Could not write device file " + file.getFullPathName());
        return false;
    }

    return true;
}

bool Loudspeaker::loadFromFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;

    // Text that is not JSON (or not UTF-8) reads like an object without members.
    juce::var parsed;
    if (! JsonUtil::parse (bytes, parsed).wasOk())
        parsed = juce::var();

    Credentials loaded;
    // The credentials and the profile list are decoded before the lock is taken, so the exclusive
    // lock covers only the stores.
    const bool credentialsValid = decodeCredentials (parsed["credentials"].toString(), loaded);

    bool cut = false;
    const auto profiles = profilesFrom (parsed["profiles"], cut);

    if (cut)
        juce::Logger::writeToLog ("Device file " + LogText::clean (file.getFullPathName(), maxUrlChars) + ": profile list cut to its first "
                                  + juce::String (maxProfiles) + " entries");

    ExclusiveLock lock (dataLock);

    // The device loaded from file is marked offline, and deviceMayHaveChangedLocked runs before
    // its settings are overwritten.
    deviceStatus.connectionStatus = ConnectionStatus::offline;
    deviceMayHaveChangedLocked();

    settings.mac = parsed["mac"].toString();
    settings.ip = parsed["ip"].toString();
    settings.type = parsed["type"].toString();
    settings.name = parsed["name"].toString();
    deviceInfo.model = parsed["model"].toString();
    // What the device had when the file was written, not a read of it.
    InputsRecord filed;
    filed.mode = parsed["inputMode"].toString();
    inputs.report (filed, InputsSetting::field<&InputsRecord::mode>(), 0);
    settings.zoneName = parsed["zoneName"].toString();
    settings.zoneId = JsonUtil::toInt (parsed["zoneId"]);
    // zoneReported is set even when the file has no zone, in which case zoneName is empty and
    // zoneId is whatever JsonUtil::toInt gives for a missing value.
    zoneReported = true;

    // User, password and their Base64 change together, so that a later network change sends
    // the pair the device knows; a file without a usable pair keeps the current one.
    if (credentialsValid)
        credentials = loaded;

    danteIdentity.fname = parsed["danteName"].toString();

    // The profile list is replaced even when the file held none, which leaves the list empty.
    settings.profiles = profiles;
    return true;
}

//==================================================================================================
juce::String Loudspeaker::frequencyResponseText (const juce::Array<FrequencyPoint>& points)
{
    juce::Array<juce::var> array;

    for (auto& p : points)
    {
        auto* point = new juce::DynamicObject();
        point->setProperty ("freq", (double) p.freq);
        point->setProperty ("measuredDb", (double) p.measuredDb);
        point->setProperty ("filterDb", (double) p.filterDb);
        point->setProperty ("correctedDb", (double) p.correctedDb);
        array.add (juce::var (point));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("frequencyresponse", array);
    return fileText (object);
}

bool Loudspeaker::saveFrequencyResponse (int profile)
{
    juce::String text;
    {
        SharedLock lock (dataLock);
        // The points are turned into text under the shared lock, and the file is written outside
        // it.
        text = frequencyResponseText (frequencyResponse.points);
    }

    const auto file = getFrequencyResponseFile (profile);

    if (file == juce::File())
    {
        juce::Logger::writeToLog ("Frequency-response file not written: no MAC address");
        return false;
    }

    // The default access is used because, unlike the device file, this file holds no credentials.
    if (! AtomicFile::replaceWithText (file, text, AtomicFile::defaultAccess))
    {
        juce::Logger::writeToLog ("Could not write frequency-response file " + file.getFullPathName());
        return false;
    }

    return true;
}
