// The event datagrams a subscribed loudspeaker sends: meters, temperatures and events.

#include "core/jsonutil.h"
#include "core/loudspeaker.h"

#include <cstdio>

namespace
{
    // A number, or a text that holds one; anything else counts as 0.
    double numberOf (const juce::var& v)
    {
        // JSON numbers are converted directly; for example, 42 gives 42.0. Text goes to
        // JsonUtil::numberInText, and booleans, arrays, objects and void give 0.
        if (v.isInt() || v.isInt64() || v.isDouble())
            return (double) v;

        if (v.isString())
            return JsonUtil::numberInText (v.toString());

        return 0.0;
    }

    juce::String shortDecimal (float value)
    {
        char text[32];
        // %g gives the shortest form: 91.5f becomes "91.5" and 95.0f becomes "95". The
        // 32-character buffer is enough for any float.
        std::snprintf (text, sizeof (text), "%g", (double) value);
        return text;
    }
}

bool Loudspeaker::parseEventMessage (const juce::String& text)
{
    return guarded (__LINE__, [&]
    {
        juce::var message;
        if (JsonUtil::parse (text, message).failed())
        {
            writeAppLog ("parsing event message failed!", true);
            return false;
        }

        {
            // One exclusive lock covers all meters and events, so readers see each datagram
            // applied as a whole. The broadcast comes only after the lock is released.
            std::unique_lock<std::shared_mutex> lock (dataLock);
            auto* object = message.getDynamicObject();

            auto store = [object, &message] (const char* key, float& field)
            {
                // Only keys present in the datagram are overwritten; a missing key keeps the last
                // value. A message that is not an object stores nothing at all.
                if (object != nullptr && object->hasProperty (key))
                    field = JsonUtil::toFloat (numberOf (message[key]));
            };

            store ("inLevel", meters.inLevel);
            store ("twLevel", meters.twLevel);
            store ("bsLevel", meters.bsLevel);

            if (object != nullptr && object->hasProperty ("cpuT"))
            {
                store ("cpuT", meters.cpuT);
                // The test is strictly above 90: 90.0 raises nothing, while 90.5 adds
                // "Temperature: 90.5%". The warning repeats with every datagram that stays above
                // 90.
                if (meters.cpuT > 90.0f)
                    addErrorLocked (Severity::warning, "Temperature: " + shortDecimal (meters.cpuT) + "%");
            }

            if (object != nullptr && object->hasProperty ("cpuLoad"))
            {
                store ("cpuLoad", meters.cpuLoad);
                if (meters.cpuLoad > 90.0f)
                    addErrorLocked (Severity::warning, "Cpu load: " + shortDecimal (meters.cpuLoad) + "%");
            }

            store ("psuAmp", meters.psuAmp);
            store ("psuMains", meters.psuMains);
            store ("potLevel", meters.potLevel);
            store ("micLevel", meters.micLevel);
            store ("nwInKbps", meters.nwInKbps);

            // The mean is recomputed on every datagram, even when it carried neither level, using
            // the stored values.
            meters.meanLevel = (meters.bsLevel + meters.twLevel) * 0.5f;

            auto silenceLevels = [this]
            {
                // mdLevel and lfeLevel are silenced too, although these datagrams never set them.
                meters.inLevel = meters.twLevel = meters.mdLevel = meters.bsLevel = levels::none;
                meters.meanLevel = meters.lfeLevel = levels::none;
            };

            // clipDetected reflects only this datagram, so a datagram without a "clip" event, or
            // without any events, clears it.
            bool clip = false;

            if (auto* events = message["events"].getArray())
            {
                for (auto& element : *events)
                {
                    // Elements are compared as text; a name that is not listed is ignored.
                    const auto event = element.toString();

                    if      (event == "startup")  addEventLocked ("Device started");
                    else if (event == "shutdown") addEventLocked ("Device shutting down");
                    else if (event == "clip")     { addEventLocked ("Clip detected"); clip = true; }
                    else if (event == "prot")     addEventLocked ("Protection detected");
                    else if (event == "profile")  addEventLocked ("profile changed");
                    else if (event == "input")    addEventLocked ("input changed");
                    else if (event == "zone")     addEventLocked ("zone changed");
                    else if (event == "issSleep")
                    {
                        addEventLocked ("iss sleep entered...");
                        power.report ({ PowerState::sleep }); // a state the user asked for stays in front
                        silenceLevels();
                        // Entering sleep or standby sets the full-refresh mark, asking for a
                        // complete re-read of the device.
                        mark (Mark::fullRefresh).set();
                    }
                    else if (event == "standby")
                    {
                        addEventLocked ("standby entered...");
                        power.report ({ PowerState::standby });
                        silenceLevels();
                        mark (Mark::fullRefresh).set();
                    }
                    else if (event == "wakeup")
                    {
                        addEventLocked ("waking up...");
                        mark (Mark::fullRefresh).set();
                    }
                }
            }

            deviceStatus.clipDetected = clip;
        }

        meterBroadcaster->sendChangeMessage();
        return true;
    });
}
