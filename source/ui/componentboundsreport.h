#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// For end-to-end tests only: with CORVALI_COMPONENT_BOUNDS=<file> in the environment, the file
// holds the showing components that have a component id, one per line:
//   <id> TAB <x> TAB <y> TAB <width> TAB <height> TAB <text> TAB <enabled>
// in physical screen pixels, <text> being a button's, combo box's or label's text and
// <enabled> 1 or 0 (a disabled control ignores clicks); the items of an open pop-up menu are
// listed the same way as menu/0, menu/1, ... from the top, with the item's text. It is
// rewritten (atomically) whenever that changes, so a script can click controls by id instead
// of searching the screen for colours. Without the variable nothing is made.
class ComponentBoundsReport : private juce::Timer
{
public:
    // The report the environment asks for, or null.
    static std::unique_ptr<ComponentBoundsReport> fromEnvironment();

    explicit ComponentBoundsReport (const juce::File& file);
    ~ComponentBoundsReport() override;

    // The current lines (message thread).
    juce::String describe() const;

private:
    void timerCallback() override;

    juce::File file;
    juce::String written;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentBoundsReport)
};
