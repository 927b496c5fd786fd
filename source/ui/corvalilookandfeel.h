#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the application's windows: JUCE's fourth look with its colour scheme named in
// the palette. The main window sets it once and its panels inherit it. Windows that are not
// under the main window (dialogs, call-outs, message boxes, the separate windows) draw with
// JUCE's default look, which this one matches colour for colour.
class CorvaliLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CorvaliLookAndFeel();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaliLookAndFeel)
};
