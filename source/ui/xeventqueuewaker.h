#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps window events from waiting in Xlib's queue. JUCE reads X events only when the X
// connection's socket becomes readable; an Xlib call made elsewhere on the message thread
// (a repaint, a pointer query) can read pending events into Xlib's own queue, and then no
// socket activity tells JUCE about them: a click stays unhandled until the next X event
// arrives, such as a mouse move. On a loaded machine that happens to clicks made without a
// following move (touch screens, remote desktops, scripted input).
//
// While the window system is X11, a short message-thread timer looks at Xlib's queue and,
// when events wait there, sends the application's own window a client message it ignores;
// its arrival makes the socket readable and JUCE handles every waiting event.
class XEventQueueWaker : private juce::Timer
{
public:
    XEventQueueWaker();
    ~XEventQueueWaker() override;

    // Whether events wait in Xlib's queue (message thread; false without X11).
    static bool eventsWaiting();

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XEventQueueWaker)
};
