#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What a text button is for, where the meaning carries its colours: the look draws a button of
// a role in the role's colours, in whichever window it is.
enum class ButtonRole
{
    plain,   // its own colours, or the scheme's
    mute,    // toggles a mute: one colour while sound passes, another while muted
    confirm, // goes ahead: log in, connect
    cancel   // closes without doing anything
};

void setButtonRole (juce::Button& button, ButtonRole role);
ButtonRole buttonRoleOf (const juce::Button& button);

// The look of the application's windows: JUCE's fourth look with its colour scheme named in
// the palette, and the colours of the button roles. DefaultLook makes it JUCE's default look,
// so dialogs, call-outs, message boxes and the separate windows draw with it as the main
// window does.
class CorvaliLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CorvaliLookAndFeel();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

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
