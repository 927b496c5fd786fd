#pragma once

// Helpers of the user-interface tests: the registry with simulated devices placed in their
// zones (support/registrytestsupport.h), a device that goes away, and mouse clicks delivered to
// a component as the tree's rows receive them.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/registrytestsupport.h"
#include "support/simulator.h"

namespace uitest
{
    using testsupport::Registry;
    using testsupport::settled;

    // The device at ip goes away: it refuses every connection from now on, and the loudspeaker,
    // setting up its event subscription again, gives up on it and goes offline.
    inline ::testing::AssertionResult goAway (testsupport::Simulator& sim, const juce::String& ip, Loudspeaker& device)
    {
        if (! sim.setFault (ip, "refuse").isObject())
            return ::testing::AssertionFailure() << "the simulator took no refuse fault for " << ip;

        device.timerCallback (Loudspeaker::eventsSetupTimer);
        if (! testsupport::pumpUntil ([&device] { return device.getStatus().connectionStatus == ConnectionStatus::offline; }, 20000))
            return ::testing::AssertionFailure() << ip << " did not go offline";

        return ::testing::AssertionSuccess();
    }

    // A mouse-down as JUCE delivers it to the component.
    inline juce::MouseEvent mouseEvent (juce::Component& target, juce::ModifierKeys mods)
    {
        const juce::Point<float> centre (target.getWidth() / 2.0f, target.getHeight() / 2.0f);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &target, &target, juce::Time::getCurrentTime(), centre,
                                 juce::Time::getCurrentTime(), 1, false);
    }

    inline juce::ModifierKeys leftClick()     { return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier); }
    inline juce::ModifierKeys ctrlLeftClick() { return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier); }
}
