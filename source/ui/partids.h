#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/componentids.h"

#include <initializer_list>
#include <utility>

// Component ids of a panel shown more than once (a row per device, a column per zone): the
// panel's own id, and for each part the panel's id, a slash and the part's name, so that every
// id in a window stays unique. Tests and the window scripts find controls by these ids; the
// ids and the part names are in componentids.h.
inline void setPartIds (juce::Component& owner, const juce::String& ownerId,
                        std::initializer_list<std::pair<juce::Component*, const char*>> parts)
{
    owner.setComponentID (ownerId);
    for (auto& [part, name] : parts)
        part->setComponentID (componentIds::partId (ownerId, name));
}
