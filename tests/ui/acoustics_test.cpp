// The Acoustics tab: presets and edits written to every selected simulated device with the
// coefficients worked out independently here, the shelf Q limits, that showing devices sends
// nothing, records that name no slot, replies that list fewer slots or list them elsewhere
// (also in reverse, and when read again), edits of several slots in turn and edits made while
// the device was away, the response graph against the buttons, edits without a device, the
// edited slot's frame, edits of several devices whose slots held records of their own, and an
// edit of a device whose filters were never read.

#include <gtest/gtest.h>

#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "support/ui/windowclick.h"
#include "ui/acousticsettingscomponent.h"
#include "ui/componentids.h"
#include "ui/uitestsupport.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

using testsupport::control;
using testsupport::onlineDevice;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    // One element of the device's room-filter document.
    juce::var filterElement (int x, const char* type = "COEFF", double fc = 10.0, double q = 1.0, double g = 0.0)
    {
        return testsupport::object ({ { "x", x }, { "owner", "DEVICE" }, { "type", type }, { "fc", fc }, { "g", g }, { "q", q } });
    }

    // The device's room-filter document holding these elements.
    juce::var roomFilters (const juce::Array<juce::var>& sos)
    {
        return testsupport::object ({ { "sr", 96000 }, { "name", "roomUser" }, { "sos", sos } });
    }

    int puts (const testsupport::Simulator& sim, const juce::String& ip, const juce::String& endpoint)
    {
        return testsupport::requestCount (sim, ip, endpoint, "PUT");
    }

    // The filter element of the newest PUT of audio/filters/roomUser with the given type.
    juce::var lastFilterPut (const testsupport::Simulator& sim, const juce::String& ip, const juce::String& type)
    {
        const auto log = sim.requestLog (ip, "audio/filters/roomUser");
        for (int i = log.size(); --i >= 0;)
        {
            if (log[i]["method"].toString() != "PUT")
                continue;
            const auto element = juce::JSON::parse (log[i]["body"].toString())["sos"][0];
            if (element["type"].toString() == type)
                return element;
        }
        return {};
    }

    // The shelving and peaking biquads as published, with 2 pi in single precision, in the
    // order the device takes them: b0, b1, b2, -a1, -a2 (normalised by a0).
    std::array<double, 5> expectedCoefficients (const juce::String& type, double fc, double g, double q)
    {
        if (type == "COEFF")
            return { 1.0, 0.0, 0.0, 0.0, 0.0 };

        const double w0 = fc * (double) 6.2831855f / 96000.0;
        const double A = std::pow (10.0, g / 40.0), alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0);
        const double s = 2.0 * std::sqrt (A) * alpha;
        double b0, b1, b2, a0, a1, a2;

        if (type == "LPS")
        {
            b0 = A * ((A + 1) - (A - 1) * c + s); b1 = 2 * A * ((A - 1) - (A + 1) * c); b2 = A * ((A + 1) - (A - 1) * c - s);
            a0 = (A + 1) + (A - 1) * c + s;       a1 = -2 * ((A - 1) + (A + 1) * c);    a2 = (A + 1) + (A - 1) * c - s;
        }
        else if (type == "HPS")
        {
            b0 = A * ((A + 1) + (A - 1) * c + s); b1 = -2 * A * ((A - 1) + (A + 1) * c); b2 = A * ((A + 1) + (A - 1) * c - s);
            a0 = (A + 1) - (A - 1) * c + s;       a1 = 2 * ((A - 1) - (A + 1) * c);      a2 = (A + 1) - (A - 1) * c - s;
        }
        else // "NOTCH": divided by its a0 rounded to single precision
        {
            a0 = (double) (float) (1 + alpha / A);
            b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A;
            a1 = -2 * c; a2 = 1 - alpha / A;
        }

        return { b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0 };
    }

    void expectFilterPut (const juce::var& element, int slot, const juce::String& type, double fc, double g, double q)
    {
        ASSERT_TRUE (element.isObject()) << "no PUT of type " << type;
        EXPECT_EQ ((int) element["x"], slot);
        EXPECT_NEAR ((double) element["fc"], fc, 1e-9);
        EXPECT_NEAR ((double) element["g"], g, 1e-9);
        EXPECT_NEAR ((double) element["q"], q, 1e-9);

        const auto expected = expectedCoefficients (type, fc, g, q);
        const auto* c = element["c"].getArray();
        ASSERT_NE (c, nullptr);
        ASSERT_EQ (c->size(), 5);
        for (int n = 0; n < 5; ++n)
            EXPECT_NEAR ((double) c->getReference (n), expected[(size_t) n], 1e-9) << type << " c[" << n << "]";
    }

    // The tab on the screen, for real clicks.
    struct ShownTab
    {
        DeviceTreeView::Selection selection;
        AcousticSettingsComponent tab { selection };
        const bool sized = (tab.setSize (700, 600), true); // before the window takes its size
        testsupport::ShownWindow window { tab };
    };

    bool isFrameYellow (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() < 80; }
}

TEST (AcousticsTab, PresetsAndEditsReachTheSlotOfEverySelectedDevice)
{
    const auto a = testsupport::deviceAddress (1), b = testsupport::deviceAddress (2);
    testsupport::Simulator sim ({ "ip=" + a + ",name=Left", "ip=" + b + ",name=Right" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.clearLog();

    auto left = onlineDevice (a, "02:00:7f:01:00:01");
    auto right = onlineDevice (b, "02:00:7f:01:00:02");
    ASSERT_EQ (left->getStatus().connectionStatus, ConnectionStatus::online);
    ASSERT_EQ (right->getStatus().connectionStatus, ConnectionStatus::online);

    DeviceTreeView::Selection selection;
    AcousticSettingsComponent tab (selection);
    tab.setSize (700, 600);
    selection.addToSelection (left);
    selection.addToSelection (right);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == left; }, 20000));

    // Slot 3 chosen by its button.
    tab.getFilterButton (3)->triggerClick();
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_EQ (tab.getCurrentSlot(), 3);
    EXPECT_TRUE (tab.getFilterButton (3)->getToggleState());
    EXPECT_FALSE (tab.getFilterButton (0)->getToggleState());

    const struct
    {
        int id; const char* type; double fc, g, q;
        double frequencyShown; int typeId; juce::StringArray lines;
    } presets[] = {
        { 1, "LPS",   140.0,  -2.0, 0.71, 140.0,  2, { "LS", "140", "0.71", "-2.0" } },
        { 2, "LPS",   150.0,  -4.0, 0.35, 150.0,  2, { "LS", "150", "0.35", "-4.0" } },
        { 3, "HPS",   2000.0, -2.0, 0.35, 2000.0, 3, { "HS", "2000", "0.35", "-2.0" } },
        { 4, "COEFF", 10.0,    0.0, 1.0,  2000.0, 0, { "off", "", "", "" } },
    };

    for (auto& p : presets)
    {
        SCOPED_TRACE (p.type + juce::String (" preset ") + juce::String (p.id));
        sim.clearLog();
        control<juce::ComboBox> (tab, ids::acoustics::preset).setSelectedId (p.id, juce::sendNotificationSync);

        EXPECT_EQ (control<juce::ComboBox> (tab, ids::acoustics::preset).getSelectedId(), 0);
        EXPECT_EQ (control<juce::ComboBox> (tab, ids::acoustics::type).getSelectedId(), p.typeId);
        EXPECT_NEAR (control<juce::Slider> (tab, ids::acoustics::frequency).getValue(), p.frequencyShown, 1e-6);
        EXPECT_EQ (tab.getFilterButton (3)->getLines(), p.lines);

        for (auto& ip : { a, b })
        {
            ASSERT_TRUE (pumpUntil ([&] { return lastFilterPut (sim, ip, p.type).isObject(); }, 20000)) << ip;
            expectFilterPut (lastFilterPut (sim, ip, p.type), 3, p.type, p.fc, p.g, p.q);
        }
    }

    // Frequency, Q and type set through their controls to a notch at 1000 Hz, Q 2, and the
    // writes they made sent and set aside unchecked; a gain set then writes the notch at those
    // values with the new gain.
    control<juce::Slider> (tab, ids::acoustics::frequency).setValue (1000.0, juce::sendNotificationSync);
    control<juce::Slider> (tab, ids::acoustics::q).setValue (2.0, juce::sendNotificationSync);
    control<juce::ComboBox> (tab, ids::acoustics::type).setSelectedId (1, juce::sendNotificationSync);
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ left.get(), right.get() }));
    sim.clearLog();
    control<juce::Slider> (tab, ids::acoustics::gain).setValue (-6.0, juce::sendNotificationSync);

    for (auto& ip : { a, b })
    {
        ASSERT_TRUE (pumpUntil ([&] { auto e = lastFilterPut (sim, ip, "NOTCH");
                                      return e.isObject() && (double) e["g"] == -6.0; }, 20000)) << ip;
        expectFilterPut (lastFilterPut (sim, ip, "NOTCH"), 3, "NOTCH", 1000.0, -6.0, 2.0);
    }
    EXPECT_EQ (tab.getFilterButton (3)->getLines(), juce::StringArray ({ "NOTCH", "1000", "2.00", "-6.0" }));
    EXPECT_EQ (right->getFilter (3).type, "NOTCH");
    // The other slots were not touched.
    EXPECT_EQ (puts (sim, a, "audio/filters/roomUser"), 1);
}

TEST (AcousticsTab, ShowingDevicesSendsNothingAndOnlyTheUsersMoveWrites)
{
    const auto a = testsupport::deviceAddress (3), b = testsupport::deviceAddress (4);
    testsupport::Simulator sim ({ "ip=" + a + ",name=Front", "ip=" + b + ",name=Back" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // 3.3 ms (in samples at 48 kHz) and -7.3 dB: values the sliders' 0.5 steps cannot show.
    ASSERT_TRUE (sim.setState (a, "audio/delay", testsupport::object ({ { "node", 158.4 } })));
    ASSERT_TRUE (sim.setState (a, "audio/sensitivity", testsupport::object ({ { "node", -7.3 } })));
    ASSERT_TRUE (sim.setState (b, "audio/delay", testsupport::object ({ { "node", 480.0 } })));
    ASSERT_TRUE (sim.setState (b, "audio/sensitivity", testsupport::object ({ { "node", -3.0 } })));
    sim.clearLog();

    auto front = onlineDevice (a, "02:00:7f:01:00:03");
    auto back = onlineDevice (b, "02:00:7f:01:00:04");
    ASSERT_EQ (front->getStatus().connectionStatus, ConnectionStatus::online);
    ASSERT_NEAR (front->getAcousticSettings().delay, 3.3f, 1e-4f);

    DeviceTreeView::Selection selection;
    AcousticSettingsComponent tab (selection);
    tab.setSize (700, 600);

    // A, then B, then both (A first), each shown until whatever it marked has been sent.
    sim.clearLog();
    selection.selectOnly (front);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == front; }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_DOUBLE_EQ (control<juce::Slider> (tab, ids::acoustics::delay).getValue(), 3.5);
    EXPECT_DOUBLE_EQ (control<juce::Slider> (tab, ids::acoustics::sensitivity).getValue(), -7.5);
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ front.get(), back.get() }));

    selection.selectOnly (back);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == back; }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_DOUBLE_EQ (control<juce::Slider> (tab, ids::acoustics::delay).getValue(), 10.0);
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ front.get(), back.get() }));

    selection.selectOnly (front);
    selection.addToSelection (back);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == front; }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ front.get(), back.get() }));

    for (auto& ip : { a, b })
        for (auto endpoint : { "audio/delay", "audio/sensitivity", "audio/filters/roomUser" })
            EXPECT_EQ (puts (sim, ip, endpoint), 0) << ip << " " << endpoint;

    EXPECT_NEAR (front->getAcousticSettings().delay, 3.3f, 1e-4f);
    EXPECT_NEAR (back->getAcousticSettings().delay, 10.0f, 1e-4f);
    EXPECT_NEAR (back->getAcousticSettings().sensitivity, -3.0f, 1e-4f);

    // The user's moves reach both devices.
    control<juce::Slider> (tab, ids::acoustics::delay).setValue (12.5, juce::sendNotificationSync);
    control<juce::Slider> (tab, ids::acoustics::sensitivity).setValue (-12.0, juce::sendNotificationSync);
    for (auto& ip : { a, b })
    {
        ASSERT_TRUE (pumpUntil ([&] { return (double) sim.state (ip, "audio/delay")["node"] == 600.0
                                          && (double) sim.state (ip, "audio/sensitivity")["node"] == -12.0; }, 20000)) << ip;
    }
    EXPECT_EQ (puts (sim, a, "audio/filters/roomUser"), 0);
}

TEST (AcousticsTab, ShelfQIsClampedOnBothPaths)
{
    DeviceTreeView::Selection selection;
    AcousticSettingsComponent tab (selection);

    // path: the Q slider moved with the type set, or the type chosen with the Q slider set.
    const struct { bool qSliderMoved; int typeId; double q, edited, shown; } cases[] = {
        { true,  2, 1.5,  0.707, 0.71 },
        { true,  3, 0.2,  0.35,  0.35 },
        { true,  3, 0.5,  0.5,   0.5 },
        { true,  1, 1.5,  1.5,   1.5 },
        { true,  1, 0.2,  0.2,   0.2 },
        { false, 2, 1.5,  0.71,  0.71 },
        { false, 3, 0.2,  0.35,  0.35 },
        { false, 2, 0.6,  0.6,   0.6 },
        { false, 1, 1.5,  1.5,   1.5 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.qSliderMoved ? "Q slider" : "type box") + " type " + juce::String (c.typeId) + " Q " + juce::String (c.q));
        if (c.qSliderMoved)
        {
            control<juce::ComboBox> (tab, ids::acoustics::type).setSelectedId (c.typeId, juce::sendNotificationSync);
            control<juce::Slider> (tab, ids::acoustics::q).setValue (c.q, juce::sendNotificationSync);
        }
        else
        {
            // Q set on a notch, then the type changed.
            control<juce::ComboBox> (tab, ids::acoustics::type).setSelectedId (1, juce::sendNotificationSync);
            control<juce::Slider> (tab, ids::acoustics::q).setValue (c.q, juce::sendNotificationSync);
            control<juce::ComboBox> (tab, ids::acoustics::type).setSelectedId (c.typeId, juce::sendNotificationSync);
        }

        EXPECT_NEAR (tab.getEditedFilter().q, c.edited, 1e-9);
        EXPECT_NEAR (control<juce::Slider> (tab, ids::acoustics::q).getValue(), c.shown, 1e-9);
    }
}

TEST (AcousticsTab, WithoutADeviceAnEditChangesItsOwnSlotsButton)
{
    DeviceTreeView::Selection selection;
    AcousticSettingsComponent tab (selection);
    tab.setSize (700, 600);

    for (int slot : { 7, 0, 19 })
    {
        tab.getFilterButton (slot)->triggerClick();
        ASSERT_TRUE (testsupport::flushMessages());
        ASSERT_EQ (tab.getCurrentSlot(), slot);

        control<juce::Slider> (tab, ids::acoustics::gain).setValue (-3.0 - slot * 0.1, juce::sendNotificationSync);
        EXPECT_EQ (tab.getEditedFilter().x, slot);
        EXPECT_EQ (tab.getFilterButton (slot)->getLines()[3], juce::String::formatted ("%.1f", -3.0 - slot * 0.1));
    }

    // Slot 1, which a new record names, was never edited.
    EXPECT_EQ (tab.getFilterButton (1)->getLines(), juce::StringArray ({ "off", "", "", "" }));
}

TEST (AcousticsTab, RecordThatNamesNoSlotIsNeitherShownNorWritten)
{
    const auto a = testsupport::deviceAddress (5);
    testsupport::Simulator sim ({ "ip=" + a + ",name=Odd" });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    // Every slot off, and then the device reports records naming slot 25 and -1 in positions 4
    // and 5: they belong to no button.
    juce::Array<juce::var> sos;
    for (int n = 0; n < 20; ++n)
        sos.add (filterElement (n));
    ASSERT_TRUE (sim.setState (a, "audio/filters/roomUser", roomFilters (sos), true));

    auto device = onlineDevice (a, "02:00:7f:01:00:05");
    ASSERT_EQ (device->getStatus().connectionStatus, ConnectionStatus::online);

    sos.set (4, filterElement (25, "NOTCH", 4321.0));
    sos.set (5, filterElement (-1, "HPS", 1234.0));
    ASSERT_TRUE (sim.setState (a, "audio/filters/roomUser", roomFilters (sos), true));
    ASSERT_TRUE (device->refreshAudio());
    sim.clearLog();

    DeviceTreeView::Selection selection;
    AcousticSettingsComponent tab (selection);
    tab.setSize (700, 600);
    selection.addToSelection (device);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == device; }, 20000));

    for (int slot = 0; slot < 20; ++slot)
        EXPECT_EQ (tab.getFilterButton (slot)->getLines()[0], "off") << slot;
    EXPECT_EQ (tab.getFilterButton (20), nullptr);
    EXPECT_EQ (tab.getFilterButton (-1), nullptr);

    for (int slot : { 4, 5 })
    {
        tab.getFilterButton (slot)->triggerClick();
        ASSERT_TRUE (testsupport::flushMessages());
        control<juce::Slider> (tab, ids::acoustics::gain).setValue (-5.0, juce::sendNotificationSync);
        control<juce::ComboBox> (tab, ids::acoustics::preset).setSelectedId (1, juce::sendNotificationSync);
    }

    // The edits went to the slots the user chose; no write names slot 25 or -1.
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));
    const auto log = sim.requestLog (a, "audio/filters/roomUser");
    ASSERT_GT (log.size(), 0);
    for (int i = 0; i < log.size(); ++i)
    {
        const auto element = juce::JSON::parse (log[i]["body"].toString())["sos"][0];
        EXPECT_TRUE ((int) element["x"] == 4 || (int) element["x"] == 5) << log[i]["body"].toString();
        EXPECT_NE ((double) element["fc"], 4321.0);
        EXPECT_NE ((double) element["fc"], 1234.0);
    }
    EXPECT_EQ (device->getFilter (4).x, 4);
    for (int slot = 0; slot < 20; ++slot)
    {
        const auto lines = tab.getFilterButton (slot)->getLines();
        if (slot != 4 && slot != 5)
        {
            EXPECT_EQ (lines[0], "off") << slot;
        }
        EXPECT_NE (lines[1], "4321") << slot;
        EXPECT_NE (lines[1], "1234") << slot;
    }
}

// A device whose reply lists fewer than 20 records, or lists one away from its slot: each
// button shows the device's record for its slot, or "off" with no values where it listed none
// (never a record it did not send, nor the filters of a device shown before). Choosing a button
// loads that record, and an edit sends it with the new value. Clicked as the user does.
namespace
{
    struct Listed
    {
        int x;
        const char* type;
        double fc, q, g;
        int typeId;   // what the type box shows for it
    };

    Listed coeff (int x) { return { x, "COEFF", 10.0, 1.0, 0.0, 0 }; }
    Listed notch (int x, double fc, double q, double g) { return { x, "NOTCH", fc, q, g, 1 }; }

    Listed withGain (Listed record, double g)
    {
        record.g = g;
        return record;
    }

    // Twenty notches, in slot order, each with values of its own.
    std::vector<Listed> inOrderNotches()
    {
        std::vector<Listed> all;
        for (int x = 0; x < 20; ++x)
            all.push_back (notch (x, 1000.0 + 100.0 * x, 3.0, -1.0 - 0.5 * x));
        return all;
    }

    // The last record naming the slot (a later one wins), or null.
    const Listed* listedIn (const std::vector<Listed>& listed, int slot)
    {
        const Listed* found = nullptr;
        for (auto& l : listed)
            if (l.x == slot)
                found = &l;
        return found;
    }

    struct ShortReply
    {
        const char* name;
        int host;
        std::vector<Listed> listed;   // the reply's elements, in order
        bool afterAFullDevice;        // a device that lists all 20 slots was shown first
        int slot;                     // the button the user chooses
        Listed loaded;                // what the controls load: the record an edit starts from
    };

    void PrintTo (const ShortReply& r, std::ostream* out) { *out << r.name; }

    const ShortReply shortReplies[] = {
        { "OneRecordAwayFromItsSlot", 6, { { 5, "NOTCH", 100.0, 2.0, -3.0, 1 } }, false,
          5, { 5, "NOTCH", 100.0, 2.0, -3.0, 1 } },
        // A slot it did not list: a new record of that slot.
        { "TwoRecordsAfterAFullDevice", 8, { coeff (0), coeff (1) }, true,
          4, { 4, "NOTCH", 10.0, 1.0, 0.0, 1 } },
    };

    juce::var element (const Listed& l) { return filterElement (l.x, l.type, l.fc, l.q, l.g); }

    // A button's four lines, as one text.
    juce::String linesOf (const Listed* l)
    {
        if (l == nullptr || juce::String (l->type) == "COEFF")
            return "off|||";
        const juce::String type (l->type);
        const auto caption = type == "LPS" ? juce::String ("LS") : type == "HPS" ? juce::String ("HS") : type;
        return caption + "|" + juce::String::formatted ("%.0f|%.2f|%.1f", l->fc, l->q, l->g);
    }

    juce::String linesOf (const MiniFilterComponent& button) { return button.getLines().joinIntoString ("|"); }

    // Whether a record's check takes in its type, or its values alone.
    enum class WithType { yes, no };

    // The controls hold the record an edit starts from.
    void expectControlsLoad (AcousticSettingsComponent& tab, const Listed& record, WithType withType = WithType::yes)
    {
        if (withType == WithType::yes)
        {
            EXPECT_EQ (control<juce::ComboBox> (tab, ids::acoustics::type).getSelectedId(), record.typeId) << "type, slot " << record.x;
        }
        EXPECT_NEAR (control<juce::Slider> (tab, ids::acoustics::frequency).getValue(), record.fc, 1e-9) << "frequency, slot " << record.x;
        EXPECT_NEAR (control<juce::Slider> (tab, ids::acoustics::q).getValue(), record.q, 1e-9) << "Q, slot " << record.x;
        EXPECT_NEAR (control<juce::Slider> (tab, ids::acoustics::gain).getValue(), record.g, 1e-9) << "gain, slot " << record.x;
    }

    // The device holds the record in its slot.
    void expectDeviceHolds (const testsupport::Simulator& sim, const juce::String& ip, const Listed& record,
                            WithType withType = WithType::yes)
    {
        const auto atDevice = sim.state (ip, "audio/filters/roomUser")["sos"][record.x];
        if (withType == WithType::yes)
        {
            EXPECT_EQ (atDevice["type"].toString(), record.type) << "slot " << record.x;
        }
        EXPECT_DOUBLE_EQ ((double) atDevice["fc"], record.fc) << "slot " << record.x;
        EXPECT_DOUBLE_EQ ((double) atDevice["q"], record.q) << "slot " << record.x;
        EXPECT_DOUBLE_EQ ((double) atDevice["g"], record.g) << "slot " << record.x;
    }

    class ShortRepliesOfFilters : public ::testing::TestWithParam<ShortReply> {};
}

TEST_P (ShortRepliesOfFilters, ShowLoadAndSendTheDevicesRecordOfEachSlot)
{
    const auto& r = GetParam();
    const auto a = testsupport::deviceAddress (r.host), full = testsupport::deviceAddress (r.host + 1);
    testsupport::Simulator sim ({ "ip=" + a + ",name=Short", "ip=" + full + ",name=Full" });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    // The device keeps its 20 slots; its reply lists only these.
    juce::Array<juce::var> sos;
    for (auto& l : r.listed)
        sos.add (element (l));
    const auto reply = juce::JSON::toString (roomFilters (sos));
    ASSERT_TRUE (sim.setFault (a, "status", { { "path", "audio/filters/roomUser" }, { "method", "GET" }, { "status", 200 }, { "body", reply } }).isObject());

    juce::Array<juce::var> all;
    for (auto& l : inOrderNotches())
        all.add (element (l));
    ASSERT_TRUE (sim.setState (full, "audio/filters/roomUser", roomFilters (all), true));

    auto device = onlineDevice (a, "02:00:7f:01:00:" + juce::String (r.host + 10));
    ASSERT_EQ (device->getStatus().connectionStatus, ConnectionStatus::online);

    ShownTab onScreen;
    ASSERT_TRUE (onScreen.window.shown());
    auto& selection = onScreen.selection;
    auto& tab = onScreen.tab;

    std::shared_ptr<Loudspeaker> fullDevice;
    if (r.afterAFullDevice)
    {
        fullDevice = onlineDevice (full, "02:00:7f:01:00:" + juce::String (r.host + 11));
        selection.selectOnly (fullDevice);
        ASSERT_TRUE (pumpUntil ([&] { return tab.getFilterButton (19)->getLines()[1] == "2900"; }, 20000));
    }

    selection.selectOnly (device);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == device; }, 20000));
    sim.clearLog();

    for (int slot = 0; slot < 20; ++slot)
        EXPECT_EQ (linesOf (*tab.getFilterButton (slot)), linesOf (listedIn (r.listed, slot))) << "slot " << slot;

    const auto shown = linesOf (*tab.getFilterButton (r.slot));
    ASSERT_TRUE (testsupport::clickThroughX (*tab.getFilterButton (r.slot)));
    ASSERT_TRUE (pumpUntil ([&] { return tab.getCurrentSlot() == r.slot; }, 20000));
    EXPECT_EQ (linesOf (*tab.getFilterButton (r.slot)), shown);
    expectControlsLoad (tab, r.loaded);

    // A click on the gain slider's track: the record goes out with the gain it chose.
    auto& gain = control<juce::Slider> (tab, ids::acoustics::gain);
    ASSERT_TRUE (testsupport::clickThroughX (gain));
    ASSERT_TRUE (pumpUntil ([&] { return gain.getValue() != r.loaded.g; }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));

    ASSERT_EQ (puts (sim, a, "audio/filters/roomUser"), 1);
    const auto sent = lastFilterPut (sim, a, r.loaded.type);
    expectFilterPut (sent, r.slot, r.loaded.type, r.loaded.fc, gain.getValue(), r.loaded.q);
    EXPECT_EQ (tab.getFilterButton (r.slot)->getLines()[3], juce::String::formatted ("%.1f", gain.getValue()));

    expectDeviceHolds (sim, a, withGain (r.loaded, gain.getValue()));
}

INSTANTIATE_TEST_SUITE_P (Devices, ShortRepliesOfFilters, ::testing::ValuesIn (shortReplies),
                          [] (const ::testing::TestParamInfo<ShortReply>& p) { return std::string (p.param.name); });

// The records of one device by their slot, however its reply orders them, also when it is read
// again and lists fewer: the user edits several slots in turn (a click on the slot's button,
// then one on the gain slider's track), and each edit sends that slot's own record with the new
// gain, or a new record of the slot where the device listed none. The response graph sums the
// records the buttons show.
namespace
{
    // What the graph draws is the sum of the records on the buttons: the same points, and the
    // curve's pixels where those points fall on the plot.
    void expectGraphSumsTheButtons (AcousticSettingsComponent& tab)
    {
        auto& graph = control<FrequencyGraphComponent> (tab, ids::acoustics::graph);
        const auto image = graph.createComponentSnapshot (graph.getLocalBounds()); // paints it

        std::array<Filter, 20> shown;
        for (int slot = 0; slot < 20; ++slot)
            shown[(size_t) slot] = tab.getFilterButton (slot)->getFilter();

        const auto expected = FrequencyGraphComponent::filterSum (shown);
        const auto& drawn = graph.getSumPoints();
        ASSERT_EQ (drawn.size(), expected.size());

        for (size_t n = 0; n < drawn.size(); ++n)
        {
            if (drawn[n].frequency != expected[n].frequency || drawn[n].level != expected[n].level)
            {
                ADD_FAILURE() << "the graph draws " << drawn[n].level << " dB at " << drawn[n].frequency << " Hz, the buttons sum to "
                              << expected[n].level << " dB at " << expected[n].frequency << " Hz (point " << n << ")";
                break;
            }
        }

        // The curve's blue, also where a grid line crosses it, within two pixels of the point.
        auto curveNear = [&image] (int x, int y)
        {
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                {
                    const auto c = image.getPixelAt (x + dx, y + dy);
                    if (c.getBlue() > c.getRed() + 60 && c.getBlue() > c.getGreen() + 60)
                        return true;
                }
            return false;
        };

        for (size_t n = 0; n < expected.size(); n += 10)
        {
            const auto& p = expected[n];
            if (p.level < FrequencyGraphComponent::minLevel + 1.0f || p.level > FrequencyGraphComponent::maxLevel - 1.0f)
                continue;

            EXPECT_TRUE (curveNear ((int) graph.frequencyToX (p.frequency), (int) graph.levelToY (p.level)))
                << "no curve at " << p.frequency << " Hz, " << p.level << " dB";
        }
    }

    struct SlotRecords
    {
        const char* name;
        int host;
        std::vector<Listed> first;    // what the device listed before it was read again; empty: it was not
        std::vector<Listed> listed;   // what it lists when the user edits
        std::vector<int> edits;       // the slots the user edits, in turn
    };

    void PrintTo (const SlotRecords& r, std::ostream* out) { *out << r.name; }

    // Twenty records of every type, each its own, in the order given.
    std::vector<Listed> allTwenty (bool reverse)
    {
        std::vector<Listed> all;
        for (int n = 0; n < 20; ++n)
        {
            const auto x = reverse ? 19 - n : n;
            const double g = -1.0 - 0.3 * x;
            switch (x % 3)
            {
                case 0:  all.push_back (notch (x, 200.0 + 300.0 * x, 1.0 + 0.25 * x, g)); break;
                case 1:  all.push_back ({ x, "LPS", 60.0 + 10.0 * x, 0.4 + 0.01 * x, g, 2 }); break;
                default: all.push_back ({ x, "HPS", 3000.0 + 100.0 * x, 0.5 + 0.01 * x, g, 3 }); break;
            }
        }
        return all;
    }

    // What a click on the slot's button loads: the listed record, else a new one of the slot.
    Listed loadedFor (const std::vector<Listed>& listed, int slot)
    {
        if (auto* l = listedIn (listed, slot))
            return *l;
        return notch (slot, 10.0, 1.0, 0.0);
    }

    const SlotRecords slotRecords[] = {
        // Slot 0 first, which the device did not list: it must not take slot 5's record.
        { "SlotFiveListedAtPositionZero", 20, {}, { notch (5, 100.0, 2.0, -3.0) }, { 0, 5 } },
        { "AllTwentyInReverseOrder", 22, {}, allTwenty (true),
          { 19, 0, 10, 9, 1, 18, 5, 14, 2, 17, 3, 16, 4, 15, 6, 13, 7, 12, 8, 11 } },
        // Read again after a full reply (slot 9 held a 1900 Hz notch): the slots it no longer
        // lists are new records.
        { "ShorterReplyAfterAFullOne", 24, inOrderNotches(), { coeff (0), notch (1, 250.0, 2.5, -4.0) }, { 9, 1, 19 } },
    };

    class SlotRecordsOfFilters : public ::testing::TestWithParam<SlotRecords> {};
}

TEST_P (SlotRecordsOfFilters, EachEditSendsItsOwnSlotsRecord)
{
    const auto& r = GetParam();
    const auto a = testsupport::deviceAddress (r.host);
    testsupport::Simulator sim ({ "ip=" + a + ",name=Slots" });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    // The device's replies list these elements, in this order; what it holds takes the writes.
    auto replyListing = [&] (const std::vector<Listed>& listed)
    {
        juce::Array<juce::var> sos;
        for (auto& l : listed)
            sos.add (element (l));
        sim.clearFaults (a);
        return sim.setFault (a, "status", { { "path", "audio/filters/roomUser" }, { "method", "GET" }, { "status", 200 },
                                            { "body", juce::JSON::toString (roomFilters (sos)) } }).isObject();
    };

    auto showsListed = [] (AcousticSettingsComponent& t, const std::vector<Listed>& listed)
    {
        for (int slot = 0; slot < 20; ++slot)
            if (linesOf (*t.getFilterButton (slot)) != linesOf (listedIn (listed, slot)))
                return false;
        return true;
    };

    ASSERT_TRUE (replyListing (r.first.empty() ? r.listed : r.first));
    auto device = onlineDevice (a, "02:00:7f:01:00:" + juce::String (r.host + 10));
    ASSERT_EQ (device->getStatus().connectionStatus, ConnectionStatus::online);

    ShownTab onScreen;
    ASSERT_TRUE (onScreen.window.shown());
    auto& selection = onScreen.selection;
    auto& tab = onScreen.tab;
    selection.selectOnly (device);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == device; }, 20000));

    if (! r.first.empty())
    {
        ASSERT_TRUE (pumpUntil ([&] { return showsListed (tab, r.first); }, 20000));

        // Found again, as after a return: the device is read again and lists fewer records.
        ASSERT_TRUE (replyListing (r.listed));
        device->initialize (a);
        ASSERT_TRUE (pumpUntil ([&] { return testsupport::settled (*device) && showsListed (tab, r.listed); }, 20000));
    }

    ASSERT_TRUE (testsupport::flushMessages());
    for (int slot = 0; slot < 20; ++slot)
        EXPECT_EQ (linesOf (*tab.getFilterButton (slot)), linesOf (listedIn (r.listed, slot))) << "slot " << slot;
    expectGraphSumsTheButtons (tab);
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));
    sim.clearLog();

    auto& gain = control<juce::Slider> (tab, ids::acoustics::gain);
    std::vector<Listed> sent;   // each edited record, with the gain clicked

    for (int slot : r.edits)
    {
        SCOPED_TRACE ("slot " + std::to_string (slot));
        const auto loaded = loadedFor (r.listed, slot);

        ASSERT_TRUE (testsupport::clickThroughX (*tab.getFilterButton (slot)));
        ASSERT_TRUE (pumpUntil ([&] { return tab.getCurrentSlot() == slot; }, 20000));
        expectControlsLoad (tab, loaded);

        ASSERT_TRUE (testsupport::clickThroughX (gain));
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (gain.getValue() - loaded.g) > 0.05; }, 20000));
        ASSERT_TRUE (testsupport::flushMessages());
        ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));

        const auto bodies = testsupport::putBodies (sim, a, "audio/filters/roomUser");
        ASSERT_EQ (bodies.size(), (int) sent.size() + 1) << "one write per edit";
        expectFilterPut (bodies.getLast()["sos"][0], slot, loaded.type, loaded.fc, gain.getValue(), loaded.q);
        sent.push_back (withGain (loaded, gain.getValue()));
    }

    // Each slot holds its edit at the device and on its button; the others show what the
    // device listed.
    ASSERT_TRUE (testsupport::flushMessages());
    for (auto& record : sent)
        expectDeviceHolds (sim, a, record);

    // The edit, listed last, wins over what the device listed.
    std::vector<Listed> held = r.listed;
    held.insert (held.end(), sent.begin(), sent.end());
    for (int slot = 0; slot < 20; ++slot)
        EXPECT_EQ (linesOf (*tab.getFilterButton (slot)), linesOf (listedIn (held, slot))) << "slot " << slot;

    expectGraphSumsTheButtons (tab);
}

INSTANTIATE_TEST_SUITE_P (Devices, SlotRecordsOfFilters, ::testing::ValuesIn (slotRecords),
                          [] (const ::testing::TestParamInfo<SlotRecords>& p) { return std::string (p.param.name); });

// A control moved while the device is away, whose slot the device changed meanwhile (its own
// panel, another manager): once the device is back and read again, the one write carries the
// value the user moved and the device's new values for the rest, and the button shows that
// record. A slot the user did not touch shows the device's new record and is not written.
namespace
{
    struct EditWhileAway
    {
        const char* name;
        int host;
        const char* moved;     // the slider the user clicks
        Listed before;         // slot 2 when the device goes
        Listed atReturn;       // slot 2 as the device holds it when it comes back
    };

    void PrintTo (const EditWhileAway& c, std::ostream* out) { *out << c.name; }

    const EditWhileAway editsWhileAway[] = {
        { "GainWhileTheDeviceMovedFrequencyAndQ", 30, ids::acoustics::gain,
          notch (2, 500.0, 2.0, -6.0), notch (2, 800.0, 4.0, -6.0) },
        { "FrequencyWhileTheDeviceMovedGain", 32, ids::acoustics::frequency,
          notch (2, 500.0, 2.0, -6.0), notch (2, 500.0, 2.0, -10.0) },
        { "QWhileTheDeviceMovedFrequencyAndGain", 34, ids::acoustics::q,
          notch (2, 500.0, 2.0, -6.0), notch (2, 1200.0, 2.0, -3.0) },
        // The user's value stands over the device's own change of the same field.
        { "GainWhileTheDeviceMovedGainToo", 36, ids::acoustics::gain,
          notch (2, 500.0, 2.0, -6.0), notch (2, 700.0, 2.0, -15.0) },
        { "GainWithTheDeviceUnchanged", 38, ids::acoustics::gain,
          notch (2, 500.0, 2.0, -6.0), notch (2, 500.0, 2.0, -6.0) },
    };

    class FilterEditWhileAway : public ::testing::TestWithParam<EditWhileAway> {};
}

TEST_P (FilterEditWhileAway, CarriesTheDevicesNewValuesOnceBack)
{
    const auto& c = GetParam();
    const auto a = testsupport::deviceAddress (c.host);
    testsupport::Simulator sim ({ "ip=" + a + ",name=Away" });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    const Listed otherBefore = notch (7, 3000.0, 1.5, -2.0), otherAtReturn = notch (7, 4000.0, 5.0, -12.0);
    auto holds = [&] (const Listed& slot2, const Listed& slot7)
    {
        juce::Array<juce::var> sos;
        for (int n = 0; n < 20; ++n)
            sos.add (n == 2 ? element (slot2) : n == 7 ? element (slot7) : element (coeff (n)));
        return sim.setState (a, "audio/filters/roomUser", roomFilters (sos), true);
    };
    ASSERT_TRUE (holds (c.before, otherBefore));

    auto device = onlineDevice (a, "02:00:7f:01:00:" + juce::String (c.host + 10));
    ASSERT_EQ (device->getStatus().connectionStatus, ConnectionStatus::online);

    ShownTab onScreen;
    ASSERT_TRUE (onScreen.window.shown());
    auto& selection = onScreen.selection;
    auto& tab = onScreen.tab;
    selection.selectOnly (device);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == device; }, 20000));

    ASSERT_TRUE (testsupport::clickThroughX (*tab.getFilterButton (2)));
    ASSERT_TRUE (pumpUntil ([&] { return tab.getCurrentSlot() == 2; }, 20000));
    EXPECT_EQ (linesOf (*tab.getFilterButton (2)), linesOf (&c.before));
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));

    // Away: its connections are refused until the loudspeaker gives up on it.
    ASSERT_TRUE (uitest::goAway (sim, a, *device));

    // A click on the slider's track while it is away.
    auto& slider = control<juce::Slider> (tab, c.moved);
    const auto valueBefore = slider.getValue();
    ASSERT_TRUE (testsupport::clickThroughX (slider));
    ASSERT_TRUE (pumpUntil ([&] { return slider.getValue() != valueBefore; }, 20000));
    const auto chosen = slider.getValue();

    auto withChosen = [&] (Listed record)
    {
        const juce::String moved (c.moved);
        if (moved == ids::acoustics::gain)           record.g = chosen;
        else if (moved == ids::acoustics::frequency) record.fc = chosen;
        else                                         record.q = chosen;
        return record;
    };

    ASSERT_TRUE (testsupport::flushMessages());
    const auto choiceOverLastRead = withChosen (c.before);
    EXPECT_EQ (linesOf (*tab.getFilterButton (2)), linesOf (&choiceOverLastRead)) << "the choice over the record last read";
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));

    // Changed meanwhile, and back: found again and read.
    ASSERT_TRUE (holds (c.atReturn, otherAtReturn));
    sim.clearFaults (a);
    sim.clearLog();
    device->initialize (a);
    ASSERT_TRUE (pumpUntil ([&] { return testsupport::putBodies (sim, a, "audio/filters/roomUser").size() > 0; }, 20000));
    ASSERT_TRUE (pumpUntil ([&] { return testsupport::settled (*device); }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ device.get() }));
    EXPECT_EQ (device->getStatus().connectionStatus, ConnectionStatus::online);

    const auto expected = withChosen (c.atReturn);
    const auto bodies = testsupport::putBodies (sim, a, "audio/filters/roomUser");
    ASSERT_EQ (bodies.size(), 1) << "one write, of the slot the user edited";
    expectFilterPut (bodies[0]["sos"][0], 2, "NOTCH", expected.fc, expected.g, expected.q);

    expectDeviceHolds (sim, a, expected, WithType::no);

    // The window shows what the device holds, and the controls load it.
    EXPECT_EQ (linesOf (*tab.getFilterButton (2)), linesOf (&expected));
    EXPECT_EQ (linesOf (*tab.getFilterButton (7)), linesOf (&otherAtReturn));
    expectControlsLoad (tab, expected, WithType::no);
    expectGraphSumsTheButtons (tab);
}

INSTANTIATE_TEST_SUITE_P (Devices, FilterEditWhileAway, ::testing::ValuesIn (editsWhileAway),
                          [] (const ::testing::TestParamInfo<EditWhileAway>& p) { return std::string (p.param.name); });

TEST (AcousticsTab, EditedSlotWearsTheYellowFrame)
{
    DeviceTreeView::Selection selection;
    AcousticSettingsComponent tab (selection);
    tab.setSize (700, 600);

    tab.getFilterButton (12)->triggerClick();
    ASSERT_TRUE (testsupport::flushMessages());
    const auto image = tab.createComponentSnapshot (tab.getLocalBounds());

    for (int slot = 0; slot < 20; ++slot)
    {
        const auto bounds = tab.getFilterButton (slot)->getBounds();
        const auto edge = image.getPixelAt (bounds.getX() + 1, bounds.getCentreY());
        const auto top = image.getPixelAt (bounds.getCentreX(), bounds.getY() + 1);
        EXPECT_EQ (isFrameYellow (edge) && isFrameYellow (top), slot == 12) << "slot " << slot;
        EXPECT_EQ (tab.getFilterButton (slot)->getToggleState(), slot == 12);
    }
}

// Several devices selected, each holding a record of its own in the edited slot: after an edit
// on the tab every selected device holds the one record the tab shows for the slot (the shown
// device's record with the user's change over it), not the change over a record of its own
// that the screen does not show. Each keeps its owner, and every shelf's Q stays in the
// shelves' range. Clicked, typed and keyed as the user does.
namespace
{
    enum class Edit { typeKeyedDown, qTyped, gainClicked, frequencyClicked, presetKeyedDown };

    struct OwnedRecord
    {
        const char* owner;
        Listed record;
    };

    struct EditOfSeveral
    {
        const char* name;
        int host;                          // the first of three
        Edit edit;
        const char* typed;                 // qTyped: the text typed into the Q slider's box
        std::array<OwnedRecord, 3> held;   // slot 6 of each device before the edit, the shown one first
        Listed shows;                      // the slot afterwards; a clicked field takes the slider's value
    };

    void PrintTo (const EditOfSeveral& c, std::ostream* out) { *out << c.name; }

    constexpr int editedSlot = 6;

    Listed lowShelf (double fc, double q, double g)  { return { editedSlot, "LPS", fc, q, g, 2 }; }
    Listed highShelf (double fc, double q, double g) { return { editedSlot, "HPS", fc, q, g, 3 }; }
    Listed notchAt (double fc, double q, double g)   { return notch (editedSlot, fc, q, g); }

    // A shown notch over two low shelves, one of them far outside a shelf's Q range.
    const std::array<OwnedRecord, 3> notchOverShelves {{ { "DEVICE", notchAt (1000.0, 1.0, -6.0) },
                                                         { "USER",   lowShelf (600.0, 4.0, -3.0) },
                                                         { "CLOUD",  lowShelf (100.0, 2.0, -8.0) } }};
    // A shown low shelf over a notch of a high Q and a high shelf.
    const std::array<OwnedRecord, 3> shelfOverOthers {{ { "DEVICE", lowShelf (150.0, 0.5, -4.0) },
                                                        { "USER",   notchAt (300.0, 8.0, -12.0) },
                                                        { "CLOUD",  highShelf (2000.0, 0.35, -2.0) } }};

    const EditOfSeveral editsOfSeveral[] = {
        // The type box takes the Q to its shelf limit.
        { "NotchToLowShelf", 40, Edit::typeKeyedDown, nullptr, notchOverShelves, lowShelf (1000.0, 0.71, -6.0) },
        { "LowShelfToHighShelf", 43, Edit::typeKeyedDown, nullptr, shelfOverOthers, highShelf (150.0, 0.5, -4.0) },
        { "QTypedOnANotch", 46, Edit::qTyped, "5", notchOverShelves, notchAt (1000.0, 5.0, -6.0) },
        // A shelf's Q is held at its upper limit.
        { "QTypedOnALowShelf", 49, Edit::qTyped, "5", shelfOverOthers, lowShelf (150.0, 0.707, -4.0) },
        // As after "Select all devices": a 140 Hz low shelf on another device, a notch shown.
        { "GainClickedOnANotch", 52, Edit::gainClicked, nullptr,
          {{ { "DEVICE", notchAt (1000.0, 1.0, -6.0) }, { "USER", lowShelf (140.0, 0.71, -2.0) }, { "CLOUD", lowShelf (100.0, 2.0, -8.0) } }},
          notchAt (1000.0, 1.0, -6.0) },
        { "FrequencyClickedOnALowShelf", 55, Edit::frequencyClicked, nullptr, shelfOverOthers, lowShelf (150.0, 0.5, -4.0) },
        { "BassTiltPreset", 58, Edit::presetKeyedDown, nullptr, notchOverShelves, lowShelf (140.0, 0.71, -2.0) },
    };

    // A key as JUCE hands it to the control that has the focus (as testsupport::typeInto does):
    // a click on a combo box would open its pop-up instead.
    bool pressKey (juce::Component& target, int keyCode)
    {
        return target.keyPressed (juce::KeyPress (keyCode));
    }

    // The text box of a slider, which the user clicks to type a value.
    juce::Label* textBoxOf (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                return box;
        return nullptr;
    }

    bool isShelf (const juce::String& type) { return type == "LPS" || type == "HPS"; }

    class EditsOfSeveralDevices : public ::testing::TestWithParam<EditOfSeveral> {};
}

TEST_P (EditsOfSeveralDevices, EveryDeviceHoldsTheRecordTheTabShows)
{
    const auto& c = GetParam();
    const std::array<juce::String, 3> ips { testsupport::deviceAddress (c.host), testsupport::deviceAddress (c.host + 1),
                                            testsupport::deviceAddress (c.host + 2) };
    testsupport::Simulator sim ({ "ip=" + ips[0] + ",name=Shown", "ip=" + ips[1] + ",name=Second", "ip=" + ips[2] + ",name=Third" });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    std::vector<std::shared_ptr<Loudspeaker>> devices;
    for (size_t n = 0; n < ips.size(); ++n)
    {
        const auto& [owner, record] = c.held[n];
        juce::Array<juce::var> sos;
        for (int x = 0; x < 20; ++x)
            sos.add (x == editedSlot ? testsupport::object ({ { "x", x }, { "owner", owner }, { "type", record.type },
                                                               { "fc", record.fc }, { "g", record.g }, { "q", record.q } })
                                     : element (coeff (x)));
        ASSERT_TRUE (sim.setState (ips[n], "audio/filters/roomUser", roomFilters (sos), true));

        devices.push_back (onlineDevice (ips[n], "02:00:7f:01:00:" + juce::String (c.host + (int) n + 10)));
        ASSERT_EQ (devices.back()->getStatus().connectionStatus, ConnectionStatus::online) << ips[n];
    }

    ShownTab onScreen;
    ASSERT_TRUE (onScreen.window.shown());
    auto& tab = onScreen.tab;
    for (auto& d : devices)
        onScreen.selection.addToSelection (d);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == devices[0]; }, 20000));

    ASSERT_TRUE (testsupport::clickThroughX (*tab.getFilterButton (editedSlot)));
    ASSERT_TRUE (pumpUntil ([&] { return tab.getCurrentSlot() == editedSlot; }, 20000));
    expectControlsLoad (tab, c.held[0].record);
    ASSERT_TRUE (testsupport::sendWhatIsMarked (devices));
    sim.clearLog();

    auto& type = control<juce::ComboBox> (tab, ids::acoustics::type);
    auto& frequency = control<juce::Slider> (tab, ids::acoustics::frequency);
    auto& q = control<juce::Slider> (tab, ids::acoustics::q);
    auto& gain = control<juce::Slider> (tab, ids::acoustics::gain);
    auto shows = c.shows;

    switch (c.edit)
    {
        case Edit::typeKeyedDown:
            ASSERT_TRUE (pressKey (type, juce::KeyPress::downKey));
            break;

        case Edit::presetKeyedDown:
            ASSERT_TRUE (pressKey (control<juce::ComboBox> (tab, ids::acoustics::preset), juce::KeyPress::downKey));
            break;

        case Edit::qTyped:
        {
            auto* box = textBoxOf (q);
            ASSERT_NE (box, nullptr);
            ASSERT_TRUE (testsupport::clickThroughX (*box));
            ASSERT_TRUE (pumpUntil ([&] { return box->getCurrentTextEditor() != nullptr; }, 20000));
            auto& editor = *box->getCurrentTextEditor();
            ASSERT_TRUE (testsupport::typeInto (editor, c.typed));
            ASSERT_TRUE (pressKey (editor, juce::KeyPress::returnKey));
            ASSERT_TRUE (pumpUntil ([&] { return box->getCurrentTextEditor() == nullptr; }, 20000));
            break;
        }

        case Edit::gainClicked:
            ASSERT_TRUE (testsupport::clickThroughX (gain));
            ASSERT_TRUE (pumpUntil ([&] { return gain.getValue() != c.held[0].record.g; }, 20000));
            shows.g = gain.getValue();
            break;

        case Edit::frequencyClicked:
            ASSERT_TRUE (testsupport::clickThroughX (frequency));
            ASSERT_TRUE (pumpUntil ([&] { return frequency.getValue() != c.held[0].record.fc; }, 20000));
            shows.fc = frequency.getValue();
            break;
    }

    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked (devices));

    // What the tab shows: the slot's button, and the controls to their steps (a shelf's Q held
    // at 0.707 shows as 0.71).
    EXPECT_EQ (linesOf (*tab.getFilterButton (editedSlot)), linesOf (&shows));
    EXPECT_EQ (type.getSelectedId(), shows.typeId);
    EXPECT_NEAR (frequency.getValue(), shows.fc, 0.05);
    EXPECT_NEAR (q.getValue(), shows.q, 0.005);
    EXPECT_NEAR (gain.getValue(), shows.g, 0.05);

    for (size_t n = 0; n < ips.size(); ++n)
    {
        SCOPED_TRACE ("device " + std::to_string (n) + " at " + ips[n].toStdString());

        // One write of the slot, its coefficients those of the record.
        const auto bodies = testsupport::putBodies (sim, ips[n], "audio/filters/roomUser");
        ASSERT_EQ (bodies.size(), 1);
        ASSERT_EQ (bodies[0]["sos"].size(), 1);
        expectFilterPut (bodies[0]["sos"][0], editedSlot, shows.type, shows.fc, shows.g, shows.q);

        expectDeviceHolds (sim, ips[n], shows);
        const auto atDevice = sim.state (ips[n], "audio/filters/roomUser")["sos"][editedSlot];
        EXPECT_EQ (atDevice["owner"].toString(), c.held[n].owner);
        if (isShelf (atDevice["type"].toString()))
        {
            EXPECT_GE ((double) atDevice["q"], 0.35);
            EXPECT_LE ((double) atDevice["q"], 0.71);
        }

        // The slots the user did not touch stay as they were.
        const auto held = sim.state (ips[n], "audio/filters/roomUser")["sos"];
        for (int x = 0; x < 20; ++x)
        {
            if (x != editedSlot)
            {
                EXPECT_EQ (held[x]["type"].toString(), "COEFF") << "slot " << x;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Devices, EditsOfSeveralDevices, ::testing::ValuesIn (editsOfSeveral),
                          [] (const ::testing::TestParamInfo<EditOfSeveral>& p) { return std::string (p.param.name); });

// A device whose filters could not be read from the start, shown with another device selected:
// a gain typed into one of its slots shows "?" on the lines the device has not reported, not the
// placeholders of a new record, and the other device takes the gain over its own record. Once the
// device answers (asked again on the registry's clock), the button shows its record with the
// user's gain, and that record reaches it. Clicked and typed as the user does.
TEST (AcousticsTab, FieldsOfAFilterNeverReadShowAsUnknownUntilTheDeviceAnswers)
{
    const auto a = testsupport::deviceAddress (70), b = testsupport::deviceAddress (71);
    testsupport::Simulator sim ({ "ip=" + a + ",name=Unread", "ip=" + b + ",name=Other" });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    constexpr int slot = 3;
    const Listed unreadHolds = notch (slot, 2500.0, 4.0, -5.0), otherHolds { slot, "LPS", 120.0, 0.5, -3.0, 2 };
    for (auto& [ip, held] : { std::pair (a, unreadHolds), std::pair (b, otherHolds) })
    {
        juce::Array<juce::var> sos;
        for (int x = 0; x < 20; ++x)
            sos.add (element (x == slot ? held : coeff (x)));
        ASSERT_TRUE (sim.setState (ip, "audio/filters/roomUser", roomFilters (sos), true));
    }
    ASSERT_TRUE (sim.setFault (a, "status", { { "path", "audio/filters/roomUser" }, { "method", "GET" }, { "status", 500 } }).isObject());

    auto unread = onlineDevice (a, "02:00:7f:01:00:80");
    auto other = onlineDevice (b, "02:00:7f:01:00:81");
    ASSERT_EQ (unread->getStatus().connectionStatus, ConnectionStatus::online);
    ASSERT_EQ (other->getStatus().connectionStatus, ConnectionStatus::online);
    ASSERT_GT (testsupport::requestCount (sim, a, "audio/filters/roomUser", "GET"), 0);

    ShownTab onScreen;
    ASSERT_TRUE (onScreen.window.shown());
    auto& tab = onScreen.tab;
    onScreen.selection.addToSelection (unread);
    onScreen.selection.addToSelection (other);
    ASSERT_TRUE (pumpUntil ([&] { return tab.getShownDevice() == unread; }, 20000));

    auto& button = *tab.getFilterButton (slot);
    EXPECT_EQ (linesOf (button), "off|||");
    ASSERT_TRUE (testsupport::clickThroughX (button));
    ASSERT_TRUE (pumpUntil ([&] { return tab.getCurrentSlot() == slot; }, 20000));
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ unread.get(), other.get() }));
    sim.clearLog();

    ASSERT_TRUE (testsupport::typeIntoSliderBox (control<juce::Slider> (tab, ids::acoustics::gain), "-7.5"));
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ unread.get(), other.get() }));

    EXPECT_EQ (linesOf (button), "?|?|?|-7.5");
    EXPECT_EQ (puts (sim, a, "audio/filters/roomUser"), 0) << "a write that needs the device's values waits for them";
    const auto toOther = testsupport::putBodies (sim, b, "audio/filters/roomUser");
    ASSERT_EQ (toOther.size(), 1);
    expectFilterPut (toOther[0]["sos"][0], slot, "LPS", 120.0, -7.5, 0.5);
    expectDeviceHolds (sim, b, withGain (otherHolds, -7.5));

    // Asked again on the registry's clock while the read still fails: nothing changes.
    const auto readsBefore = testsupport::requestCount (sim, a, "audio/filters/roomUser", "GET");
    unread->registryTick();
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ unread.get() }));
    EXPECT_EQ (testsupport::requestCount (sim, a, "audio/filters/roomUser", "GET"), readsBefore + 1);
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (linesOf (button), "?|?|?|-7.5");
    EXPECT_EQ (puts (sim, a, "audio/filters/roomUser"), 0);

    // Readable: asked again once the back-off of its failures has passed, on the registry's ticks.
    sim.clearFaults (a);
    for (int tick = 0; tick < 25 && puts (sim, a, "audio/filters/roomUser") == 0; ++tick)
    {
        unread->registryTick();
        ASSERT_TRUE (testsupport::sendWhatIsMarked ({ unread.get() }));
    }
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ unread.get(), other.get() }));
    ASSERT_TRUE (testsupport::flushMessages());

    const auto edited = withGain (unreadHolds, -7.5);
    const auto toUnread = testsupport::putBodies (sim, a, "audio/filters/roomUser");
    ASSERT_EQ (toUnread.size(), 1);
    expectFilterPut (toUnread[0]["sos"][0], slot, "NOTCH", edited.fc, edited.g, edited.q);
    expectDeviceHolds (sim, a, edited);
    EXPECT_EQ (linesOf (button), linesOf (&edited));
    expectControlsLoad (tab, edited);
    EXPECT_EQ (testsupport::putBodies (sim, b, "audio/filters/roomUser").size(), 1) << "the other device's write is not repeated";
}
