#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A workaround for JUCE 7.0.5 under X11 (juce_linux_XWindowSystem.cpp): JUCE reads X events
// only from a callback its message loop runs when the X connection's socket becomes readable.
// An Xlib call made elsewhere on the message thread (a repaint, a pointer query) can read
// pending events off that socket into Xlib's own queue, or leave them in the queue of the XCB
// connection below it, which read them off the socket; no socket activity then tells JUCE
// about them, and a click stays unhandled until the next X event arrives, such as
// a mouse move. On a loaded machine that happens to clicks made without a following move
// (touch screens, remote desktops, scripted input).
//
// While the window system is X11, a 20 ms message-thread timer looks at both queues (reading
// the socket without blocking) and, when events wait there, sends the application's own
// window a client message it ignores; its arrival makes the socket readable and JUCE handles
// every waiting event. Idle, the timer costs about one percent of a core (measured in the
// README). Drop it once JUCE drains both queues itself.
class XEventQueueWaker : private juce::Timer
{
public:
    XEventQueueWaker();
    ~XEventQueueWaker() override;

    // Whether events wait in Xlib's or XCB's queue, or on the socket; those found there are
    // moved into Xlib's queue (message thread; false without X11).
    static bool eventsWaiting();

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XEventQueueWaker)
};
