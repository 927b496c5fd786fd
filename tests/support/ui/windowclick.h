#pragma once

// Clicks as a user makes them: a component shown in a window of its own on the (virtual)
// screen, and a mouse button pressed and released over one of its controls, delivered by the
// X server to that window and from there through JUCE's own mouse handling.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class XEventQueueWaker;

namespace testsupport
{
    // Shows content in a top-level window for the helper's lifetime (content stays owned by
    // the caller), and keeps X events from waiting in Xlib's queue as the application's main
    // window does.
    class ShownWindow
    {
    public:
        explicit ShownWindow (juce::Component& content);
        ~ShownWindow();

        ShownWindow (const ShownWindow&) = delete;
        ShownWindow& operator= (const ShownWindow&) = delete;

        // The window is on the screen and has settled.
        bool shown() const { return isShown; }

    private:
        juce::Component& content;
        std::unique_ptr<XEventQueueWaker> waker;
        bool isShown = false;
    };

    // A left click at the middle of target, sent to the X window that shows it; the caller
    // waits for its effect. False when target is not on a shown window.
    bool clickThroughX (juce::Component& target);

    // Replaces what an editor holds by typing: select all, then one key per character, as JUCE
    // hands keys to the component that has the focus. Not through the X server: its keyboard
    // focus is one for the display, which the window tests share while they run side by side.
    // False when the editor did not take a key (read only, disabled).
    bool typeInto (juce::TextEditor& editor, const juce::String& text);
}
