#pragma once

#include <juce_core/juce_core.h>

#include "core/dirtyflag.h"
#include "core/pendingsetting.h"

#include <functional>
#include <optional>
#include <shared_mutex>
#include <vector>

// The reads of a device that bring the values of a setting, or the zone it is in.
enum class DeviceRead { none, zone, power, volume, profiles, inputs, led, sleep, filters, sensitivity, delay };

// One step of a loudspeaker's write-back job, declared once, as a member of the loudspeaker: its
// mark, the read that brings the device's values, whose choice it is and its write. Each step
// adds itself to the loudspeaker's list when it is made, so the job (in the order of the
// members), a device's return and the retries of a read all walk the same members: a new
// setting is one member and nothing else.
//
// Everything but write() is called with the owner's data lock held.
class WriteBackStep
{
public:
    using List = std::vector<WriteBackStep*>;

    struct Traits
    {
        DeviceRead read = DeviceRead::none; // the read that brings the device's values of it
        bool zoneChoice = false;            // a zone's level, mute or preset: for that zone's devices only
        bool setByProfile = false;          // a recalled profile sets it
    };

    WriteBackStep (List& list, Traits t) : traits (t) { list.push_back (this); }

    // A name for the device's events that is the same whatever the value.
    static auto named (const char* name) { return [name] (const auto&) { return juce::String (name); }; }
    virtual ~WriteBackStep() = default;

    const Traits traits;

    // A zone's choice: the zone it was made for (none: any zone). Guarded by the owner's lock.
    std::optional<int> choiceZone;

    // Marked for writing.
    virtual bool pending() const = 0;
    // Something marked may go now, as far as its own values go.
    virtual bool canGo() const { return pending(); }
    // Something marked waits for traits.read: a value its write would carry is neither the
    // user's nor read since the device came back.
    virtual bool waitsForRead() const { return false; }
    // What is marked (or only what waits for the read), as the device's events name it.
    virtual juce::StringArray namesOf (bool waitingOnly) const = 0;
    // The device was away or is being initialised again: its values may differ now.
    virtual void deviceMayHaveChanged() {}
    // Forgets the user's choice and the mark (a write in flight then finds its token stale).
    virtual void drop() {}
    // The same for what waits for traits.read only.
    virtual void dropWaiting() { drop(); }
    // The job's step, with no lock held: sends what may go.
    virtual void write() = 0;

    JUCE_DECLARE_NON_COPYABLE (WriteBackStep)
};

// The mark of a step, made before the record that refers to it.
struct WriteBackMark
{
    DirtyFlag mark;
};

// A step with a mark and no record of the device's own (the firmware upload).
class MarkedStep : public WriteBackMark, public WriteBackStep
{
public:
    MarkedStep (List& list, std::function<void (DirtyFlag&)> run) : WriteBackStep (list, {}), step (std::move (run)) {}

    bool pending() const override                  { return mark.isSet(); }
    juce::StringArray namesOf (bool) const override { return {}; }
    void write() override                          { step (mark); }

private:
    std::function<void (DirtyFlag&)> step;
};

// A setting of one record the device reports whole and the user changes field by field
// (PendingSetting), with its mark and its write.
template <typename Setting>
class WriteBackSetting : public WriteBackMark, public Setting, public WriteBackStep
{
public:
    using Record = typename Setting::RecordType;
    // Sends the merged record; token: the mark's, read together with it.
    using Send = std::function<void (const Record&, juce::uint64 token)>;
    // The setting's name in the device's events, for the record it would write.
    using Name = std::function<juce::String (const Record&)>;

    WriteBackSetting (List& list, std::shared_mutex& ownerLock, Traits t, Name n, Send s, Record initial = {})
        : Setting (mark, initial), WriteBackStep (list, t), lock (ownerLock), name (std::move (n)), send (std::move (s)) {}

    bool pending() const override         { return Setting::pending(); }
    bool canGo() const override           { return Setting::pending() && Setting::ready(); }
    bool waitsForRead() const override    { return Setting::waiting(); }
    void deviceMayHaveChanged() override  { Setting::deviceMayHaveChanged(); }
    void drop() override                  { Setting::drop(); }

    juce::StringArray namesOf (bool waitingOnly) const override
    {
        if (! Setting::pending() || (waitingOnly && ! Setting::waiting()))
            return {};

        return juce::StringArray (name (Setting::shown()));
    }

    void write() override
    {
        // The merged record and the mark's token are taken together: a choice made while the
        // request is under way keeps the mark, and goes out with the next job.
        std::optional<typename Setting::Write> w;

        {
            std::shared_lock<std::shared_mutex> hold (lock);
            w = Setting::write();
        }

        if (w.has_value())
            send (w->values, w->token);
    }

private:
    std::shared_mutex& lock;
    const Name name;
    const Send send;
};
