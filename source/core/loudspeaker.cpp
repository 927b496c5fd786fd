// The loudspeaker's record: copies for callers, setters that mark work for the write-back job,
// the event log and its error state.

#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include "core/logtext.h"

using namespace loudspeakerinternal;

namespace
{
    // A copy of a part of the record, taken under the shared data lock.
    template <typename Part>
    Part copied (std::shared_mutex& lock, const Part& part)
    {
        SharedLock hold (lock);
        return part;
    }
}

//==================================================================================================
juce::String Loudspeaker::Credentials::encode (const juce::String& user, const juce::String& password)
{
    const auto pair = user + ":" + password;
    return juce::Base64::toBase64 (pair.toRawUTF8(), pair.getNumBytesAsUTF8());
}


//==================================================================================================
Loudspeaker::Settings Loudspeaker::getSettings() const { return copied (dataLock, settings); }

Loudspeaker::AcousticSettings Loudspeaker::getAcousticSettings() const
{
    SharedLock lock (dataLock);
    AcousticSettings a;
    a.inputMode = inputMode;
    a.inputFlags = inputFlags;
    a.mute = mute;
    a.level = level;
    a.levelKnown = levelKnown;
    a.filters = filters;
    a.delay = delay;
    a.sensitivity = sensitivity;
    return a;
}

Filter Loudspeaker::getFilter (int slot) const
{
    if (slot < 0 || slot >= (int) filters.size())
        return {};

    SharedLock lock (dataLock);
    return filters[(size_t) slot];
}

std::optional<Filter> Loudspeaker::getSlotFilter (int slot) const
{
    if (slot < 0 || slot >= (int) filters.size())
        return std::nullopt;

    SharedLock lock (dataLock);

    if (const auto& own = filters[(size_t) slot]; own.changed && own.x == slot)
        return own;

    // Within one reply, the record that sits in its own slot, else the later one.
    int best = -1;

    for (int position = 0; position < (int) filters.size(); ++position)
    {
        const auto stamp = filterStamps[(size_t) position];
        if (stamp == 0 || filters[(size_t) position].x != slot)
            continue;

        if (best < 0 || stamp > filterStamps[(size_t) best] || (stamp == filterStamps[(size_t) best] && best != slot))
            best = position;
    }

    if (best < 0)
        return std::nullopt;

    return filters[(size_t) best];
}

Loudspeaker::MeterValues Loudspeaker::getMeterValues() const { return copied (dataLock, meters); }
Loudspeaker::Status Loudspeaker::getStatus() const { return copied (dataLock, deviceStatus); }
Loudspeaker::DeviceInfo Loudspeaker::getDeviceInfo() const { return copied (dataLock, deviceInfo); }
DanteIdentity Loudspeaker::getDanteIdentity() const { return copied (dataLock, danteIdentity); }

void Loudspeaker::updateDanteIdentity (const std::function<void (DanteIdentity&)>& change)
{
    ExclusiveLock lock (dataLock);
    change (danteIdentity);
}

Loudspeaker::Credentials Loudspeaker::getCredentials() const { return copied (dataLock, credentials); }
Loudspeaker::FrequencyResponse Loudspeaker::getFrequencyResponse() const { return copied (dataLock, frequencyResponse); }
Loudspeaker::LedSettings Loudspeaker::getLed() const { return copied (dataLock, led); }
Loudspeaker::Features Loudspeaker::getFeatures() const { return copied (dataLock, features); }
Loudspeaker::SleepSettings Loudspeaker::getIssSettings() const { return copied (dataLock, sleep); }
juce::StringArray Loudspeaker::getEventLog() const { return copied (dataLock, eventLog); }

juce::String Loudspeaker::getEventLogText() const
{
    SharedLock lock (dataLock);
    juce::String text;

    for (auto& entry : eventLog)
        text << entry.substring (0, 100) << "\n";

    return text;
}

StatusSummary Loudspeaker::getStatusSummary() const
{
    SharedLock lock (dataLock);
    const auto& s = deviceStatus;
    return summariseStatus (s.connectionStatus, s.powerState, s.updateStatus, s.availableUpdate.isNotEmpty(), s.errorSeverity);
}

juce::String Loudspeaker::getStatusText() const
{
    return toText (getStatusSummary());
}

juce::String Loudspeaker::getInputModeText() const
{
    SharedLock lock (dataLock);

    if (inputMode == "DIGITAL")  return "AoIP";
    if (inputMode == "NO_INPUT") return "No input";
    if (inputMode == "MIX")      return "Mix";
    if (inputMode == "ANALOG")   return "Analog";
    return inputMode;
}

juce::String Loudspeaker::getBaseUrl() const { return copied (dataLock, baseUrl); }
juce::String Loudspeaker::getIp() const { return copied (dataLock, settings.ip); }
juce::String Loudspeaker::getMac() const { return copied (dataLock, settings.mac); }

//==================================================================================================
bool Loudspeaker::setVolume (bool newMute, float newLevel)
{
    ExclusiveLock lock (dataLock);
    return mergeVolumeLocked ({ VolumeInput::Kind::zoneVolume, newMute, newLevel });
}

bool Loudspeaker::setMute (bool newMute)
{
    ExclusiveLock lock (dataLock);
    return mergeVolumeLocked ({ VolumeInput::Kind::zoneMute, newMute });
}

bool Loudspeaker::setSensitivity (float newSensitivity)
{
    ExclusiveLock lock (dataLock);
    sensitivity = newSensitivity;
    mark (Mark::sensitivityPending).set();
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::setDelay (float newDelay)
{
    ExclusiveLock lock (dataLock);
    delay = newDelay;
    mark (Mark::delayPending).set();
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::setCredentials (const juce::String& user, const juce::String& password)
{
    ExclusiveLock lock (dataLock);
    credentials.user = user;
    credentials.password = password;
    credentials.encoded = Credentials::encode (user, password);
    return true;
}

bool Loudspeaker::startFirmwareUpdate()
{
    // A new update gets all its attempts, whatever an earlier one used up.
    failedUploads = 0;

    ExclusiveLock lock (dataLock);
    mark (Mark::firmwareUpload).set();
    return true;
}

//==================================================================================================
juce::String Loudspeaker::timeStamp()
{
    return juce::Time::getCurrentTime().toString (true, true, true, true);
}

void Loudspeaker::addEventLocked (const juce::String& text)
{
    // Entries carry device and cloud text (names, versions, replies): one line each, bounded.
    const auto entry = LogText::clean (text, maxEventChars);
    const auto time = timeStamp();
    writeAppLog (LogText::clean (settings.mac, maxMacChars) + " " + entry, true);

    if (eventLog.size() >= maxEventLogEntries)
        eventLog.removeRange (maxEventLogEntries - 1, eventLog.size());

    eventLog.insert (0, time + " " + entry);
}

void Loudspeaker::addErrorLocked (Severity severity, const juce::String& message)
{
    if (severity == Severity::none)
    {
        deviceStatus.errorSeverity = Severity::none;
        eventLog.clear();
    }
    else if (deviceStatus.errorSeverity != Severity::error)
    {
        deviceStatus.errorSeverity = severity;
    }

    addEventLocked (toText (severity) + ": " + message);
    stateBroadcaster->sendChangeMessage();
}

void Loudspeaker::setConnectionStatusLocked (ConnectionStatus status)
{
    deviceStatus.connectionStatus = status;
    addEventLocked ("Connection status: " + toText (status));
    stateBroadcaster->sendChangeMessage();
}

void Loudspeaker::addError (Severity severity, const juce::String& message)
{
    ExclusiveLock lock (dataLock);
    addErrorLocked (severity, message);
}

void Loudspeaker::setConnectionStatus (ConnectionStatus status)
{
    ExclusiveLock lock (dataLock);
    setConnectionStatusLocked (status);
}

//==================================================================================================
juce::String Loudspeaker::macForFileName (const juce::String& mac)
{
    const auto digits = mac.retainCharacters ("0123456789abcdefABCDEF");
    return digits.length() == 12 ? digits : juce::String();
}
