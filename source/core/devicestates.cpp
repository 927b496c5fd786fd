/*
 * Converts the loudspeaker state enums to the texts they carry outside the program and back, and
 * folds a device's separate states into the one status a row shows. summariseStatus tests
 * conditions in a fixed priority and returns at the first that holds. The power-state names sit in
 * one table that both directions search, so a name added there is read and written alike.
 */
#include "core/devicestates.h"

// The order is the priority: an offline device with an error gives offline, and an online device
// in standby gives standby. Severity is consulted only once no power or update condition applies.
StatusSummary summariseStatus (ConnectionStatus connection, PowerState power, UpdateState update,
                               bool updateOffered, Severity severity)
{
    if (connection == ConnectionStatus::offline)                      return StatusSummary::offline;
    if (power == PowerState::issSleep || power == PowerState::sleep)  return StatusSummary::sleep;
    if (power == PowerState::standby)                                 return StatusSummary::standby;
    if (update == UpdateState::confirm)                               return StatusSummary::confirmUpdate;
    if (update == UpdateState::updating)                              return StatusSummary::updating;
    if (updateOffered)                                                return StatusSummary::updateAvailable;

    switch (severity)
    {
        case Severity::error:               return StatusSummary::error;
        case Severity::warning:             return StatusSummary::warning;
        case Severity::unauthorized:        return StatusSummary::unauthorized;
        case Severity::configurationError:  return StatusSummary::configurationError;
        case Severity::none:                break;
    }

    // Reached only with severity none; a connection of none or initializing falls through to
    // unknown.
    if (connection == ConnectionStatus::online)                       return StatusSummary::online;
    if (connection == ConnectionStatus::unauthorized)                 return StatusSummary::unauthorized;
    return StatusSummary::unknown;
}

juce::String toText (ConnectionStatus status)
{
    switch (status)
    {
        case ConnectionStatus::initializing:    return "Initializing";
        case ConnectionStatus::online:          return "Online";
        case ConnectionStatus::offline:         return "Offline";
        case ConnectionStatus::unauthorized:    return "Unauthorized";
        // none, like any value outside the enum, gives empty text.
        case ConnectionStatus::none:            break;
    }

    return {};
}

juce::String toText (Severity severity)
{
    switch (severity)
    {
        case Severity::error:               return "Error";
        case Severity::warning:             return "Warning";
        case Severity::unauthorized:        return "Unauthorized";
        case Severity::configurationError:  return "ConfigurationError";
        case Severity::none:                break;
    }

    return {};
}

namespace
{
    struct PowerStateName { PowerState state; const char* name; };

    // Compared case-sensitively, as the device writes them.
    constexpr PowerStateName powerStateNames[] = {
        { PowerState::active,   "ACTIVE" },
        { PowerState::issSleep, "ISS_SLEEP" },
        { PowerState::sleep,    "SLEEP" },
        { PowerState::standby,  "STANDBY" },
        { PowerState::boot,     "BOOT" },
    };
}

juce::String toText (PowerState state, const juce::String& nameOfOther)
{
    if (state == PowerState::other)
        return nameOfOther;

    // Searching the table keeps each name in one place for both directions; none is not in it, so
    // it gives empty text.
    for (auto& entry : powerStateNames)
        if (entry.state == state)
            return entry.name;

    return {};
}

PowerState powerStateFromText (const juce::String& name)
{
    // Empty text means the device reported no power state.
    if (name.isEmpty())
        return PowerState::none;

    for (auto& entry : powerStateNames)
        if (name == entry.name)
            return entry.state;

    // Any other name, including a case variant such as "Sleep", becomes other; the caller keeps
    // the received text so it can be shown.
    return PowerState::other;
}

juce::String toText (StatusSummary summary)
{
    switch (summary)
    {
        case StatusSummary::offline:            return "Offline";
        case StatusSummary::sleep:              return "Sleep";
        case StatusSummary::standby:            return "Standby";
        case StatusSummary::confirmUpdate:      return "Confirm update";
        case StatusSummary::updating:           return "Updating";
        case StatusSummary::updateAvailable:    return "Update available";
        // The problem captions reuse the event-log texts, so a row names a problem exactly as the
        // log line does.
        case StatusSummary::error:              return toText (Severity::error);
        case StatusSummary::warning:            return toText (Severity::warning);
        case StatusSummary::unauthorized:       return toText (Severity::unauthorized);
        case StatusSummary::configurationError: return toText (Severity::configurationError);
        case StatusSummary::online:             return toText (ConnectionStatus::online);
        case StatusSummary::unknown:            break;
    }

    // Only unknown, or a value outside the enum, reaches this caption.
    return "unknown status...";
}
