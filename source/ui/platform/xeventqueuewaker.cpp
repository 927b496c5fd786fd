// The X11 declarations of JUCE (window system, symbol table) come with this switch only.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ui/platform/xeventqueuewaker.h"

#if JUCE_LINUX || JUCE_BSD
namespace
{
    ::Display* xDisplay()
    {
        if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating())
            return system->getDisplay();
        return nullptr;
    }

    // A window of this application that the wake-up message can go to.
    ::Window anyOwnWindow()
    {
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                if (auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle())
                    return handle;
        return 0;
    }
}
#endif

XEventQueueWaker::XEventQueueWaker()
{
   #if JUCE_LINUX || JUCE_BSD
    startTimer (20);
   #endif
}

XEventQueueWaker::~XEventQueueWaker()
{
    stopTimer();
}

bool XEventQueueWaker::eventsWaiting()
{
   #if JUCE_LINUX || JUCE_BSD
    if (auto* display = xDisplay())
    {
        // Xlib's queue alone misses events that the XCB connection below it has read off the
        // socket; reading without blocking brings those (and any on the socket) into it.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAfterReading) > 0;
    }
   #endif
    return false;
}

void XEventQueueWaker::timerCallback()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* display = xDisplay();
    if (display == nullptr || ! eventsWaiting())
        return;

    const auto window = anyOwnWindow();
    if (window == 0)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    // A message type of our own: JUCE's windows ignore client messages they do not know.
    static const auto wakeAtom = x->xInternAtom (display, "CORVALI_WAKE", False);

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wakeAtom;
    event.xclient.format = 32;
    x->xSendEvent (display, window, False, NoEventMask, &event);
    x->xFlush (display);
   #endif
}
