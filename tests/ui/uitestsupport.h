#pragma once

// Helpers of the user-interface tests: a registry with simulated devices placed in their
// zones, and mouse clicks delivered to a component as the tree's rows receive them.

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "support/loudspeakertestsupport.h"
#include "support/testsupport.h"

namespace uitest
{
    using testsupport::settled;

    // The registry as the application has it (the global pointer), for the life of this object.
    struct Registry
    {
        DeviceManager manager;

        Registry()  { deviceManager = &manager; }
        ~Registry() { deviceManager = nullptr; }

        // Discovery's entries, one query's worth of ticks, and the devices placed in their zones.
        // True when every device came online.
        bool discover (const juce::StringArray& ips, const juce::StringArray& names)
        {
            manager.queryDevices();
            manager.stopTimer();

            for (int n = 0; n < ips.size(); ++n)
                manager.addDiscoveredDevice (ips[n], "02:00:00:00:00:" + juce::String::toHexString (n + 16).toUpperCase(),
                                             9000, names[n] + "._corvali._tcp.local");

            manager.timerCallback(); // scanning: the loudspeakers are made and initialised
            manager.stopTimer();

            const bool online = testsupport::pumpUntil ([this, &ips]
            {
                const auto devices = manager.getDevices();
                if ((int) devices.size() < ips.size())
                    return false;
                for (auto& d : devices)
                    if (! settled (*d))
                        return false;
                return true;
            }, 20000);

            manager.timerCallback(); // connecting: placed in their zones, state "found"
            manager.stopTimer();

            for (auto& d : manager.getDevices())
                if (d->getStatus().connectionStatus != ConnectionStatus::online)
                    return false;

            return online;
        }

        // Every device has sent what it was told to: the messages that could mark something
        // delivered, then whatever was marked sent (testsupport::sendWhatIsMarked).
        bool sent()
        {
            return testsupport::flushMessages() && testsupport::sendWhatIsMarked (manager.getDevices());
        }
    };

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
