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
        // The return value is built while hold still exists, so the part is read entirely under
        // the shared lock.
        SharedLock hold (lock);
        return part;
    }
}

//==================================================================================================
juce::String Loudspeaker::Credentials::encode (const juce::String& user, const juce::String& password)
{
    // Joins user and password with a colon and encodes its UTF-8 bytes in Base64, as in HTTP Basic
    // credentials; "admin" and "pw" give the Base64 of "admin:pw".
    const auto pair = user + ":" + password;
    return juce::Base64::toBase64 (pair.toRawUTF8(), pair.getNumBytesAsUTF8());
}


//==================================================================================================
Loudspeaker::Settings Loudspeaker::getSettings() const
{
    SharedLock lock (dataLock);
    auto s = settings;
    // The profile comes from selectedProfile, not from the stored settings, so the copy carries
    // what shown() gives for it and whether it is known.
    s.profileIndex = selectedProfile.shown().value;
    s.profileKnown = profileKnownLocked();
    return s;
}

Loudspeaker::AcousticSettings Loudspeaker::getAcousticSettings() const
{
    SharedLock lock (dataLock);
    // Every field is copied under one shared lock, so input, volume, filters, delay and
    // sensitivity describe the same moment.
    AcousticSettings a;
    const auto in = inputs.shown();
    a.inputMode = in.mode;
    a.inputFlags = in.flags;
    const auto v = volume.shown();
    a.mute = v.mute;
    a.level = v.level;
    a.levelKnown = levelKnownLocked();

    // Each slot goes through getFilterLocked, so edited slots get their derived coefficients and
    // changed flag.
    for (int slot = 0; slot < filterSlots; ++slot)
        a.filters[(size_t) slot] = getFilterLocked (slot);

    a.delay = delay.shown().value;
    a.sensitivity = sensitivity.shown().value;
    return a;
}

Filter Loudspeaker::getFilterLocked (int slot) const
{
    // Callers hold dataLock and pass a slot in [0, filterSlots).
    const auto& setting = filters[(size_t) slot];
    auto record = setting.shown();

    // An edit's coefficients follow from its fields, unless it gave its own; the device's record
    // keeps the ones it came with.
    if (setting.chosenFields() != 0 && ! setting.isChosen (filterCoefficients))
        record.calculateCoefficients();

    // changed is true while the slot holds a choice not yet written back.
    record.changed = setting.pending();
    return record;
}

Filter Loudspeaker::getFilter (int slot) const
{
    // A slot outside the range gives a default Filter instead of reading past the array.
    if (slot < 0 || slot >= filterSlots)
        return {};

    SharedLock lock (dataLock);
    return getFilterLocked (slot);
}

std::optional<Filter> Loudspeaker::getSlotFilter (int slot) const
{
    if (slot < 0 || slot >= filterSlots)
        return std::nullopt;

    SharedLock lock (dataLock);

    // A slot the device never reported and nobody edited gives no filter, which a default Filter
    // could not tell apart from a real one.
    if (! filters.reported[(size_t) slot] && filters[(size_t) slot].chosenFields() == 0)
        return std::nullopt;

    return getFilterLocked (slot);
}

bool Loudspeaker::levelKnownLocked() const
{
    const auto level = VolumeSetting::field<&VolumeRecord::level>();
    // The level is known once a choice sets it or the device has reported it.
    return volume.isChosen (level) || volume.isKnown (level);
}

bool Loudspeaker::profileKnownLocked() const
{
    // Any chosen field makes the profile known; otherwise every field must have been reported.
    return selectedProfile.chosenFields() != 0 || selectedProfile.isKnown (PendingValue<int>::allFields);
}

Loudspeaker::ZoneReport Loudspeaker::getZoneReport() const
{
    SharedLock lock (dataLock);
    const auto v = volume.shown();
    // The first field is true only when the type is exactly "loudspeaker".
    return { settings.type == "loudspeaker", settings.zoneId, selectedProfile.shown().value, profileKnownLocked(),
             v.level, v.mute, levelKnownLocked() };
}

unsigned Loudspeaker::getSlotKnownFields (int slot) const
{
    if (slot < 0 || slot >= filterSlots)
        return 0;

    SharedLock lock (dataLock);
    // Once the filters have been read, every field of every slot counts as known; before that only
    // the fields chosen in that slot do.
    return filters.everRead ? (unsigned) allFilterFields : filters[(size_t) slot].chosenFields();
}

Loudspeaker::MeterValues Loudspeaker::getMeterValues() const { return copied (dataLock, meters); }
Loudspeaker::Status Loudspeaker::getStatus() const
{
    SharedLock lock (dataLock);
    auto st = deviceStatus;
    // The power state is worked out from the record rather than stored in deviceStatus.
    st.powerState = powerStateLocked();
    return st;
}

Loudspeaker::DeviceInfo Loudspeaker::getDeviceInfo() const { return copied (dataLock, deviceInfo); }
DanteIdentity Loudspeaker::getDanteIdentity() const { return copied (dataLock, danteIdentity); }

void Loudspeaker::updateDanteIdentity (const std::function<void (DanteIdentity&)>& change)
{
    ExclusiveLock lock (dataLock);
    // change runs with dataLock held exclusively, so it must not call this object's locking
    // methods: dataLock is a std::shared_mutex and cannot be taken again by the thread holding it.
    change (danteIdentity);
}

Loudspeaker::Credentials Loudspeaker::getCredentials() const { return copied (dataLock, credentials); }
Loudspeaker::FrequencyResponse Loudspeaker::getFrequencyResponse() const { return copied (dataLock, frequencyResponse); }
Loudspeaker::LedSettings Loudspeaker::getLed() const
{
    SharedLock lock (dataLock);
    return led.shown();
}

Loudspeaker::Features Loudspeaker::getFeatures() const { return copied (dataLock, features); }
Loudspeaker::SleepSettings Loudspeaker::getIssSettings() const
{
    SharedLock lock (dataLock);
    // The four sleep fields follow shown(); the measurement and the support flag are plain members
    // copied as they are.
    const auto shown = sleep.shown();
    SleepSettings s;
    s.sleepDelay = shown.sleepDelay;
    s.threshold = shown.threshold;
    s.ledIntensity = shown.ledIntensity;
    s.ledDisable = shown.ledDisable;
    s.meas = sleepMeas;
    s.supported = sleepSupported;
    return s;
}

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
    // Whether an update is offered counts only as whether its name is non-empty.
    return summariseStatus (s.connectionStatus, powerStateLocked(), s.updateStatus, s.availableUpdate.isNotEmpty(), s.errorSeverity);
}

juce::String Loudspeaker::getStatusText() const
{
    return toText (getStatusSummary());
}

juce::String Loudspeaker::getInputModeText() const
{
    SharedLock lock (dataLock);
    const auto inputMode = inputs.shown().mode;

    // Device input mode names become display names; any other mode is shown as the device sent it.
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
bool Loudspeaker::inOtherZoneLocked (std::optional<int> zone) const
{
    // A request belongs to another zone only when it names one, the device has reported its zone
    // and they differ: zone 3 while the device is in zone 5 is refused, and a request naming no
    // zone never is.
    return zone.has_value() && zoneReported && *zone != settings.zoneId;
}

Loudspeaker::ZoneChoice Loudspeaker::setVolume (bool newMute, float newLevel, std::optional<int> zone)
{
    ExclusiveLock lock (dataLock);

    if (inOtherZoneLocked (zone))
        return ZoneChoice::otherZone;

    // Level and mute are chosen together, and the choice remembers the zone it came from.
    volume.choose ({ newLevel, newMute }, VolumeSetting::allFields);
    volume.choiceZone = zoneOfLocked (zone);
    stateBroadcaster->sendChangeMessage();
    askWaitingReadsLocked();
    return ZoneChoice::taken;
}

Loudspeaker::ZoneChoice Loudspeaker::setMute (bool newMute, std::optional<int> zone)
{
    ExclusiveLock lock (dataLock);

    if (inOtherZoneLocked (zone))
        return ZoneChoice::otherZone;

    // A level the zone chose and did not send yet goes with its latest mute (a choice of another
    // zone was dropped when the device reported the zone it is in now). A mute of no zone keeps
    // the zone of that level: the level is still that zone's.
    if (zone.has_value() || zoneReported || ! volume.isChosen (VolumeSetting::field<&VolumeRecord::level>()))
        volume.choiceZone = zoneOfLocked (zone);

    // Only the mute field is chosen, so the 0.0f level is ignored and any level already chosen
    // stays.
    volume.choose ({ 0.0f, newMute }, VolumeSetting::field<&VolumeRecord::mute>());
    stateBroadcaster->sendChangeMessage();

    // Read right after the choice, so waitsForLevel tells the caller this mute is being held back
    // while the volume setting reports waiting().
    const bool waits = volume.waiting();
    askWaitingReadsLocked();
    return waits ? ZoneChoice::waitsForLevel : ZoneChoice::taken;
}

bool Loudspeaker::setSensitivity (float newSensitivity)
{
    ExclusiveLock lock (dataLock);
    sensitivity.choose ({ newSensitivity }, PendingValue<float>::allFields);
    stateBroadcaster->sendChangeMessage();
    // Both setters always report success.
    return true;
}

bool Loudspeaker::setDelay (float newDelay)
{
    ExclusiveLock lock (dataLock);
    delay.choose ({ newDelay }, PendingValue<float>::allFields);
    stateBroadcaster->sendChangeMessage();
    return true;
}

void Loudspeaker::deviceMayHaveChangedLocked()
{
    // Every write-back step is told the device may have changed.
    for (auto* step : writeBackSteps)
        step->deviceMayHaveChanged();

    // A zone's choice waits until the device has said again which zone it is in.
    zoneKnown = false;
}

void Loudspeaker::dropChoicesOfOtherZoneLocked()
{
    // Only pending zone choices made for a zone other than the current one are dropped; choices
    // that name no zone stay.
    for (auto* step : writeBackSteps)
        if (step->traits.zoneChoice && step->pending() && step->choiceZone.has_value() && *step->choiceZone != settings.zoneId)
            step->drop();
}

void Loudspeaker::supersedeProfileSettingsLocked()
{
    // Every step set by a profile is dropped, pending or not.
    for (auto* step : writeBackSteps)
        if (step->traits.setByProfile)
            step->drop();
}

void Loudspeaker::reportRefusedLocked (const juce::String& what)
{
    // Logged as an error, which then stays the device's severity until a none clears it.
    addErrorLocked (Severity::error, what + " refused by the device: not sent again");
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
    // The mark is set under the exclusive lock like the rest of the record.
    firmware.mark.set();
    return true;
}

//==================================================================================================
juce::String Loudspeaker::timeStamp()
{
    // Date and time with seconds, on a 24-hour clock.
    return juce::Time::getCurrentTime().toString (true, true, true, true);
}

void Loudspeaker::addEventLocked (const juce::String& text)
{
    // Entries carry device and cloud text (names, versions, replies): one line each, bounded.
    const auto entry = LogText::clean (text, maxEventChars);
    const auto time = timeStamp();
    // The app log gets the cleaned MAC in front of the entry and no time stamp of its own.
    writeAppLog (LogText::clean (settings.mac, maxMacChars) + " " + entry, true);

    if (eventLog.size() >= maxEventLogEntries)
        eventLog.removeRange (maxEventLogEntries - 1, eventLog.size());

    eventLog.insert (0, time + " " + entry);
}

void Loudspeaker::addErrorLocked (Severity severity, const juce::String& message)
{
    if (severity == Severity::none)
    {
        // Severity none resets the error state and empties the log.
        deviceStatus.errorSeverity = Severity::none;
        eventLog.clear();
    }
    else if (deviceStatus.errorSeverity != Severity::error)
    {
        deviceStatus.errorSeverity = severity;
    }

    // The message is added even after a clear, so the log then holds just this entry.
    addEventLocked (toText (severity) + ": " + message);
    stateBroadcaster->sendChangeMessage();
}

void Loudspeaker::setConnectionStatusLocked (ConnectionStatus status)
{
    // Whatever the device holds is read again once it is back.
    if (status != ConnectionStatus::online)
        deviceMayHaveChangedLocked();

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
    // Only hex digits are kept, so "00:1A:2B:3C:4D:5E" gives "001A2B3C4D5E" with its case kept;
    // anything other than twelve digits gives empty text.
    const auto digits = mac.retainCharacters ("0123456789abcdefABCDEF");
    return digits.length() == 12 ? digits : juce::String();
}
