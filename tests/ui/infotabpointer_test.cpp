// The Info tab's Update button under the window system's own pointer: a pointer resting on it
// opens one details call-out, and clicks then reach the button. The pointer and the focus are
// the shared display's, which other window tests take: this program runs alone.

#include <gtest/gtest.h>

#include "core/globals.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "support/ui/xerrors.h"
#include "ui/componentids.h"
#include "ui/deviceinfocomponent.h"
#include "ui/platform/xeventqueuewaker.h"
#include "ui/showupdatedetailscomponent.h"
#include "ui/uitestsupport.h"

using testsupport::control;
using testsupport::deviceAddress;
using testsupport::ignoreXErrors;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    // The user's hand on the mouse over a window of the test. It moves the window system's
    // pointer, whose position JUCE reads back live (a click on a call-out's target, a button
    // under the pointer), lets the window have what the server reported, and passes the move on
    // at the window's peer as well, for when another program's window lies on top there. Its
    // presses enter JUCE at the peer too, where the window system's do, so JUCE itself works out
    // enters and exits, the blocking by a modal call-out, and the click that only closes one.
    // Each event is handled, and what it posted delivered, before the call returns.
    class Hand
    {
    public:
        explicit Hand (juce::Component& w) : window (w) {}

        void moveTo (juce::Point<int> screen)
        {
            at = screen;
            juce::Desktop::setMousePosition (screen);
            // A round trip: the server has moved the pointer, and what it told the window
            // waits in Xlib's queue, which the waker has JUCE handle.
            ASSERT_EQ (juce::Desktop::getMousePosition(), screen);
            ASSERT_TRUE (pumpUntil ([] { return ! XEventQueueWaker::eventsWaiting(); }, 2000));
            send (juce::ModifierKeys());
            testsupport::flushMessages();
        }

        // A left-button press and release where the hand rests, one right after the other.
        void click()
        {
            send (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
            send (juce::ModifierKeys());
            testsupport::flushMessages();
        }

    private:
        void send (juce::ModifierKeys mods)
        {
            auto* peer = window.getPeer();
            ASSERT_NE (peer, nullptr);
            juce::ModifierKeys::currentModifiers = mods; // as the window system's handler keeps them
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (at.toFloat()), mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        }

        XEventQueueWaker waker; // as the application's window has
        juce::Component& window;
        juce::Point<int> at;
    };

    std::vector<juce::CallOutBox*> openCallOuts()
    {
        std::vector<juce::CallOutBox*> boxes;
        auto& desktop = juce::Desktop::getInstance();
        for (int n = 0; n < desktop.getNumComponents(); ++n)
            if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (n)))
                boxes.push_back (box);
        return boxes;
    }
}

TEST (InfoTabPointer, ARestingPointerOpensOneCallOutAndClicksThenReachTheButton)
{
    ignoreXErrors();

    // The tab in a window of its own in the top-left corner of the screen.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    DeviceTreeView::Selection selection;
    DeviceInfoComponent tab (selection);
    tab.setBounds (area.getX(), area.getY(), 700, 520);
    tab.addToDesktop (0);
    tab.setVisible (true);
    testsupport::pumpMessages (300); // the window's first events settle

    testsupport::Simulator sim ({ "ip=" + deviceAddress (60) });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // Without its timers: only the test's ticks send what the clicks mark.
    auto device = std::shared_ptr<Loudspeaker> (testsupport::quietOnlineLoudspeaker (deviceAddress (60), "02:00:7f:3c:00:60"));
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() })); // its first refresh: an active device
    ASSERT_EQ (device->getStatus().powerState, PowerState::active);
    auto& update = control<juce::TextButton> (tab, ids::info::update);
    const auto onUpdate = update.getScreenBounds().getCentre();
    const auto elsewhereOnUpdate = onUpdate.translated (30, 0);
    const auto offUpdate = tab.getScreenBounds().getBottomLeft() + juce::Point<int> (20, -20); // below the buttons
    const auto fakeMove = [] { juce::Desktop::getInstance().getMainMouseSource().triggerFakeMove(); testsupport::flushMessages(); };
    Hand hand (tab);

    // No device shown: nothing, though Update is enabled.
    hand.moveTo (offUpdate);
    hand.moveTo (onUpdate);
    hand.moveTo (elsewhereOnUpdate);
    EXPECT_TRUE (openCallOuts().empty());

    ASSERT_TRUE (device->setAvailableUpdate ("3.0.1", "/nonexistent/bundle", "New things.\nMore."));
    selection.addToSelection (device);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == device; }, 2000));
    ASSERT_TRUE (update.isEnabled());

    // The pointer comes onto Update: one call-out, with the offered version and its note. Moves
    // while it is open go to the call-out, and JUCE's fake moves open no other.
    hand.moveTo (offUpdate);
    hand.moveTo (onUpdate);
    auto boxes = openCallOuts();
    ASSERT_EQ (boxes.size(), 1u);
    auto* details = dynamic_cast<ShowUpdateDetailsComponent*> (boxes[0]->getChildComponent (0));
    ASSERT_NE (details, nullptr);
    EXPECT_EQ (control<juce::TextEditor> (*details, ids::update::version).getText(), "3.0.1");
    EXPECT_EQ (control<juce::TextEditor> (*details, ids::update::releaseNote).getText(), "New things.\nMore.");
    for (auto point : { elsewhereOnUpdate, offUpdate })
        ASSERT_FALSE (boxes[0]->getScreenBounds().contains (point)) << "the call-out covers " << point.toString() << ": is the screen too small?";
    hand.moveTo (elsewhereOnUpdate);
    fakeMove();
    EXPECT_EQ (openCallOuts().size(), 1u);

    // The user reads, then clicks Update without moving. JUCE gives that click to the open
    // call-out, which closes (it ignores clicks in its first 200 ms); no other opens in its
    // place, though JUCE tells the button the pointer is back.
    testsupport::pumpMessages (300);
    ASSERT_EQ (openCallOuts().size(), 1u);
    hand.click();
    EXPECT_TRUE (pumpUntil ([] { return openCallOuts().empty(); }, 2000));
    testsupport::pumpMessages (300);
    fakeMove();
    EXPECT_TRUE (openCallOuts().empty());
    const auto started = [&] { return device->getEventLogText().contains ("Starting firmware update"); };
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));
    EXPECT_FALSE (started());

    // The next click, the pointer still at rest, reaches the button: the update starts (and,
    // its bundle missing, ends at once, still offered).
    hand.click();
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));
    EXPECT_TRUE (started());
    EXPECT_TRUE (openCallOuts().empty());
    tab.update();
    ASSERT_TRUE (update.isEnabled());

    // A real move over the button opens the call-out again; a click beside the button closes
    // it; leaving and coming back is a new entry, with one call-out.
    hand.moveTo (onUpdate);
    EXPECT_EQ (openCallOuts().size(), 1u);
    hand.moveTo (offUpdate);
    hand.click();
    EXPECT_TRUE (pumpUntil ([] { return openCallOuts().empty(); }, 2000));
    hand.moveTo (onUpdate);
    EXPECT_EQ (openCallOuts().size(), 1u);
    for (auto* box : openCallOuts())
        box->dismiss();
    EXPECT_TRUE (pumpUntil ([] { return openCallOuts().empty(); }, 2000));

    // A disabled Update opens nothing: the device awaits the confirmation of an update.
    ASSERT_TRUE (sim.setState (deviceAddress (60), "device/info", testsupport::object ({ { "confirmFwUpdate", true } })));
    ASSERT_TRUE (device->readDeviceInfo());
    tab.update();
    ASSERT_FALSE (update.isEnabled());
    hand.moveTo (offUpdate);
    hand.moveTo (onUpdate);
    hand.moveTo (elsewhereOnUpdate);
    EXPECT_TRUE (openCallOuts().empty());

    selection.deselectAll();
    testsupport::flushMessages();
}
