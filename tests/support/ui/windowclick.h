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

    // Puts content in a top-level window of its own at (100, 100) and waits until it shows with
    // a peer. False when it did not in time.
    bool showOnScreen (juce::Component& content);

    // Waits until the X server has nothing more for this process: after a round trip, no event
    // on the socket or in either queue, on several checks in a row while the message loop runs.
    // A window's first events (map, configure, expose, a paint's completion) are then handled
    // before the test sends its own. The checks move what they find into Xlib's queue: an
    // XEventQueueWaker must be alive for JUCE to take it from there. False when events kept
    // coming.
    bool xEventsSettled (int timeoutMilliseconds = 20000);

    // A left click at the middle of target, sent to the X window that shows it; the caller
    // waits for its effect. False when target is not on a shown window.
    bool clickThroughX (juce::Component& target);

    // Replaces what an editor holds by typing: select all, then one key per character, as JUCE
    // hands keys to the component that has the focus. Not through the X server: its keyboard
    // focus is one for the display, which the window tests share while they run side by side.
    // False when the editor did not take a key (read only, disabled).
    bool typeInto (juce::TextEditor& editor, const juce::String& text);

    // A value typed into a slider's text box: a click on the box through X opens its editor,
    // the text is typed as typeInto does, and Return hands it to the slider once its message
    // is handled: the slider's listeners have heard of it when this returns. False when the
    // box did not open, did not take the text or did not close.
    bool typeIntoSliderBox (juce::Slider& slider, const juce::String& text);
}
