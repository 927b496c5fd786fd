#pragma once

// A registry as the application has it, with simulated devices placed in their zones: for the
// tests of services and windows that work on the registry's devices and zones.

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "support/loudspeakertestsupport.h"
#include "support/testsupport.h"

namespace testsupport
{
    // The registry as the application has it: published through the global pointer for the life
    // of this object.
    struct Registry
    {
        Published<DeviceManager> published { deviceManager };
        DeviceManager& manager = *published;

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

            const bool online = pumpUntil ([this, &ips]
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
        // delivered, then whatever was marked sent (sendWhatIsMarked).
        bool sent()
        {
            return flushMessages() && sendWhatIsMarked (manager.getDevices());
        }
    };
}
