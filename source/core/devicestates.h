#pragma once

#include <juce_core/juce_core.h>

// The states a loudspeaker's status record and Dante identity hold. Inside the program they are
// these types, so the compiler finds every use; they become text only where they enter or leave:
// the device's JSON, event-log lines and captions. The conversions below are the only ones.

// Whether requests may go to the device (only an online one is sent the ordinary requests).
enum class ConnectionStatus
{
    none,           // never initialised
    initializing,
    online,
    offline,
    unauthorized
};

// The worst problem in the event log since it was last cleared; an error is not lowered by a
// later report, anything else is replaced.
enum class Severity
{
    none,
    error,
    warning,
    unauthorized,
    configurationError
};

// The device's power state (device/pwr). A name the device reports that is none of these is
// kept as received, beside other, because the info tab shows it as the device wrote it.
enum class PowerState
{
    none,           // not reported
    active,
    issSleep,
    sleep,
    standby,
    boot,
    other
};

// Where a firmware update stands on the device.
enum class UpdateState
{
    none,
    updating,       // the bundle is being sent
    confirm         // installed, waiting for the user to confirm it
};

// Where the Dante library stands with the device behind a loudspeaker. Kept for the state pass
// only: never shown or logged, so it has no text.
enum class DanteState
{
    none,
    resolved,
    querying,
    active,
    activeWithErrors,   // active, and the library reports error flags (kept beside the state)
    receiveError        // a monitoring message reported a receive error
};

// The one status a device row and the info tab show, the first that holds of: offline, asleep,
// in standby, an update to confirm, updating, an update on offer, a problem (by severity),
// online, unauthorised.
enum class StatusSummary
{
    unknown,
    offline,
    sleep,
    standby,
    confirmUpdate,
    updating,
    updateAvailable,
    error,
    warning,
    unauthorized,
    configurationError,
    online
};

StatusSummary summariseStatus (ConnectionStatus connection, PowerState power, UpdateState update,
                               bool updateOffered, Severity severity);

// Texts that leave: event-log lines ("Connection status: Online", "Error: ...").
juce::String toText (ConnectionStatus status);
juce::String toText (Severity severity);          // empty for none

// The device's names: none gives empty text, other the name kept with it.
juce::String toText (PowerState state, const juce::String& nameOfOther = {});
PowerState powerStateFromText (const juce::String& name);

// The status caption ("Offline", "Confirm update", "Error", ...).
juce::String toText (StatusSummary summary);
