// Audio endpoints of the loudspeaker: volume, inputs, delay, sensitivity and the room filters.

#include "core/jsonutil.h"
#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include <cmath>

using namespace loudspeakerinternal;

namespace
{

    bool isSlot (int x) { return x >= 0 && x < 20; }

    // The slot a reply's x names: a whole number from 0 to 19, nothing else (-0.5 is no slot 0).
    std::optional<int> slotNamedBy (const juce::var& x)
    {
        if (x.isInt() || x.isInt64())
        {
            const auto n = (juce::int64) x;
            return n >= 0 && n < 20 ? std::optional<int> ((int) n) : std::nullopt;
        }

        if (x.isDouble())
        {
            const auto d = (double) x;
            return d >= 0.0 && d < 20.0 && d == std::floor (d) ? std::optional<int> ((int) d) : std::nullopt;
        }

        // A number written as text, as some firmware does.
        if (x.isString())
        {
            const auto text = x.toString();
            if (text.isNotEmpty() && text.length() <= 2 && text.containsOnly ("0123456789"))
                return slotNamedBy (text.getIntValue());
        }

        return std::nullopt;
    }

    juce::var textArray (const juce::StringArray& texts)
    {
        juce::Array<juce::var> array;
        for (auto& t : texts)
            array.add (t);
        return array;
    }
}

//==================================================================================================
bool Loudspeaker::writeVolume (float newLevel, bool newMute, std::optional<juce::uint64> volumeToken)
{
    const auto token = tokenOrCurrent (volumeToken, volume.mark);

    auto* body = new juce::DynamicObject();
    body->setProperty ("level", (double) newLevel);
    body->setProperty ("mute", newMute);

    return writeJson ({ "audio/volume" }, body, [&]
    {
        ExclusiveLock lock (dataLock);
        const auto before = volume.shown();
        volume.accepted ({ newLevel, newMute }, token);
        const auto after = volume.shown();

        // Any comparison with NaN counts as a difference.
        if (! (before.level == after.level) || before.mute != after.mute)
            stateBroadcaster->sendChangeMessage();
    },
    [&]
    {
        ExclusiveLock lock (dataLock);
        volume.refused (token);
        reportRefusedLocked ("Volume");
    });
}

bool Loudspeaker::readVolume()
{
    return readJson ({ "audio/volume", "Reading volume failed..." }, [&] (const juce::var& reply)
    {
        const bool newMute = reply["mute"];
        const auto& levelValue = reply["level"];
        auto newLevel = JsonUtil::toFloat (JsonUtil::toDouble (levelValue));
        newLevel = std::round (newLevel * 10.0f) / 10.0f;

        // A reply without a number for the level still stores the placeholder, but the level
        // stays unknown: no mute may send it to the device as its own.
        const bool levelRead = (levelValue.isInt() || levelValue.isInt64() || levelValue.isDouble())
                                && std::isfinite (newLevel);

        using F = VolumeSetting;
        const auto muteField = F::field<&VolumeRecord::mute>();
        const auto levelField = F::field<&VolumeRecord::level>();

        ExclusiveLock lock (dataLock);
        const bool waited = volume.waiting();
        volume.report ({ newLevel, newMute }, F::allFields, muteField | (levelRead ? levelField : 0u));

        // A mute that waited for this level goes now: announce what the row will show.
        if (waited && volume.pending() && ! volume.waiting())
            stateBroadcaster->sendChangeMessage();

        return true;
    });
}

//==================================================================================================
bool Loudspeaker::setInputs (const juce::String& mode, bool flag)
{
    ExclusiveLock lock (dataLock);
    InputsRecord chosen;
    chosen.mode = mode;
    chosen.flags.fill (flag);
    inputs.choose (chosen, InputsSetting::allFields);
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::usesAnalogInputs (const juce::String& mode)
{
    return mode == "ANALOG" || mode == "AUTO" || mode == "MIX";
}

bool Loudspeaker::usesDigitalInputs (const juce::String& mode)
{
    return mode == "DIGITAL" || mode == "AUTO" || mode == "MIX" || mode == "AOIP";
}

bool Loudspeaker::writeInputs (const juce::String& mode, const std::array<bool, 8>& flags,
                               std::optional<juce::uint64> inputsToken)
{
    const auto token = tokenOrCurrent (inputsToken, inputs.mark);

    juce::StringArray inputNames;

    if (usesAnalogInputs (mode))
        inputNames.add ("SUM");

    if (usesDigitalInputs (mode))
    {
        if (flags[0]) inputNames.add ("D1A");
        if (flags[1]) inputNames.add ("D1B");
    }

    if (mode == "NO_INPUT")
        inputNames.add ("SUM");

    auto* main = new juce::DynamicObject();
    main->setProperty ("mode", mode);
    main->setProperty ("input", textArray (inputNames));

    auto* lfe = new juce::DynamicObject();
    lfe->setProperty ("mode", "ANALOG");
    lfe->setProperty ("input", textArray ({ "LFE" }));

    auto* body = new juce::DynamicObject();
    body->setProperty ("main", juce::var (main));
    body->setProperty ("lfe", juce::var (lfe));

    const bool sent = writeJson ({ "audio/inputs", "Setting inputs failed!" }, body, [&]
    {
        // The device takes the first flag for all of them.
        InputsRecord taken;
        taken.mode = mode;
        taken.flags.fill (flags[0]);

        ExclusiveLock lock (dataLock);
        inputs.accepted (taken, token);
    },
    [&]
    {
        ExclusiveLock lock (dataLock);
        inputs.refused (token);
        reportRefusedLocked ("Inputs");
    });

    // Either way the view shows the inputs again: the stored ones, or the ones now in effect.
    stateBroadcaster->sendChangeMessage();
    return sent;
}

bool Loudspeaker::readInputs()
{
    return readText ({ "audio/inputs", "Reading inputs failed..." }, [&] (const juce::String& text)
    {
        juce::var reply;
        if (! parseReply (text, reply))
            return true; // an unparsable reply is taken as "nothing to report"

        const auto main = reply["main"];
        InputsRecord reported;
        reported.mode = main["mode"].toString();
        const auto input = main["input"];
        auto fields = InputsSetting::field<&InputsRecord::mode>();

        // Without a list of inputs the flags stay as the device last reported them.
        if (auto* elements = input.getArray(); elements != nullptr && ! elements->isEmpty())
        {
            for (auto& element : *elements)
            {
                const auto name = element.toString();
                if (name == "D1A") reported.flags[0] = true;
                if (name == "D1B") reported.flags[1] = true;
            }

            fields |= InputsSetting::field<&InputsRecord::flags>();
        }

        ExclusiveLock lock (dataLock);
        inputs.report (reported, fields, fields);
        return true;
    });
}

//==================================================================================================
bool Loudspeaker::writeDelay (float newDelay, std::optional<juce::uint64> delayToken)
{
    const auto token = tokenOrCurrent (delayToken, delay.mark);

    // The device counts the delay in samples at 48 kHz.
    const float samples = newDelay * 48.0f;

    auto* body = new juce::DynamicObject();
    body->setProperty ("node", (double) samples);
    body->setProperty ("syst", 0);
    body->setProperty ("axis", 0);

    return writeJson ({ "audio/delay", "Setting delay failed!" }, body, [&]
    {
        ExclusiveLock lock (dataLock);
        delay.accepted ({ newDelay }, token);
        stateBroadcaster->sendChangeMessage();
    },
    [&]
    {
        ExclusiveLock lock (dataLock);
        delay.refused (token);
        reportRefusedLocked ("Delay");
    });
}

bool Loudspeaker::readDelay()
{
    return readJson ({ "audio/delay", "Reading delay failed..." }, [&] (const juce::var& reply)
    {
        const auto newDelay = JsonUtil::toFloat (JsonUtil::toDouble (reply["node"])) / 48.0f;

        ExclusiveLock lock (dataLock);
        delay.report ({ newDelay });
        return true;
    });
}

//==================================================================================================
bool Loudspeaker::writeSensitivity (float newSensitivity, std::optional<juce::uint64> sensitivityToken)
{
    const auto token = tokenOrCurrent (sensitivityToken, sensitivity.mark);

    auto* body = new juce::DynamicObject();
    body->setProperty ("node", (double) newSensitivity);

    return writeJson ({ "audio/sensitivity", "Setting sensitivity failed!" }, body, [&]
    {
        ExclusiveLock lock (dataLock);
        sensitivity.accepted ({ newSensitivity }, token);
    },
    [&]
    {
        ExclusiveLock lock (dataLock);
        sensitivity.refused (token);
        reportRefusedLocked ("Sensitivity");
    });
}

bool Loudspeaker::readSensitivity()
{
    return readJson ({ "audio/sensitivity", "Reading sensitivity failed..." }, [&] (const juce::var& reply)
    {
        const auto newSensitivity = JsonUtil::toFloat (JsonUtil::toDouble (reply["node"]));

        ExclusiveLock lock (dataLock);
        sensitivity.report ({ newSensitivity });
        return true;
    });
}

//==================================================================================================
bool Loudspeaker::setRoomFilter (const Filter& record, unsigned fields)
{
    if (! isSlot (record.x))
        return false;

    const auto slot = record.x;
    fields &= allFilterFields;

    ExclusiveLock lock (dataLock);
    auto& setting = filters[(size_t) slot];

    // Coefficients given with an earlier whole record no longer fit a changed setting.
    if ((fields & filterCoefficients) == 0)
        setting.release (filterCoefficients);

    setting.choose (record, fields);
    askWaitingReadsLocked();
    return true;
}

bool Loudspeaker::writeRoomFilter (const Filter& record, std::optional<juce::uint64> slotToken)
{
    // Only a slot can be addressed; such a record can come only from a device reply.
    if (! isSlot (record.x))
        return false;

    const auto slot = record.x;
    const auto token = tokenOrCurrent (slotToken, filters.markOf ((size_t) slot));

    auto* element = new juce::DynamicObject();
    element->setProperty ("x", record.x);
    element->setProperty ("owner", record.owner);
    element->setProperty ("type", record.type);
    element->setProperty ("fc", record.fc);
    element->setProperty ("g", record.g);
    element->setProperty ("q", record.q);
    // The device takes the denominator with its sign flipped and a0 left out.
    element->setProperty ("c", juce::Array<juce::var> { record.b0, record.b1, record.b2, -record.a1, -record.a2 });

    auto* body = new juce::DynamicObject();
    body->setProperty ("sr", Filter::sampleRate);
    body->setProperty ("name", "roomUser");
    body->setProperty ("sos", juce::Array<juce::var> { juce::var (element) });

    return writeJson ({ "audio/filters/roomUser" }, body, [&]
    {
        auto taken = record;
        taken.changed = false;

        // What the device took is now its record of the slot; an edit made meanwhile stays over it.
        ExclusiveLock lock (dataLock);
        filters[(size_t) slot].accepted (taken, token);
        filters.reported[(size_t) slot] = true;
    },
    [&]
    {
        ExclusiveLock lock (dataLock);
        filters[(size_t) slot].refused (token);
        reportRefusedLocked ("Room filter " + juce::String (slot));
    });
}

bool Loudspeaker::readRoomFilters()
{
    // A reply without a list of filters reports that itself.
    return readJson ({ "audio/filters/roomUser", "Reading room filters failed...", Severity::warning }, [&] (const juce::var& reply)
    {
        const auto sos = reply["sos"];
        auto* elements = sos.getArray();

        if (elements == nullptr || elements->isEmpty())
        {
            ExclusiveLock lock (dataLock);
            addErrorLocked (Severity::error, "There are no room filters set...");

            if (elements == nullptr)
                return false;

            // An empty list is the device's report that it holds no filters: every slot is off,
            // and an edit waiting for this read goes over a new record.
            reportFiltersLocked ({});
            return true;
        }

        // The reply's order is a detail of the wire: each element goes to the slot its x names.
        // Within one reply the element at its own position wins, else the later one.
        std::array<std::optional<Filter>, filterSlots> bySlot;
        std::array<bool, filterSlots> atOwnPosition {};

        for (int i = 0; i < elements->size(); ++i)
        {
            const auto& element = elements->getReference (i);

            // An x that names no slot would later address memory outside the slots.
            const auto named = slotNamedBy (element["x"]);
            if (! named.has_value())
                continue;

            Filter record;
            record.x = *named;
            record.fc = JsonUtil::toDouble (element["fc"]);
            record.q = JsonUtil::toDouble (element["q"]);
            record.g = JsonUtil::toDouble (element["g"]);
            record.type = element["type"].toString();
            record.owner = element["owner"].toString();

            const auto slot = (size_t) record.x;

            if (atOwnPosition[slot])
                continue;

            bySlot[slot] = record;
            atOwnPosition[slot] = i == record.x;
        }

        ExclusiveLock lock (dataLock);
        reportFiltersLocked (bySlot);
        return true;
    });
}

void Loudspeaker::reportFiltersLocked (const std::array<std::optional<Filter>, filterSlots>& bySlot)
{
    for (int slot = 0; slot < filterSlots; ++slot)
    {
        // A slot the reply does not list holds no record: a new one, which adds nothing.
        Filter reported;
        reported.x = slot;

        if (bySlot[(size_t) slot].has_value())
            reported = *bySlot[(size_t) slot];

        filters[(size_t) slot].reportWhole (reported);
        filters.reported[(size_t) slot] = bySlot[(size_t) slot].has_value();
    }

    filters.everRead = true;
}
