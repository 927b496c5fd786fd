#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A free-standing top-level window that owns the component shown in it and deletes itself
// (and with it the component) when its close button is pressed.
class WindowWrapper : public juce::DocumentWindow
{
public:
    WindowWrapper (juce::Component* content, const juce::String& title, juce::Colour colour);
    ~WindowWrapper() override;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowWrapper)
};

// Opens content (owned by the dialog from here on) in a modal dialog that is launched
// asynchronously and deletes itself when it is closed. Returns the dialog window.
juce::DialogWindow* showComponentInDialog (juce::Component* content, int width, const juce::String& title, int height);

// Opens content (owned by the window) in a non-modal window that fills the main display.
WindowWrapper* showComponentInWindow (juce::Component* content, const juce::String& title, bool useNativeTitleBar);

// Closes the dialog or window that holds the component, if any; the window deletes the
// component with itself.
void closeWindowHolding (juce::Component& component);

// Deletes every dialog and window opened through the two helpers that is still open. Their
// contents refer to zones and devices of the registry, so they must go before it does.
void closeAllHelperWindows();
