#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the application's windows: JUCE's fourth look with its colour scheme named in
// the palette. DefaultLook makes it JUCE's default look, so dialogs, call-outs, message boxes
// and the separate windows draw with it as the main window does.
class CorvaliLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CorvaliLookAndFeel();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaliLookAndFeel)
};

// The look as JUCE's default look for this object's life: every window draws with it unless it
// was given another. Made before the first window and gone after the last. Message thread.
class DefaultLook
{
public:
    DefaultLook();
    ~DefaultLook();

private:
    CorvaliLookAndFeel look;

    JUCE_DECLARE_NON_COPYABLE (DefaultLook)
};
