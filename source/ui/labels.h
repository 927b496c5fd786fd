#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace labels
{
    // A caption as every dialog and panel has it: 15 pt regular, centred-left, black text on a
    // clear background, not editable.
    std::unique_ptr<juce::Label> makeLabel (const juce::String& text);

    // The same, placed at the given bounds.
    std::unique_ptr<juce::Label> makeLabel (const juce::String& text, juce::Rectangle<int> bounds);
}
