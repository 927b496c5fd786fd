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

// The product gives this state no text (it is never shown or logged): the names are the
// enumerators', by value, so that a new or reordered state cannot print under another's name.
inline void PrintTo (DanteState state, std::ostream* os)
{
    switch (state)
    {
        case DanteState::none:             *os << "(none)"; return;
        case DanteState::resolved:         *os << "resolved"; return;
        case DanteState::querying:         *os << "querying"; return;
        case DanteState::active:           *os << "active"; return;
        case DanteState::activeWithErrors: *os << "activeWithErrors"; return;
        case DanteState::receiveError:     *os << "receiveError"; return;
    }

    *os << "DanteState " << (int) state;
}
