// Window events that Xlib has already read into its own queue are handled, not left waiting
// for the next X event.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "support/ui/xerrors.h"
#include "ui/platform/xeventqueuewaker.h"

using testsupport::ignoreXErrors;
using testsupport::pumpUntil;

namespace
{
    struct Pad : juce::Component
    {
        int presses = 0;
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
    };

    // A left-button press and release at the middle of `pad`, sent to its window through the
    // application's own X connection, then read into Xlib's queue by a round trip, as a
    // repaint or pointer query on the message thread does: the socket holds nothing more.
    void queueClickWithoutWakingTheSocket (juce::Component& pad)
    {
        auto* x = juce::X11Symbols::getInstance();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        auto* peer = pad.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        const auto centre = juce::Desktop::getInstance().getDisplays().logicalToPhysical (
            peer->getComponent().getLocalPoint (&pad, pad.getLocalBounds().getCentre()));

        juce::XWindowSystemUtilities::ScopedXLock lock;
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
    }
}

TEST (XEventQueueWaker, AClickReadIntoXlibsQueueIsHandled)
{
    ignoreXErrors();

    juce::DocumentWindow frame ("waker", juce::Colours::black, 0);
    frame.setUsingNativeTitleBar (true);
    Pad pad;
    pad.setSize (200, 120);
    frame.setContentNonOwned (&pad, true);
    frame.setTopLeftPosition (100, 100);
    frame.setVisible (true);
    // The window's first events (map, expose, paint) settle.
    pumpUntil ([] { return false; }, 500);

    XEventQueueWaker waker;
    queueClickWithoutWakingTheSocket (pad);
    EXPECT_TRUE (XEventQueueWaker::eventsWaiting());

    EXPECT_TRUE (pumpUntil ([&] { return pad.presses == 1; }, 2000)) << "presses: " << pad.presses;
    EXPECT_FALSE (XEventQueueWaker::eventsWaiting());

    frame.clearContentComponent();
}
