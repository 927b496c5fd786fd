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

    // An empty one-line field for the user to type in, placed at the given bounds.
    std::unique_ptr<juce::TextEditor> makeTextField (juce::Rectangle<int> bounds);

    // A one-line field that only shows a value: read only, no caret, its menu offers copying.
    std::unique_ptr<juce::TextEditor> makeValueField (const juce::String& text = {});
}
