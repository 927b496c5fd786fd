#pragma once

// Tests reach a window's controls as the window scripts do: by component id (the ids that
// CORVALI_COMPONENT_BOUNDS reports, listed in ui/componentids.h). The panels give their controls
// no getters for tests.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/componentids.h"

#include <stdexcept>
#include <typeinfo>

namespace testsupport
{
    // The component with this id: root itself or one below it, depth first; null when none.
    juce::Component* findById (juce::Component& root, const juce::String& id);

    // The same in every window on the desktop (dialogs, call-outs), the last one opened first.
    juce::Component* findOnDesktop (const juce::String& id);

    [[noreturn]] void controlMissing (const juce::String& id, const juce::Component* found, const char* wantedType);

    // The control with this id below root, as a T. A missing id or a control of another type
    // throws, which fails the test with the id in its message.
    template <typename T = juce::Component>
    T& control (juce::Component& root, const juce::String& id)
    {
        auto* found = findById (root, id);
        if (auto* typed = dynamic_cast<T*> (found))
            return *typed;
        controlMissing (id, found, typeid (T).name());
    }

    // A part of a panel shown more than once (a row per device, a column per zone), by the
    // part's name (componentIds::row::status, ...).
    template <typename T = juce::Component>
    T& part (juce::Component& owner, const juce::String& name)
    {
        return control<T> (owner, componentIds::partId (owner.getComponentID(), name));
    }

    // The control with this id in any window on the desktop.
    template <typename T = juce::Component>
    T& desktopControl (const juce::String& id)
    {
        auto* found = findOnDesktop (id);
        if (auto* typed = dynamic_cast<T*> (found))
            return *typed;
        controlMissing (id, found, typeid (T).name());
    }
}
