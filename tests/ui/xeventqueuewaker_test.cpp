// Window events that wait in Xlib's queue, or in the queue of the XCB connection below it, are
// handled, not left waiting for the next X event.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "support/ui/windowclick.h"
#include "support/ui/xerrors.h"
#include "ui/platform/xeventqueuewaker.h"

#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <xcb/xcb.h>

using testsupport::ignoreXErrors;
using testsupport::pumpUntil;

namespace
{
    struct Pad : juce::Component
    {
        int presses = 0, paints = 0;
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); ++paints; }
    };

    // Where the click's events wait once they are off the socket.
    enum class ReadInto { xlibsQueue, xcbsQueue };

    // The XCB connection under Xlib, loaded at run time as JUCE loads Xlib.
    struct Xcb
    {
        xcb_connection_t* (*connectionOf) (::Display*) = nullptr;
        xcb_void_cookie_t (*sendEvent) (xcb_connection_t*, uint8_t, xcb_window_t, uint32_t, const char*) = nullptr;
        int (*flush) (xcb_connection_t*) = nullptr;
        xcb_generic_event_t* (*pollForEvent) (xcb_connection_t*) = nullptr;

        static const Xcb& get()
        {
            static const Xcb xcb = []
            {
                Xcb x;
                // Kept for the process, as JUCE keeps Xlib.
                auto* xlibXcb = dlopen ("libX11-xcb.so.1", RTLD_NOW);
                auto* library = dlopen ("libxcb.so.1", RTLD_NOW);
                if (xlibXcb != nullptr && library != nullptr)
                {
                    x.connectionOf = (decltype (x.connectionOf)) dlsym (xlibXcb, "XGetXCBConnection");
                    x.sendEvent = (decltype (x.sendEvent)) dlsym (library, "xcb_send_event");
                    x.flush = (decltype (x.flush)) dlsym (library, "xcb_flush");
                    x.pollForEvent = (decltype (x.pollForEvent)) dlsym (library, "xcb_poll_for_event");
                }
                return x;
            }();
            return xcb;
        }

        bool loaded() const { return connectionOf != nullptr && sendEvent != nullptr && flush != nullptr && pollForEvent != nullptr; }
    };

    // A left-button press and release at the middle of `pad`, sent to its window through the
    // application's own X connection and read off the socket as a repaint or pointer query on
    // the message thread does, so that the socket holds nothing more. Through Xlib (a round
    // trip), they wait in Xlib's queue. Through the XCB connection below it, which reads them
    // behind an event it hands out, they wait in XCB's queue, of which Xlib knows nothing.
    void queueClickWithoutWakingTheSocket (juce::Component& pad, ReadInto queue)
    {
        auto* x = juce::X11Symbols::getInstance();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        auto* peer = pad.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        const auto centre = juce::Desktop::getInstance().getDisplays().logicalToPhysical (
            peer->getComponent().getLocalPoint (&pad, pad.getLocalBounds().getCentre()));

        juce::XWindowSystemUtilities::ScopedXLock lock;

        if (queue == ReadInto::xlibsQueue)
        {
            for (const int type : { ButtonPress, ButtonRelease })
            {
                XEvent event {};
                event.xbutton.type = type;
                event.xbutton.window = window;
                event.xbutton.x = centre.x;
                event.xbutton.y = centre.y;
                event.xbutton.button = Button1;
                event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
                event.xbutton.same_screen = True;
                x->xSendEvent (display, window, False, NoEventMask, &event);
            }
            x->xSync (display, False);
            return;
        }

        const auto& xcb = Xcb::get();
        ASSERT_TRUE (xcb.loaded()) << "no libX11-xcb.so.1 or libxcb.so.1";
        auto* connection = xcb.connectionOf (display);

        // First an event that no window of JUCE's takes, for XCB to hand out; then the click.
        xcb_client_message_event_t ignored {};
        ignored.response_type = XCB_CLIENT_MESSAGE;
        ignored.format = 32;
        ignored.window = (xcb_window_t) window;
        xcb.sendEvent (connection, 0, (xcb_window_t) window, XCB_EVENT_MASK_NO_EVENT, (const char*) &ignored);

        for (const auto type : { XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE })
        {
            xcb_button_press_event_t event {};
            event.response_type = (uint8_t) type;
            event.detail = XCB_BUTTON_INDEX_1;
            event.event = (xcb_window_t) window;
            event.event_x = (int16_t) centre.x;
            event.event_y = (int16_t) centre.y;
            event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            event.same_screen = 1;
            xcb.sendEvent (connection, 0, (xcb_window_t) window, XCB_EVENT_MASK_NO_EVENT, (const char*) &event);
        }
        xcb.flush (connection);

        // All three on the socket (sent together, they come together), then read by XCB,
        // which hands out the first.
        pollfd socket { x->xConnectionNumber (display), POLLIN, 0 };
        ASSERT_EQ (poll (&socket, 1, 20000), 1) << "the events did not arrive";

        auto* first = xcb.pollForEvent (connection);
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (first->response_type & 0x7f, XCB_CLIENT_MESSAGE);
        std::free (first);

        EXPECT_EQ (poll (&socket, 1, 0), 0) << "the socket is still readable";
        EXPECT_EQ (x->xEventsQueued (display, QueuedAlready), 0) << "the click is in Xlib's queue";
    }
}

TEST (XEventQueueWaker, AClickReadIntoEitherQueueIsHandled)
{
    ignoreXErrors();
    XEventQueueWaker waker;

    // A window that does nothing by itself: no other X traffic wakes the socket meanwhile.
    Pad pad;
    pad.setSize (200, 120);
    ASSERT_TRUE (testsupport::showOnScreen (pad));
    // The window's first events (map, expose, its paint's completion) handled: the checks
    // below expect nothing else on the socket or in the queues.
    ASSERT_TRUE (pumpUntil ([&] { return pad.paints > 0; }, 20000)) << "the window never painted";
    ASSERT_TRUE (testsupport::xEventsSettled()) << "X events kept coming";

    for (auto queue : { ReadInto::xcbsQueue, ReadInto::xlibsQueue })
    {
        SCOPED_TRACE (queue == ReadInto::xlibsQueue ? "Xlib's queue" : "XCB's queue");
        const auto before = pad.presses;
        queueClickWithoutWakingTheSocket (pad, queue);

        EXPECT_TRUE (pumpUntil ([&] { return pad.presses == before + 1; }, 20000)) << "presses: " << pad.presses - before;
        EXPECT_FALSE (XEventQueueWaker::eventsWaiting());
    }

    pad.removeFromDesktop();
}
