// Audio endpoints of the loudspeaker: volume, inputs, delay, sensitivity and the room filters.

#include "core/jsonutil.h"
#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include <cmath>

using namespace loudspeakerinternal;

namespace
{

    constexpr int filterSlots = 20;

    bool isSlot (int x) { return x >= 0 && x < filterSlots; }

    // The flag's token the writer compares against on success: the job's, or its own.
    juce::uint64 tokenOrCurrent (const std::optional<juce::uint64>& given, const DirtyFlag& flag)
    {
        return given.has_value() ? *given : flag.token();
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
    const auto token = tokenOrCurrent (volumeToken, mark (Mark::volumePending));

    auto* body = new juce::DynamicObject();
    body->setProperty ("level", (double) newLevel);
    body->setProperty ("mute", newMute);

    return writeJson ({ "audio/volume" }, body, [&]
    {
        ExclusiveLock lock (dataLock);

        // A volume the user set during the request is newer than the one sent: keep it.
        if (mark (Mark::volumePending).token() != token)
            return;

        levelKnown = true;

        // Any comparison with NaN counts as a difference.
        if (! (level == newLevel) || mute != newMute)
        {
            level = newLevel;
            mute = newMute;
            stateBroadcaster->sendChangeMessage();
        }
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
        // stays unknown: no mute or preset may send it to the device as its own.
        const bool levelRead = (levelValue.isInt() || levelValue.isInt64() || levelValue.isDouble())
                                && std::isfinite (newLevel);

        ExclusiveLock lock (dataLock);
        mergeVolumeLocked ({ VolumeInput::Kind::reply, newMute, newLevel, levelRead });
        return true;
    });
}

bool Loudspeaker::mergeVolumeLocked (const VolumeInput& input)
{
    auto& pending = mark (Mark::volumePending);

    auto markWrite = [&] (bool chosen)
    {
        levelChosen = chosen;
        waitingMute.reset();
        pending.set();
        stateBroadcaster->sendChangeMessage();
        return true;
    };

    // The mute waits for the next read. A write still marked here is a mute-only one, whose
    // level was read before the device may have changed it: the waiting mute replaces it.
    auto waitForRead = [&] (bool newMute)
    {
        waitingMute = WaitingMute { newMute, settings.zoneId };
        pending.clearIfUnchanged (pending.token());
        return false;
    };

    switch (input.kind)
    {
        case VolumeInput::Kind::zoneVolume:
            mute = input.mute;
            level = input.level;
            levelKnown = true;
            return markWrite (true);

        case VolumeInput::Kind::zoneMute:
            // A chosen level not sent yet (the device may be away) goes with the latest mute.
            if (pending.isSet() && levelChosen)
            {
                mute = input.mute;
                return markWrite (true);
            }

            // A device that is not online may not have read its level since it came back.
            if (levelKnown && deviceStatus.connectionStatus == ConnectionStatus::online)
            {
                mute = input.mute;
                return markWrite (false);
            }

            return waitForRead (input.mute);

        case VolumeInput::Kind::initialised:
            levelKnown = false;

            // A chosen level still goes when the device is back; a mute alone waits.
            if (pending.isSet() && ! levelChosen)
                waitForRead (mute);

            return false;

        case VolumeInput::Kind::reply:
            // A write waits: the zone's choice is newer than the reply.
            if (pending.isSet())
                return false;

            mute = input.mute;
            level = input.level;
            levelKnown = input.levelRead;

            if (levelKnown && waitingMute.has_value())
            {
                const auto choice = *waitingMute;
                waitingMute.reset();

                // The zone's latest choice, sent with the level just read, unless the device
                // already has it or has left that zone.
                if (choice.zoneId == settings.zoneId && choice.mute != mute)
                {
                    mute = choice.mute;
                    return markWrite (false);
                }
            }

            return false;
    }

    return false;
}

//==================================================================================================
bool Loudspeaker::setInputs (const juce::String& mode, bool flag)
{
    ExclusiveLock lock (dataLock);
    inputMode = mode;
    inputFlags.fill (flag);
    stateBroadcaster->sendChangeMessage();
    mark (Mark::inputsPending).set();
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
    const auto token = tokenOrCurrent (inputsToken, mark (Mark::inputsPending));

    juce::StringArray inputs;

    if (usesAnalogInputs (mode))
        inputs.add ("SUM");

    if (usesDigitalInputs (mode))
    {
        if (flags[0]) inputs.add ("D1A");
        if (flags[1]) inputs.add ("D1B");
    }

    if (mode == "NO_INPUT")
        inputs.add ("SUM");

    auto* main = new juce::DynamicObject();
    main->setProperty ("mode", mode);
    main->setProperty ("input", textArray (inputs));

    auto* lfe = new juce::DynamicObject();
    lfe->setProperty ("mode", "ANALOG");
    lfe->setProperty ("input", textArray ({ "LFE" }));

    auto* body = new juce::DynamicObject();
    body->setProperty ("main", juce::var (main));
    body->setProperty ("lfe", juce::var (lfe));

    const bool sent = writeJson ({ "audio/inputs", "Setting inputs failed!" }, body, [&]
    {
        ExclusiveLock lock (dataLock);

        if (mark (Mark::inputsPending).token() == token)
        {
            inputMode = mode;
            inputFlags.fill (flags[0]);
        }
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
        const auto mode = main["mode"].toString();
        const auto input = main["input"];

        std::optional<std::array<bool, 8>> newFlags;

        if (auto* elements = input.getArray(); elements != nullptr && ! elements->isEmpty())
        {
            std::array<bool, 8> f {};
            for (auto& element : *elements)
            {
                const auto name = element.toString();
                if (name == "D1A") f[0] = true;
                if (name == "D1B") f[1] = true;
            }
            newFlags = f;
        }

        ExclusiveLock lock (dataLock);
        if (! mark (Mark::inputsPending).isSet())
        {
            inputMode = mode;
            if (newFlags.has_value())
                inputFlags = *newFlags;
        }
        return true;
    });
}

//==================================================================================================
bool Loudspeaker::writeDelay (float newDelay, std::optional<juce::uint64> delayToken)
{
    const auto token = tokenOrCurrent (delayToken, mark (Mark::delayPending));

    // The device counts the delay in samples at 48 kHz.
    const float samples = newDelay * 48.0f;

    auto* body = new juce::DynamicObject();
    body->setProperty ("node", (double) samples);
    body->setProperty ("syst", 0);
    body->setProperty ("axis", 0);

    return writeJson ({ "audio/delay", "Setting delay failed!" }, body, [&]
    {
        ExclusiveLock lock (dataLock);
        if (mark (Mark::delayPending).token() == token)
            delay = newDelay;
        stateBroadcaster->sendChangeMessage();
    });
}

bool Loudspeaker::readDelay()
{
    return readJson ({ "audio/delay", "Reading delay failed..." }, [&] (const juce::var& reply)
    {
        const auto newDelay = JsonUtil::toFloat (JsonUtil::toDouble (reply["node"])) / 48.0f;

        ExclusiveLock lock (dataLock);
        if (! mark (Mark::delayPending).isSet())
            delay = newDelay;
        return true;
    });
}

//==================================================================================================
bool Loudspeaker::writeSensitivity (float newSensitivity, std::optional<juce::uint64> sensitivityToken)
{
    const auto token = tokenOrCurrent (sensitivityToken, mark (Mark::sensitivityPending));

    auto* body = new juce::DynamicObject();
    body->setProperty ("node", (double) newSensitivity);

    return writeJson ({ "audio/sensitivity", "Setting sensitivity failed!" }, body, [&]
    {
        ExclusiveLock lock (dataLock);
        if (mark (Mark::sensitivityPending).token() == token)
            sensitivity = newSensitivity;
    });
}

bool Loudspeaker::readSensitivity()
{
    return readJson ({ "audio/sensitivity", "Reading sensitivity failed..." }, [&] (const juce::var& reply)
    {
        const auto newSensitivity = JsonUtil::toFloat (JsonUtil::toDouble (reply["node"]));

        ExclusiveLock lock (dataLock);
        if (! mark (Mark::sensitivityPending).isSet())
            sensitivity = newSensitivity;
        return true;
    });
}

//==================================================================================================
Loudspeaker::PendingFilters Loudspeaker::getChangedFilters() const
{
    SharedLock lock (dataLock);
    PendingFilters pending;
    pending.flagToken = mark (Mark::roomFiltersPending).token();

    for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i].changed)
            pending.slots.push_back ({ filters[i], filterGenerations[i] });

    return pending;
}

bool Loudspeaker::setRoomFilter (Filter record)
{
    if (! isSlot (record.x))
        return false;

    const auto slot = (size_t) record.x;
    record.changed = true;

    ExclusiveLock lock (dataLock);
    filters[slot] = record;
    ++filterGenerations[slot];
    filterStamps[slot] = ++filterStores;
    mark (Mark::roomFiltersPending).set();
    return true;
}

bool Loudspeaker::writeRoomFilter (const Filter& record, std::optional<juce::uint64> slotGeneration)
{
    // Only a slot can be addressed; such a record can come only from a device reply.
    if (! isSlot (record.x))
        return false;

    const auto slot = (size_t) record.x;

    juce::uint64 generation = 0;
    if (slotGeneration.has_value())
    {
        generation = *slotGeneration;
    }
    else
    {
        SharedLock lock (dataLock);
        generation = filterGenerations[slot];
    }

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
        ExclusiveLock lock (dataLock);

        // Edited again while this write was under way: the newer edit stays marked for sending.
        if (filterGenerations[slot] != generation)
            return;

        auto& target = filters[slot];
        target.fc = record.fc;
        target.g = record.g;
        target.q = record.q;
        target.owner = record.owner;
        target.type = record.type;
        target.changed = false;

        // The slot's own record now holds what the device took for it.
        if (target.x == record.x)
            filterStamps[slot] = ++filterStores;
    });
}

bool Loudspeaker::readRoomFilters()
{
    // A reply without filters reports that itself.
    return readJson ({ "audio/filters/roomUser", "Reading room filters failed...", Severity::warning }, [&] (const juce::var& reply)
    {
        const auto sos = reply["sos"];
        auto* elements = sos.getArray();

        ExclusiveLock lock (dataLock);

        if (elements == nullptr || elements->isEmpty())
        {
            addErrorLocked (Severity::error, "There are no room filters set...");
            return false;
        }

        const int count = juce::jmin (elements->size(), filterSlots);
        const auto stamp = ++filterStores;

        for (int i = 0; i < count; ++i)
        {
            const auto& element = elements->getReference (i);

            Filter record;
            record.x = JsonUtil::toInt (element["x"]);
            record.fc = JsonUtil::toDouble (element["fc"]);
            record.q = JsonUtil::toDouble (element["q"]);
            record.g = JsonUtil::toDouble (element["g"]);
            record.type = element["type"].toString();
            record.owner = element["owner"].toString();

            // An x that names no slot would later address memory outside the slots; a
            // slot waiting to be written holds an edit newer than the device's.
            if (! isSlot (record.x) || filters[(size_t) i].changed)
                continue;

            filters[(size_t) i] = record;
            filterStamps[(size_t) i] = stamp;
        }

        return true;
    });
}
