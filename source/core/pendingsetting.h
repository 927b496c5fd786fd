#pragma once

#include "core/dirtyflag.h"

#include <array>
#include <optional>
#include <type_traits>

// One setting of a device that the user changes field by field and the device reports whole,
// with the mark its write waits under. It keeps two layers: the device's newest values (a reply,
// an event, or a write it accepted) and the fields the user set since the device last accepted
// them. What the window shows and what the next write carries is the one merged record: the
// user's fields over the device's. A reply never overwrites a user's field, and a user's field
// never carries an older device value into the write.
//
// A write goes out only when every field it carries is either the user's or was reported by the
// device since it last came back (deviceMayHaveChanged): until then it waits for that read. A
// write that waited and finds the device already holding the user's fields is not sent. A write
// that returns after a newer choice ends the fields it carried that were not chosen again: the
// device's values show in them again, whether it took them or refused them.
//
// Members lists the record's fields (pointers to members); a field's bit is its position there.
// Nothing here locks: the owner calls everything under its own data lock.
template <typename Record, auto... Members>
class PendingSetting
{
public:
    using RecordType = Record;
    using Fields = unsigned;
    static constexpr Fields allFields = (Fields (1) << sizeof... (Members)) - 1;

    // The bit of one field.
    template <auto Member>
    static constexpr Fields field()
    {
        Fields result = 0, bit = 1;
        ((result |= (same<Members, Member>() ? bit : 0), bit <<= 1), ...);
        static_assert (sizeof... (Members) <= 16);
        return result;
    }

    explicit PendingSetting (DirtyFlag& mark, Record initial = {})
        : writeMark (mark), device (initial), user (initial) {}

    //==============================================================================================
    // The merged record: the user's fields over the device's.
    Record shown() const
    {
        auto r = device;
        copy (r, user, chosen);
        return r;
    }

    const Record& reported() const noexcept   { return device; }
    Fields chosenFields() const noexcept      { return chosen; }
    bool isChosen (Fields f) const noexcept   { return (chosen & f) != 0; }
    bool isKnown (Fields f) const noexcept    { return (known & f) == f; }

    // Marked for writing, whether or not it can go yet.
    bool pending() const noexcept             { return writeMark.isSet(); }
    // Every field the write would carry is the user's or has been read since the device came back.
    bool ready() const noexcept               { return ((chosen | known) & allFields) == allFields; }
    // Marked, but a field still waits for the device's read.
    bool waiting() const noexcept             { return pending() && ! ready(); }

    // What the write-back job sends: the merged record and the mark's token, read together.
    struct Write
    {
        Record values;
        juce::uint64 token = 0;
    };

    std::optional<Write> write() const
    {
        if (! pending() || ! ready())
            return std::nullopt;

        return Write { shown(), writeMark.token() };
    }

    //==============================================================================================
    // The user sets these fields: they win over every report until the device accepts them.
    void choose (const Record& values, Fields fields)
    {
        copy (user, values, fields);
        chosen |= fields;
        const auto token = writeMark.set();

        for (size_t i = 0; i < fieldCount; ++i)
            if ((fields & (Fields (1) << i)) != 0)
                chosenWith[i] = token;
    }

    // The user no longer sets these fields: the device's values show again (a field that follows
    // from others the user changed since).
    void release (Fields fields) noexcept     { chosen &= ~fields; }

    // The device reports these fields (stored), of which read were really read from it (a reply
    // may carry a placeholder). The user's fields stay in front. A write that waited for this
    // read and finds the device holding the user's fields already is dropped: true then.
    bool report (const Record& values, Fields fields = allFields, Fields read = allFields)
    {
        const bool waited = waiting();
        copy (device, values, fields);
        known = (known & ~fields) | (read & fields);
        return dropIfInPlace (waited);
    }

    // The same for a report that replaces the device's record whole, members outside the field
    // list included (a record the device does not hold any more is a new one).
    bool reportWhole (const Record& values)
    {
        const bool waited = waiting();
        device = values;
        known = allFields;
        return dropIfInPlace (waited);
    }

    // The device was away or is being initialised again: its values may have changed meanwhile.
    void deviceMayHaveChanged() noexcept      { known = 0; }

    // The device accepted sent, the whole merged record of the write whose token was read with it.
    // Every writer passes one: the job's, or for a write made outside the job the mark's own at
    // the write's start, so that write ends the choice too unless one came since. The fields the
    // user chose since stay in front and marked; the others are the device's again, so a later
    // report of them shows. Without a token the device's record is stored and the choice left
    // alone.
    void accepted (const Record& sent, std::optional<juce::uint64> token)
    {
        device = sent;
        known = allFields;

        if (! token.has_value())
            return;

        if (writeMark.clearIfUnchanged (*token))
            chosen = 0;
        else
            releaseChosenUpTo (*token);
    }

    // The device refused the write for good: it is not sent again. A choice made since stays and
    // goes with the device's own values in the fields the refused write alone carried. True when
    // nothing was chosen since and the whole choice was dropped.
    bool refused (juce::uint64 token)
    {
        if (writeMark.clearIfUnchanged (token))
        {
            chosen = 0;
            return true;
        }

        releaseChosenUpTo (token);
        return false;
    }

    // Forgets the user's fields and the mark, whoever set them (a write in flight then finds its
    // token stale).
    void drop() noexcept
    {
        chosen = 0;
        writeMark.clear();
    }

private:
    static constexpr size_t fieldCount = sizeof... (Members);

    // The device's values of every field the user set equal the user's.
    bool deviceHoldsChoice() const
    {
        bool equal = true;
        Fields bit = 1;
        ((equal = equal && ((chosen & bit) == 0 || device.*Members == user.*Members), bit <<= 1), ...);
        return equal;
    }

    // Ends the fields whose last choice the write with this token carried.
    void releaseChosenUpTo (juce::uint64 token) noexcept
    {
        for (size_t i = 0; i < fieldCount; ++i)
            if (chosenWith[i] <= token)
                chosen &= ~(Fields (1) << i);
    }

    bool dropIfInPlace (bool waited)
    {
        if (! (waited && ready() && deviceHoldsChoice()))
            return false;

        drop();
        return true;
    }

    template <auto A, auto B>
    static constexpr bool same()
    {
        if constexpr (std::is_same_v<decltype (A), decltype (B)>)
            return A == B;
        else
            return false;
    }

    static void copy (Record& to, const Record& from, Fields fields)
    {
        Fields bit = 1;
        (((fields & bit) != 0 ? (void) (to.*Members = from.*Members) : (void) 0, bit <<= 1), ...);
    }

    DirtyFlag& writeMark;
    Record device;
    Fields known = 0;
    Record user;
    Fields chosen = 0;
    std::array<juce::uint64, fieldCount> chosenWith {}; // the mark's token of each field's last choice
};

// A setting of one value.
template <typename T>
struct SingleValue
{
    T value {};
};

template <typename T>
using PendingValue = PendingSetting<SingleValue<T>, &SingleValue<T>::value>;
