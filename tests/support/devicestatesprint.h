#pragma once

// Names for the device states in test failure messages (GoogleTest finds PrintTo by argument).

#include "core/devicestates.h"

#include <ostream>

inline void PrintTo (ConnectionStatus status, std::ostream* os)
{
    *os << (status == ConnectionStatus::none ? juce::String ("(none)") : toText (status));
}

inline void PrintTo (Severity severity, std::ostream* os)
{
    *os << (severity == Severity::none ? juce::String ("(none)") : toText (severity));
}

inline void PrintTo (PowerState state, std::ostream* os)
{
    *os << (state == PowerState::none ? juce::String ("(none)")
            : state == PowerState::other ? juce::String ("(other)") : toText (state));
}

inline void PrintTo (UpdateState state, std::ostream* os)
{
    *os << (state == UpdateState::updating ? "updating" : state == UpdateState::confirm ? "confirm" : "(none)");
}

inline void PrintTo (StatusSummary summary, std::ostream* os)
{
    *os << toText (summary);
}

inline void PrintTo (DanteState state, std::ostream* os)
{
    const char* names[] = { "(none)", "resolved", "querying", "active", "activeWithErrors", "receiveError" };
    *os << names[(int) state];
}
