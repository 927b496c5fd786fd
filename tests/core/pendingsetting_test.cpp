// One setting's two layers, the device's newest report and the user's fields, and the write they
// make together: what the write carries, when it may go, and what a reply, an acceptance, a
// refusal or a drop leaves behind, whatever the user chose in between.

#include <gtest/gtest.h>

#include "core/pendingsetting.h"

#include <functional>
#include <optional>

namespace
{
    // A setting of three fields, like the device's sleep settings; x is not a field (a member
    // only a whole report brings, like a filter's slot).
    struct Record
    {
        int a = 0;
        int b = 0;
        juce::String c;
        int x = 0;

        bool operator== (const Record& o) const { return a == o.a && b == o.b && c == o.c && x == o.x; }
    };

    std::ostream& operator<< (std::ostream& out, const Record& r)
    {
        return out << "{a " << r.a << ", b " << r.b << ", c " << r.c << ", x " << r.x << "}";
    }

    using Setting = PendingSetting<Record, &Record::a, &Record::b, &Record::c>;

    constexpr auto fieldA = Setting::field<&Record::a>();
    constexpr auto fieldB = Setting::field<&Record::b>();
    constexpr auto fieldC = Setting::field<&Record::c>();

    static_assert (fieldA == 1 && fieldB == 2 && fieldC == 4 && Setting::allFields == 7);

    Record record (int a, int b, const juce::String& c, int x = 0)
    {
        Record r;
        r.a = a;
        r.b = b;
        r.c = c;
        r.x = x;
        return r;
    }

    // A setting with its own mark, the device's record read once.
    struct Fixture
    {
        DirtyFlag mark;
        Setting setting { mark };

        explicit Fixture (std::optional<Record> read = record (1, 2, "device"))
        {
            if (read.has_value())
                setting.report (*read);
        }
    };
}

//==================================================================================================
// The user's fields over the device's, whatever order reports and choices come in.
TEST (PendingSetting, TheWriteCarriesTheUsersFieldsOverTheDevicesNewest)
{
    Fixture f;
    auto& s = f.setting;
    EXPECT_FALSE (s.pending());
    EXPECT_FALSE (s.write().has_value()) << "nothing chosen";
    EXPECT_EQ (s.shown(), record (1, 2, "device"));

    s.choose (record (10, 0, ""), fieldA);
    EXPECT_TRUE (s.pending());
    EXPECT_EQ (s.shown(), record (10, 2, "device"));

    // The device reports every field, the one the user chose included: the choice stays in front.
    EXPECT_FALSE (s.report (record (5, 6, "newer")));
    EXPECT_EQ (s.shown(), record (10, 6, "newer"));
    EXPECT_EQ (s.reported(), record (5, 6, "newer"));

    // A second field chosen: both stay the user's, the third the device's.
    s.choose (record (0, 20, ""), fieldB);
    EXPECT_FALSE (s.report (record (7, 8, "newest")));

    const auto write = s.write();
    ASSERT_TRUE (write.has_value());
    EXPECT_EQ (write->values, record (10, 20, "newest"));
    EXPECT_EQ (write->token, f.mark.token());
    EXPECT_EQ (s.shown(), write->values) << "the window shows what the write carries";

    // Released, a field shows the device's again.
    s.release (fieldB);
    EXPECT_EQ (s.shown(), record (10, 8, "newest"));
}

// A write goes only when every field it carries is the user's or was read since the device came
// back; until then it waits, and a reply that reads the missing fields lets it go.
TEST (PendingSetting, AWriteWaitsForTheFieldsNotReadSinceTheDeviceCameBack)
{
    struct Case
    {
        const char* what;
        std::function<void (Setting&)> before;   // what happened before the user's choice of a
        Setting::Fields chosen;
        bool readyAtOnce;
    };

    const Case cases[] = {
        { "nothing ever read",             [] (Setting&) {}, fieldA, false },
        { "read, then away",               [] (Setting& s) { s.report (record (1, 2, "d")); s.deviceMayHaveChanged(); }, fieldA, false },
        { "a reply that read only a",      [] (Setting& s) { s.report (record (1, 2, "d"), Setting::allFields, fieldA); }, fieldA, false },
        { "a reply that read a and b",     [] (Setting& s) { s.report (record (1, 2, "d"), Setting::allFields, fieldA | fieldB); }, fieldA, false },
        { "read since it came back",       [] (Setting& s) { s.deviceMayHaveChanged(); s.report (record (1, 2, "d")); }, fieldA, true },
        { "every field chosen, nothing read", [] (Setting&) {}, Setting::allFields, true },
        { "b and c chosen, only a read away", [] (Setting& s) { s.report (record (1, 2, "d"), fieldA); s.deviceMayHaveChanged(); },
                                             fieldB | fieldC, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture f (std::nullopt);
        auto& s = f.setting;
        c.before (s);

        s.choose (record (10, 20, "user"), c.chosen);
        EXPECT_TRUE (s.pending());
        EXPECT_EQ (s.ready(), c.readyAtOnce);
        EXPECT_EQ (s.waiting(), ! c.readyAtOnce);
        EXPECT_EQ (s.write().has_value(), c.readyAtOnce);

        // The read the write waits for: it goes, with the device's values in the fields the user
        // did not choose.
        EXPECT_FALSE (s.report (record (3, 4, "read")));
        ASSERT_TRUE (s.write().has_value());
        auto expected = record (3, 4, "read");
        if ((c.chosen & fieldA) != 0) expected.a = 10;
        if ((c.chosen & fieldB) != 0) expected.b = 20;
        if ((c.chosen & fieldC) != 0) expected.c = "user";
        EXPECT_EQ (s.write()->values, expected);

        // Away again: a partial choice waits once more.
        s.deviceMayHaveChanged();
        EXPECT_EQ (s.waiting(), c.chosen != Setting::allFields);
    }
}

// A write that waited for a read is not sent when the read finds the device holding the user's
// fields already (moved and moved back while away, or the same change made elsewhere).
TEST (PendingSetting, AWaitedWriteTheDeviceAlreadyHoldsIsDropped)
{
    struct Case
    {
        const char* what;
        bool waited;         // the device was away when the choice was made
        Record reply;        // the read after its return
        bool dropped;
    };

    const Case cases[] = {
        { "waited, the device holds the choice",           true,  record (10, 7, "other"), true },
        { "waited, the device holds something else",       true,  record (11, 7, "other"), false },
        { "did not wait: the job sends it as it stands",   false, record (10, 7, "other"), false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture f;
        auto& s = f.setting;

        if (c.waited)
            s.deviceMayHaveChanged();

        s.choose (record (10, 0, ""), fieldA);
        EXPECT_EQ (s.report (c.reply), c.dropped);
        EXPECT_EQ (s.pending(), ! c.dropped);
        EXPECT_EQ (s.chosenFields(), c.dropped ? 0u : fieldA);
        EXPECT_EQ (s.shown().b, 7) << "the device's other fields show either way";
        EXPECT_EQ (s.shown().a, c.dropped ? c.reply.a : 10);
    }
}

// The device accepted a write: its record is what was sent. The user's fields are done only if
// no choice was made since the write's token was read, however the mark changed meanwhile.
TEST (PendingSetting, AnAcceptedWriteNeverUndoesALaterChoice)
{
    struct Case
    {
        const char* what;
        std::function<void (Setting&)> meanwhile;   // while the write is on its way
        bool stillPending;
        Record shownAfter;
    };

    const Case cases[] = {
        { "nothing",                       [] (Setting&) {},                                                   false, record (10, 2, "device") },
        { "the same field chosen again",   [] (Setting& s) { s.choose (record (11, 0, ""), fieldA); },         true,  record (11, 2, "device") },
        { "another field chosen",          [] (Setting& s) { s.choose (record (0, 22, ""), fieldB); },         true,  record (10, 22, "device") },
        // The mark was cleared and set again: a token that counted from nothing after a clear
        // would match again here.
        { "dropped, then chosen again",    [] (Setting& s) { s.drop(); s.choose (record (12, 0, ""), fieldA); }, true, record (12, 2, "device") },
        { "refused by its own token, then chosen again",
                                           [] (Setting& s) { s.refused (s.write()->token); s.choose (record (13, 0, ""), fieldA); },
                                           true, record (13, 2, "device") },
        { "a report of other values",      [] (Setting& s) { s.report (record (5, 6, "reported")); },            false, record (10, 2, "device") },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture f;
        auto& s = f.setting;
        s.choose (record (10, 0, ""), fieldA);
        const auto write = s.write();
        ASSERT_TRUE (write.has_value());

        c.meanwhile (s);
        s.accepted (write->values, write->token);

        EXPECT_EQ (s.reported(), write->values) << "the device holds what it accepted";
        EXPECT_EQ (s.pending(), c.stillPending);
        EXPECT_EQ (s.shown(), c.shownAfter);

        if (c.stillPending)
        {
            // The next write carries the later choice, and its acceptance ends it.
            const auto next = s.write();
            ASSERT_TRUE (next.has_value());
            EXPECT_EQ (next->values, c.shownAfter);
            s.accepted (next->values, next->token);
            EXPECT_FALSE (s.pending());
            EXPECT_EQ (s.shown(), c.shownAfter);
        }
    }

    // A write made outside the job (no token) stores what the device took and leaves a choice
    // and its mark alone.
    Fixture f;
    f.setting.choose (record (10, 0, ""), fieldA);
    f.setting.accepted (record (4, 5, "direct"), std::nullopt);
    EXPECT_TRUE (f.setting.pending());
    EXPECT_EQ (f.setting.shown(), record (10, 5, "direct"));
}

// A write the device refused for good is not sent again, unless the user chose again since.
TEST (PendingSetting, ARefusedWriteIsDroppedUnlessChosenAgain)
{
    {
        Fixture f;
        auto& s = f.setting;
        s.choose (record (10, 0, ""), fieldA);
        EXPECT_TRUE (s.refused (s.write()->token));
        EXPECT_FALSE (s.pending());
        EXPECT_FALSE (s.write().has_value());
        EXPECT_EQ (s.shown(), record (1, 2, "device")) << "the device's own value shows again";

        // The user's next choice goes as usual.
        s.choose (record (11, 0, ""), fieldA);
        ASSERT_TRUE (s.write().has_value());
        EXPECT_EQ (s.write()->values, record (11, 2, "device"));
    }

    {
        Fixture f;
        auto& s = f.setting;
        s.choose (record (10, 0, ""), fieldA);
        const auto token = s.write()->token;
        s.choose (record (0, 20, ""), fieldB); // while the refused write was on its way

        EXPECT_FALSE (s.refused (token));
        EXPECT_TRUE (s.pending());
        EXPECT_EQ (s.write()->values, record (1, 20, "device")) << "the refused field is sent again";
    }
}

// A write that returns after a newer choice ends the fields it carried that were not chosen
// again: the device took them (a later report of them shows) or refused them (its own values show
// and go with the newer choice); the newer choice stays, marked.
TEST (PendingSetting, AWriteReturningAfterANewerChoiceEndsOnlyTheFieldsItCarried)
{
    struct Case
    {
        const char* what;
        bool accepted;
        std::function<void (Setting&)> meanwhile;  // while the write of a = 10 is on its way
        Record nextWrite;                          // after a report of (5, 6, "reported")
    };

    const Case cases[] = {
        { "accepted, another field chosen meanwhile", true,
          [] (Setting& s) { s.choose (record (0, 20, ""), fieldB); },                record (5, 20, "reported") },
        { "refused, another field chosen meanwhile", false,
          [] (Setting& s) { s.choose (record (0, 20, ""), fieldB); },                record (5, 20, "reported") },
        { "accepted, the same field chosen again meanwhile", true,
          [] (Setting& s) { s.choose (record (11, 0, ""), fieldA); },                record (11, 6, "reported") },
        { "refused, the same field chosen again meanwhile", false,
          [] (Setting& s) { s.choose (record (11, 0, ""), fieldA); },                record (11, 6, "reported") },
        { "accepted, both chosen again meanwhile", true,
          [] (Setting& s) { s.choose (record (12, 22, ""), fieldA | fieldB); },      record (12, 22, "reported") },
        { "refused, dropped and another field chosen meanwhile", false,
          [] (Setting& s) { s.drop(); s.choose (record (0, 23, ""), fieldB); },      record (5, 23, "reported") },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture f;
        auto& s = f.setting;
        s.choose (record (10, 0, ""), fieldA);
        const auto write = s.write();
        ASSERT_TRUE (write.has_value());
        c.meanwhile (s);

        if (c.accepted)
            s.accepted (write->values, write->token);
        else
            EXPECT_FALSE (s.refused (write->token));

        EXPECT_TRUE (s.pending()) << "the newer choice was unmarked";
        EXPECT_FALSE (s.report (record (5, 6, "reported")));
        ASSERT_TRUE (s.write().has_value());
        EXPECT_EQ (s.write()->values, c.nextWrite);
        EXPECT_EQ (s.shown(), c.nextWrite) << "the window shows what the write carries";
    }
}

// A drop forgets the user's fields and the mark (the device left the zone the choice was for); a
// write that was on its way then finds its token stale.
TEST (PendingSetting, ADropForgetsTheChoiceAndOutlivesAWriteOnItsWay)
{
    Fixture f;
    auto& s = f.setting;
    s.choose (record (10, 20, ""), fieldA | fieldB);
    const auto write = s.write();
    ASSERT_TRUE (write.has_value());

    s.drop();
    EXPECT_FALSE (s.pending());
    EXPECT_EQ (s.chosenFields(), 0u);
    EXPECT_EQ (s.shown(), record (1, 2, "device"));

    // The device accepted it all the same: its record, and nothing marked.
    s.accepted (write->values, write->token);
    EXPECT_FALSE (s.pending());
    EXPECT_EQ (s.shown(), record (10, 20, "device"));

    // A new choice after the drop is not ended by the old write's token.
    s.choose (record (30, 0, ""), fieldA);
    s.accepted (write->values, write->token);
    EXPECT_TRUE (s.pending());
    EXPECT_EQ (s.shown(), record (30, 20, "device"));
}

// A whole report replaces the device's record, members outside the field list too; a partial
// one only the fields it names, and the members it read become known.
TEST (PendingSetting, WholeAndPartialReports)
{
    Fixture f (std::nullopt);
    auto& s = f.setting;
    s.choose (record (10, 0, ""), fieldA);

    EXPECT_FALSE (s.report (record (1, 2, "partial", 9), fieldB, fieldB));
    EXPECT_EQ (s.reported(), record (0, 2, "", 0)) << "only b taken";
    EXPECT_FALSE (s.isKnown (fieldC));
    EXPECT_TRUE (s.waiting());

    EXPECT_FALSE (s.reportWhole (record (3, 4, "whole", 5)));
    EXPECT_EQ (s.reported(), record (3, 4, "whole", 5));
    EXPECT_EQ (s.shown(), record (10, 4, "whole", 5));
    EXPECT_TRUE (s.ready());

    // A whole report that waited and finds the choice in place drops it too.
    s.deviceMayHaveChanged();
    EXPECT_TRUE (s.reportWhole (record (10, 4, "whole", 6)));
    EXPECT_FALSE (s.pending());
}
