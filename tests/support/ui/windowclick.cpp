#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "support/ui/windowclick.h"

#include "support/testsupport.h"
#include "support/ui/xerrors.h"
#include "ui/platform/xeventqueuewaker.h"

namespace testsupport
{
    ShownWindow::ShownWindow (juce::Component& c) : content (c)
    {
        ignoreXErrors();
        waker = std::make_unique<XEventQueueWaker>();

        // The window's first events are handled before any click.
        isShown = showOnScreen (content) && xEventsSettled();
    }

    ShownWindow::~ShownWindow()
    {
        content.removeFromDesktop();
        waker.reset();
    }

    bool showOnScreen (juce::Component& content)
    {
        content.setTopLeftPosition (100, 100);
        content.addToDesktop (0);
        content.setVisible (true);
        return pumpUntil ([&content] { return content.isShowing() && content.getPeer() != nullptr; }, 20000);
    }

    bool xEventsSettled (int timeoutMilliseconds)
    {
        auto* x = juce::X11Symbols::getInstance();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        if (display == nullptr)
            return false;

        // An event can be on its way between two checks (a paint's completion follows the
        // repaint timer): quiet several times in a row, each after a round trip.
        int quietChecks = 0;
        return pumpUntil ([&]
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            x->xSync (display, False);
            quietChecks = x->xEventsQueued (display, QueuedAfterReading) == 0 ? quietChecks + 1 : 0;
            return quietChecks >= 5;
        }, timeoutMilliseconds);
    }

    bool clickThroughX (juce::Component& target)
    {
        auto* peer = target.getPeer();
        if (peer == nullptr || ! target.isShowing())
            return false;

        auto* x = juce::X11Symbols::getInstance();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        if (display == nullptr)
            return false;

        const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        const auto at = juce::Desktop::getInstance().getDisplays().logicalToPhysical (
            peer->getComponent().getLocalPoint (&target, target.getLocalBounds().getCentre()));

        // Each click a second after the last, so that JUCE does not count them as one
        // multiple click.
        static ::Time clock = 10000;
        clock += 1000;

        juce::XWindowSystemUtilities::ScopedXLock lock;
        for (const int type : { ButtonPress, ButtonRelease })
        {
            XEvent event {};
            event.xbutton.type = type;
            event.xbutton.window = window;
            event.xbutton.root = x->xRootWindow (display, x->xDefaultScreen (display));
            event.xbutton.time = clock + (type == ButtonRelease ? 50 : 0);
            event.xbutton.x = at.x;
            event.xbutton.y = at.y;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.same_screen = True;
            if (x->xSendEvent (display, window, False, NoEventMask, &event) == 0)
                return false;
        }

        // Sent, not read back: JUCE reads them when they arrive on its connection.
        x->xFlush (display);
        return true;
    }

    bool typeInto (juce::TextEditor& editor, const juce::String& text)
    {
        if (! editor.isEnabled() || editor.isReadOnly())
            return false;

        if (! editor.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)))
            return false;

        for (auto c : text)
            if (! editor.keyPressed (juce::KeyPress ((int) c, 0, c)))
                return false;

        return true;
    }

    bool typeIntoSliderBox (juce::Slider& slider, const juce::String& text)
    {
        juce::Label* box = nullptr;
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;

        if (box == nullptr || ! clickThroughX (*box)
            || ! pumpUntil ([box] { return box->getCurrentTextEditor() != nullptr; }, 20000))
            return false;

        // Return is handled as a message: the box then closes its editor and sets the slider.
        auto& editor = *box->getCurrentTextEditor();
        return typeInto (editor, text)
            && editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey))
            && pumpUntil ([box] { return box->getCurrentTextEditor() == nullptr; }, 20000);
    }
}
