// The zone row and the store-preset dialog against a real registry with simulated devices:
// the volume, mute and preset requests the row sends, what the row shows as its devices report
// (a return, a refused write, another manager's change, a move to another zone), storing a
// preset, and both after the registry has deleted their zone.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include <algorithm>

#include "core/zone.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "support/ui/windowclick.h"
#include "ui/componentids.h"
#include "ui/storepresetcomponent.h"
#include "ui/uitestsupport.h"
#include "ui/volumecomponent.h"
#include "ui/zonetreecomponent.h"

using testsupport::control;
using testsupport::deviceAddress;

using testsupport::part;
using testsupport::pumpUntil;
using testsupport::putBodies;
namespace ids = componentIds;

namespace
{
    struct Volume { juce::String ip; double level; };

    // Zone 5, "Lobby", as an installation with older firmware has it: "Old" answers every
    // volume read with an error, so its level is never known; "Deep" is at -125 dB, below the
    // Operate window knob's range; the controller "Rack" is at -6 dB. Old joins the zone first.
    struct MixedLobby
    {
        const juce::String old, deep, rack;
        testsupport::Simulator sim;
        uitest::Registry registry;
        bool ready = false;

        explicit MixedLobby (int firstHost)
            : old (deviceAddress (firstHost)), deep (deviceAddress (firstHost + 1)), rack (deviceAddress (firstHost + 2)),
              sim ({ "ip=" + old + ",zone=5,zonename=Lobby,name=Old",
                     "ip=" + deep + ",zone=5,zonename=Lobby,name=Deep",
                     "ip=" + rack + ",type=controller,zone=5,zonename=Lobby,name=Rack" })
        {
            ready = sim.ready()
                 && sim.setState (deep, "audio/volume", testsupport::object ({ { "level", -125.0 } }))
                 && sim.setState (rack, "audio/volume", testsupport::object ({ { "level", -6.0 } }))
                 && sim.setFault (old, "status", { { "path", "audio/volume" }, { "method", "GET" }, { "status", 500 } }).isObject()
                 && discover();
        }

        // As uitest::Registry::discover, except that Old never finishes a refresh: its first
        // failed volume read is waited for instead.
        bool discover()
        {
            auto& manager = registry.manager;
            manager.queryDevices();
            manager.stopTimer();
            const juce::StringArray ips { old, deep, rack }, names { "Old", "Deep", "Rack-ctrl" };
            for (int n = 0; n < ips.size(); ++n)
                manager.addDiscoveredDevice (ips[n], "02:00:00:00:00:" + juce::String::toHexString (n + 16).toUpperCase(),
                                             9000, names[n] + "._corvali._tcp.local");
            manager.timerCallback();
            manager.stopTimer();

            const bool settled = pumpUntil ([&]
            {
                if (manager.getDevices().size() < 3 || testsupport::requestCount (sim, old, "audio/volume", "GET") < 1)
                    return false;
                for (auto ip : { deep, rack })
                    if (auto d = manager.findDeviceByIp (ip); d == nullptr || ! uitest::settled (*d))
                        return false;
                return true;
            }, 20000);

            manager.timerCallback(); // connecting: placed in the zone, which reads its volume
            manager.stopTimer();
            return settled && lobby() != nullptr && lobby()->getDevices().size() == 3 && registry.sent();
        }

        Zone* lobby() const { return registry.manager.getZone (5); }

        // After each mute click: the zone and every device as they must be.
        void expectLevelsKept (bool mute) const
        {
            EXPECT_EQ (lobby()->getMute(), mute);
            EXPECT_FLOAT_EQ (lobby()->getLevel(), -125.0f);

            EXPECT_EQ (putBodies (sim, old, "audio/volume").size(), 0) << "Old's level is not known";
            EXPECT_DOUBLE_EQ ((double) sim.state (old, "audio/volume")["level"], -20.0) << "the simulator's own level";

            struct Kept { juce::String ip; double level; };
            for (auto& k : { Kept { deep, -125.0 }, Kept { rack, -6.0 } })
            {
                SCOPED_TRACE (k.ip);
                const auto bodies = putBodies (sim, k.ip, "audio/volume");
                ASSERT_EQ (bodies.size(), 1);
                EXPECT_DOUBLE_EQ ((double) bodies[0]["level"], k.level);
                EXPECT_EQ ((bool) bodies[0]["mute"], mute);
                EXPECT_DOUBLE_EQ ((double) sim.state (k.ip, "audio/volume")["level"], k.level);
                EXPECT_EQ ((bool) sim.state (k.ip, "audio/volume")["mute"], mute);
            }
        }
    };
}

// Mute and unmute clicked on the zone row: the row's slider shows -125 dB, but the mute sends no
// level of the zone's; every device keeps its own, and Old, whose level is not known, gets nothing.
TEST (ZoneMute, RowClicksKeepEveryDeviceLevel)
{
    MixedLobby lobby (41);
    ASSERT_TRUE (lobby.ready) << lobby.sim.startError();
    EXPECT_FLOAT_EQ (lobby.lobby()->getLevel(), -125.0f) << "Deep's level, not Old's placeholder 0 dB";

    ZoneTreeComponent row (5, nullptr);
    testsupport::ShownWindow window (row);
    ASSERT_TRUE (window.shown());
    EXPECT_DOUBLE_EQ (part<juce::Slider> (row, ids::zone::volume).getValue(), -125.0);
    lobby.sim.clearLog();

    for (bool mute : { true, false })
    {
        SCOPED_TRACE (mute ? "mute" : "unmute");
        ASSERT_TRUE (testsupport::clickThroughX (part<juce::TextButton> (row, ids::zone::mute)));
        ASSERT_TRUE (pumpUntil ([&] { return part<juce::TextButton> (row, ids::zone::mute).getToggleState() == mute && lobby.lobby()->getMute() == mute; }, 5000));
        ASSERT_TRUE (lobby.registry.sent());
        EXPECT_EQ (part<juce::TextButton> (row, ids::zone::mute).getButtonText(), mute ? "Mute  (ON)" : "Mute ");
        lobby.expectLevelsKept (mute);
        lobby.sim.clearLog();
    }
}

// The same clicked on the Operate window's knob column: the knob stops at -120 dB, and a mute
// click must not raise the zone to that.
TEST (ZoneMute, KnobClicksKeepEveryDeviceLevel)
{
    MixedLobby lobby (51);
    ASSERT_TRUE (lobby.ready) << lobby.sim.startError();

    VolumeComponent volume (5);
    testsupport::ShownWindow window (volume);
    ASSERT_TRUE (window.shown());
    EXPECT_DOUBLE_EQ (part<juce::Slider> (volume, ids::volume::knob).getValue(), -120.0) << "the knob's lowest";
    lobby.sim.clearLog();

    for (bool mute : { true, false })
    {
        SCOPED_TRACE (mute ? "mute" : "unmute");
        ASSERT_TRUE (testsupport::clickThroughX (part<juce::TextButton> (volume, ids::volume::mute)));
        ASSERT_TRUE (pumpUntil ([&] { return lobby.lobby()->getMute() == mute; }, 5000)) << "sent at the next tick";
        ASSERT_TRUE (lobby.registry.sent());
        EXPECT_DOUBLE_EQ (part<juce::Slider> (volume, ids::volume::knob).getValue(), -120.0);
        lobby.expectLevelsKept (mute);
        lobby.sim.clearLog();
    }
}

// A zone mute that meets a device whose level the application has not read: the device gets
// nothing until a read brings its level, and then the zone's latest choice with that level. A
// level chosen for the zone that could not be sent still goes, with the zone's latest mute.
// "Subject" joins zone 5 first, so it would be the zone's level source; "Anchor" is a plain
// loudspeaker at -30 dB.
namespace
{
    enum class Subject
    {
        readFails,      // its volume read answers 500 until the test clears the fault
        goesOffline,    // read once, then unreachable until it is discovered again, at another level
        noLevel,        // answers every volume read with {"mute": false} and no level
        refusesAWrite,  // read once; refuses the write of the first click, shown offline, and is
                        // discovered again, unmuted at another level
    };

    // A click on the zone row: its mute button, or the "+" of its volume.
    struct Click
    {
        bool plus;
        bool muteAfter;   // the row's mute button and the zone's mute after it
        bool waits;       // the zone logs that Subject's mute or unmute waits for its volume read
    };

    constexpr Click muteWaits { false, true, true }, unmuteWaits { false, false, true };
    constexpr Click muteMarked { false, true, false }, unmuteMarked { false, false, false }, raise { true, false, false };

    struct WaitCase
    {
        const char* name;
        int firstHost;
        Subject subject;
        double levelAtStart;          // the subject's own level before the clicks
        bool mutedAtDevice;           // the subject's own mute
        std::vector<Click> clicks;
        double levelAtReturn;         // the level the subject holds when its read works again
        double levelAtEnd;            // the level of each volume write it receives, and its last
        std::vector<bool> mutesSent;  // each volume write the subject receives, in order
        bool muteAtEnd;
        double zoneLevel;             // the zone's, from the first device whose level was read
    };

    // The zone's level at the end: Subject's own, once read, as the first device whose level is
    // known; Anchor's while Subject never has one.
    double zoneLevelAtEnd (const WaitCase& c) { return c.subject == Subject::noLevel ? -30.0 : c.levelAtEnd; }

    void PrintTo (const WaitCase& c, std::ostream* out) { *out << c.name; }

    const WaitCase waitCases[] = {
        { "ReadFailsAtTheClickAndWorksLater",  61, Subject::readFails,     -20.0, false, { muteWaits },               -20.0, -20.0, { true },  true,  -30.0 },
        { "MuteThenUnmuteBeforeTheRead",       64, Subject::readFails,     -20.0, false, { muteWaits, unmuteWaits },  -20.0, -20.0, {},        false, -30.0 },
        { "MuteThenUnmuteOfAMutedDevice",      67, Subject::readFails,     -20.0, true,  { muteWaits, unmuteWaits },  -20.0, -20.0, { false }, false, -30.0 },
        { "OfflineAtTheClickAndBackElsewhere", 70, Subject::goesOffline,   -20.0, false, { muteWaits },               -35.0, -35.0, { true },  true,  -20.0 },
        { "RepliesWithoutALevel",              73, Subject::noLevel,       -40.0, false, { muteWaits, unmuteWaits },  -40.0, -40.0, {},        false, -30.0 },
        // Neither the unmute nor its old -35 dB reaches it after its return.
        { "UnmuteRefusedThenMuteWhileAway",    76, Subject::refusesAWrite, -35.0, true,  { unmuteMarked, muteWaits }, -10.0, -10.0, { true },  true,  -35.0 },
        // The zone's level from "+" goes when it is back, with the zone's latest mute.
        { "RaiseRefusedThenMuteWhileAway",     79, Subject::refusesAWrite, -20.0, false, { raise, muteMarked },       -10.0, -19.5, { true },  true,  -20.0 },
    };

    class ZoneMuteWaits : public ::testing::TestWithParam<WaitCase> {};

    // The "+" of an IncDecButtons slider.
    juce::Component& plusButton (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == "+")
                return *button;

        ADD_FAILURE() << "the slider has no + button";
        return slider;
    }
}

TEST_P (ZoneMuteWaits, ForTheDevicesOwnLevel)
{
    const auto& c = GetParam();
    const auto subject = deviceAddress (c.firstHost), anchor = deviceAddress (c.firstHost + 1);
    const juce::String subjectMac = "02:00:00:00:00:10";
    const bool comesBack = c.subject == Subject::goesOffline || c.subject == Subject::refusesAWrite;

    testsupport::Simulator sim ({ "ip=" + subject + ",mac=" + subjectMac + ",zone=5,zonename=Lobby,name=Subject",
                                  "ip=" + anchor + ",mac=02:00:00:00:00:11,zone=5,zonename=Lobby,name=Anchor" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    ASSERT_TRUE (sim.setState (subject, "audio/volume", testsupport::object ({ { "level", c.levelAtStart }, { "mute", c.mutedAtDevice } })));
    ASSERT_TRUE (sim.setState (anchor, "audio/volume", testsupport::object ({ { "level", -30.0 }, { "mute", false } })));

    if (c.subject == Subject::readFails)
    {
        ASSERT_TRUE (sim.setFault (subject, "status", { { "path", "audio/volume" }, { "method", "GET" }, { "status", 500 } }).isObject());
    }
    if (c.subject == Subject::noLevel)
    {
        ASSERT_TRUE (sim.setFault (subject, "status", { { "path", "audio/volume" }, { "method", "GET" }, { "status", 200 },
                                                        { "body", "{\"mute\": false}" } }).isObject());
    }

    // Discovered and placed; a subject whose read fails never finishes its refresh, so its first
    // volume read is waited for instead.
    uitest::Registry registry;
    auto& manager = registry.manager;
    manager.queryDevices();
    manager.stopTimer();
    manager.addDiscoveredDevice (subject, subjectMac, 9000, "Subject._corvali._tcp.local");
    manager.addDiscoveredDevice (anchor, "02:00:00:00:00:11", 9000, "Anchor._corvali._tcp.local");
    manager.timerCallback();
    manager.stopTimer();
    ASSERT_TRUE (pumpUntil ([&]
    {
        auto s = manager.findDeviceByIp (subject), a = manager.findDeviceByIp (anchor);
        return s != nullptr && a != nullptr && uitest::settled (*a)
            && (uitest::settled (*s) || testsupport::requestCount (sim, subject, "audio/volume", "GET") > 0);
    }, 20000));
    manager.timerCallback(); // connecting: placed in zone 5, which takes its level from its devices
    manager.stopTimer();

    auto* lobby = manager.getZone (5);
    ASSERT_NE (lobby, nullptr);
    ASSERT_EQ (lobby->getDevices().size(), 2u);
    const auto device = manager.findDeviceByIp (subject);
    EXPECT_DOUBLE_EQ ((double) lobby->getLevel(), c.zoneLevel) << "never a placeholder of Subject's";

    auto goneOffline = [&] { return device->getStatus().connectionStatus == ConnectionStatus::offline; };

    if (c.subject == Subject::goesOffline)
    {
        // Unreachable: its event subscription fails until the loudspeaker gives up on it.
        ASSERT_TRUE (uitest::goAway (sim, subject, *device));
    }

    ZoneTreeComponent row (5, nullptr);
    testsupport::ShownWindow window (row);
    ASSERT_TRUE (window.shown());
    ASSERT_TRUE (testsupport::flushMessages());
    // Subject away, the zone shows what Anchor holds.
    EXPECT_DOUBLE_EQ (part<juce::Slider> (row, ids::zone::volume).getValue(), c.subject == Subject::goesOffline ? -30.0 : c.zoneLevel);
    EXPECT_EQ (part<juce::TextButton> (row, ids::zone::mute).getToggleState(), lobby->getMute());
    ASSERT_TRUE (testsupport::sendWhatIsMarked (manager.getDevices()));
    sim.clearLog();

    if (c.subject == Subject::refusesAWrite)
    {
        ASSERT_TRUE (sim.setFault (subject, "refuse").isObject());
    }

    testsupport::CapturingLogger log;
    double zoneLevel = part<juce::Slider> (row, ids::zone::volume).getValue(); // what "+" raises
    const double levelAtStart = zoneLevel;

    for (auto& click : c.clicks)
    {
        SCOPED_TRACE (click.plus ? "+" : click.muteAfter ? "mute" : "unmute");
        auto& slider = part<juce::Slider> (row, ids::zone::volume);
        const auto logged = log.countContaining (" of Subject (");

        ASSERT_TRUE (testsupport::clickThroughX (click.plus ? plusButton (slider) : part<juce::TextButton> (row, ids::zone::mute)));
        if (click.plus)
            zoneLevel += 0.5;

        ASSERT_TRUE (pumpUntil ([&]
        {
            return part<juce::TextButton> (row, ids::zone::mute).getToggleState() == click.muteAfter
                && lobby->getMute() == click.muteAfter && (! click.plus || (double) lobby->getLevel() == zoneLevel);
        }, 5000));
        ASSERT_TRUE (testsupport::sendWhatIsMarked (manager.getDevices()));

        // The device refuses the write it was sent, until the loudspeaker gives up on it.
        if (c.subject == Subject::refusesAWrite && &click == &c.clicks.front())
        {
            ASSERT_TRUE (pumpUntil (goneOffline, 20000));
        }

        const auto line = juce::String ("zone Lobby: ") + (click.muteAfter ? "mute" : "unmute") + " of Subject ("
                        + subjectMac + ") waits until its volume is read";
        EXPECT_EQ (log.countContaining (line), click.waits ? 1 : 0) << log.text();
        EXPECT_EQ (log.countContaining (" of Subject ("), logged + (click.waits ? 1 : 0)) << log.text();
        EXPECT_EQ (putBodies (sim, subject, "audio/volume").size(), 0) << "its level is not known, or it is away";

        const auto anchorBodies = putBodies (sim, anchor, "audio/volume");
        ASSERT_FALSE (anchorBodies.isEmpty());
        EXPECT_DOUBLE_EQ ((double) anchorBodies.getLast()["level"], zoneLevel == levelAtStart ? -30.0 : zoneLevel)
            << "Anchor's own, or the zone's chosen level";
        EXPECT_EQ ((bool) anchorBodies.getLast()["mute"], click.muteAfter);
    }

    // The subject becomes readable: a volume read answered with a level, then whatever that marks.
    const auto readsBefore = testsupport::requestCount (sim, subject, "audio/volume", "GET");
    switch (c.subject)
    {
        case Subject::readFails:
            sim.clearFaults (subject);
            break;
        case Subject::goesOffline:
        case Subject::refusesAWrite:
            ASSERT_TRUE (sim.setState (subject, "audio/volume", testsupport::object ({ { "level", c.levelAtReturn }, { "mute", false } })));
            sim.clearFaults (subject);
            manager.addDiscoveredDevice (subject, subjectMac, 9000, "Subject._corvali._tcp.local");
            manager.timerCallback(); // found: an offline device is initialised again
            manager.stopTimer();
            break;
        case Subject::noLevel:
            break;
    }

    if (c.subject != Subject::noLevel)
    {
        ASSERT_TRUE (pumpUntil ([&]
        {
            // A read that failed is asked again on the registry's clock, which the test drives.
            for (auto& d : manager.getDevices())
                d->registryTick();

            const auto reads = sim.requestLog (subject, "audio/volume");
            for (int i = 0; i < reads.size(); ++i)
                if (i >= readsBefore && reads[i]["method"].toString() == "GET" && (int) reads[i]["status"] == 200)
                    return true;
            return false;
        }, 20000));
    }

    ASSERT_TRUE (pumpUntil ([&] { return uitest::settled (*device); }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked (manager.getDevices()));
    if (comesBack)
    {
        EXPECT_EQ (device->getStatus().connectionStatus, ConnectionStatus::online);
    }

    const auto bodies = putBodies (sim, subject, "audio/volume");
    ASSERT_EQ (bodies.size(), (int) c.mutesSent.size());
    for (int i = 0; i < bodies.size(); ++i)
    {
        EXPECT_DOUBLE_EQ ((double) bodies[i]["level"], c.levelAtEnd) << "its own level, read after the click, or the zone's";
        EXPECT_EQ ((bool) bodies[i]["mute"], c.mutesSent[(size_t) i]);
    }

    EXPECT_DOUBLE_EQ ((double) sim.state (subject, "audio/volume")["level"], c.levelAtEnd);
    EXPECT_EQ ((bool) sim.state (subject, "audio/volume")["mute"], c.muteAtEnd);
    EXPECT_DOUBLE_EQ ((double) lobby->getLevel(), zoneLevelAtEnd (c));
    EXPECT_EQ (lobby->getMute(), c.clicks.back().muteAfter);
    EXPECT_EQ (part<juce::TextButton> (row, ids::zone::mute).getButtonText(), c.clicks.back().muteAfter ? "Mute  (ON)" : "Mute ");
}

INSTANTIATE_TEST_SUITE_P (Devices, ZoneMuteWaits, ::testing::ValuesIn (waitCases),
                          [] (const ::testing::TestParamInfo<WaitCase>& p) { return std::string (p.param.name); });

// A zone made with "Add zone" shows the level its devices hold (the first one's), like any zone;
// muting and unmuting it leaves every device at the level it had.
TEST (ZoneRow, MuteOfAZoneMadeLaterKeepsEveryDeviceLevel)
{
    testsupport::Simulator sim ({ "ip=" + deviceAddress (1) + ",zone=5,zonename=Lobby,name=Alpha",
                                  "ip=" + deviceAddress (2) + ",zone=5,zonename=Lobby,name=Bravo",
                                  "ip=" + deviceAddress (3) + ",type=controller,zone=5,zonename=Lobby,name=Rack" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const Volume own[] = { { deviceAddress (1), -12.0 }, { deviceAddress (2), -18.5 }, { deviceAddress (3), -6.0 } };
    for (auto& v : own)
        ASSERT_TRUE (sim.setState (v.ip, "audio/volume", testsupport::object ({ { "level", v.level } })));
    sim.clearLog();

    uitest::Registry registry;
    ASSERT_TRUE (registry.discover ({ deviceAddress (1), deviceAddress (2), deviceAddress (3) }, { "Alpha", "Bravo", "Rack-ctrl" }));

    auto* annex = registry.manager.createZone ("Annex", 49200);
    ASSERT_NE (annex, nullptr);
    for (auto ip : { deviceAddress (1), deviceAddress (3) })
        ASSERT_TRUE (annex->assignLoudspeaker (registry.manager.findDeviceByIp (ip))) << ip;
    ASSERT_EQ (annex->getDevices().size(), 2u);
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_DOUBLE_EQ (annex->getLevel(), -12.0) << "Alpha's, the first of its devices";

    ZoneTreeComponent row (49200, nullptr);
    EXPECT_EQ (part<juce::Label> (row, ids::zone::name).getText(), "Annex");
    EXPECT_EQ (part<juce::Label> (row, ids::zone::count).getText(), "1") << "the controller is not counted";
    ASSERT_TRUE (registry.sent());
    sim.clearLog();

    for (bool mute : { true, false })
    {
        SCOPED_TRACE (mute ? "mute" : "unmute");
        part<juce::TextButton> (row, ids::zone::mute).triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return annex->getMute() == mute; }, 2000));
        ASSERT_TRUE (registry.sent());

        EXPECT_EQ (part<juce::TextButton> (row, ids::zone::mute).getButtonText(), mute ? "Mute  (ON)" : "Mute ");
        EXPECT_DOUBLE_EQ (annex->getLevel(), -12.0);

        for (auto& v : own)
        {
            SCOPED_TRACE (v.ip);
            const auto bodies = putBodies (sim, v.ip, "audio/volume");
            if (juce::String (v.ip) == deviceAddress (2))
            {
                EXPECT_EQ (bodies.size(), 0) << "a device of another zone";
                continue;
            }
            ASSERT_EQ (bodies.size(), 1);
            EXPECT_DOUBLE_EQ ((double) bodies[0]["level"], v.level);
            EXPECT_EQ ((bool) bodies[0]["mute"], mute);
            EXPECT_DOUBLE_EQ ((double) sim.state (v.ip, "audio/volume")["level"], v.level);
        }
        sim.clearLog();
    }

    // Once the user has chosen a level, mute sends that level with it.
    part<juce::Slider> (row, ids::zone::volume).setValue (-30.0, juce::sendNotificationSync);
    ASSERT_TRUE (annex->hasKnownLevel());
    part<juce::TextButton> (row, ids::zone::mute).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return annex->getMute(); }, 2000));
    ASSERT_TRUE (registry.sent());

    for (auto ip : { deviceAddress (1), deviceAddress (3) })
    {
        SCOPED_TRACE (ip);
        EXPECT_DOUBLE_EQ ((double) sim.state (ip, "audio/volume")["level"], -30.0);
        EXPECT_TRUE ((bool) sim.state (ip, "audio/volume")["mute"]);
    }
    EXPECT_DOUBLE_EQ ((double) sim.state (deviceAddress (2), "audio/volume")["level"], -18.5);
}

// A zone whose level came from its devices: the slider, the mute button and the preset combo
// each reach every device of the zone, and the row shows the zone's new state.
TEST (ZoneRow, LevelMuteAndPresetReachEveryDevice)
{
    testsupport::Simulator sim ({ "ip=" + deviceAddress (11) + ",zone=6,zonename=Hall,name=Left",
                                  "ip=" + deviceAddress (12) + ",zone=6,zonename=Hall,name=Right",
                                  "ip=" + deviceAddress (13) + ",type=controller,zone=6,zonename=Hall,name=Rack" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.clearLog();

    uitest::Registry registry;
    ASSERT_TRUE (registry.discover ({ deviceAddress (11), deviceAddress (12), deviceAddress (13) }, { "Left", "Right", "Rack-ctrl" }));
    auto* hall = registry.manager.getZone (6);
    ASSERT_NE (hall, nullptr);
    ASSERT_TRUE (hall->hasKnownLevel());

    ZoneTreeComponent row (6, nullptr);
    EXPECT_DOUBLE_EQ (part<juce::Slider> (row, ids::zone::volume).getValue(), -20.0);
    EXPECT_EQ (part<juce::ComboBox> (row, ids::zone::preset).getSelectedId(), 1);
    EXPECT_EQ (part<juce::ComboBox> (row, ids::zone::preset).getText(), hall->getProfile (0)->getName()) << "the devices' name of profile 0";
    ASSERT_TRUE (registry.sent());
    sim.clearLog();

    const auto all = { deviceAddress (11), deviceAddress (12), deviceAddress (13) };
    const auto boxColour = [&] { return part<juce::Slider> (row, ids::zone::volume).findColour (juce::Slider::textBoxBackgroundColourId); };

    part<juce::TextButton> (row, ids::zone::mute).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return hall->getMute(); }, 2000));
    ASSERT_TRUE (registry.sent());
    EXPECT_EQ (boxColour(), juce::Colour (0xffff0000));
    for (auto ip : all)
    {
        EXPECT_TRUE ((bool) sim.state (ip, "audio/volume")["mute"]) << ip;
        EXPECT_DOUBLE_EQ ((double) sim.state (ip, "audio/volume")["level"], -20.0) << ip;
    }

    // Moving the slider unmutes.
    part<juce::Slider> (row, ids::zone::volume).setValue (-35.5, juce::sendNotificationSync);
    ASSERT_TRUE (registry.sent());
    pumpUntil ([&] { return boxColour() == juce::Colour (0xff323e44); }, 2000);
    EXPECT_EQ (boxColour(), juce::Colour (0xff323e44));
    EXPECT_FALSE (part<juce::TextButton> (row, ids::zone::mute).getToggleState());
    for (auto ip : all)
    {
        EXPECT_FALSE ((bool) sim.state (ip, "audio/volume")["mute"]) << ip;
        EXPECT_DOUBLE_EQ ((double) sim.state (ip, "audio/volume")["level"], -35.5) << ip;
    }

    // The third entry recalls profile 2 on the loudspeakers, and the zone volume goes again.
    ASSERT_TRUE (hall->storeProfile (2, "Evening").empty());
    pumpUntil ([&] { return part<juce::ComboBox> (row, ids::zone::preset).getItemText (2) == "Evening"; }, 2000);
    EXPECT_EQ (part<juce::ComboBox> (row, ids::zone::preset).getItemText (2), "Evening");
    sim.clearLog();

    part<juce::ComboBox> (row, ids::zone::preset).setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (hall->getActiveProfileIndex(), 2);
    ASSERT_TRUE (registry.sent());
    for (auto ip : { deviceAddress (11), deviceAddress (12) })
    {
        SCOPED_TRACE (ip);
        const auto restored = putBodies (sim, ip, "profile/restore");
        ASSERT_EQ (restored.size(), 1);
        EXPECT_EQ ((int) restored[0]["id"], 2);
    }
    EXPECT_EQ (putBodies (sim, deviceAddress (13), "profile/restore").size(), 0) << "controllers keep their profile";
    for (auto ip : all)
        EXPECT_DOUBLE_EQ ((double) putBodies (sim, ip, "audio/volume").getLast()["level"], -35.5) << ip;
}

// The row follows what the zone's devices hold: a level nobody knows shows as none and can send
// none, and after a device's return, a refused write, another manager's change or a move to
// another zone, the row shows what the devices hold and "+" raises that.
namespace
{
    // What the slider's text box shows.
    juce::String shownLevel (ZoneTreeComponent& row)
    {
        for (auto* child : part<juce::Slider> (row, ids::zone::volume).getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                return box->getText();

        ADD_FAILURE() << "the slider has no text box";
        return {};
    }

    // A picture of the row next to the test program, to look at.
    void keepPicture (ZoneTreeComponent& row, const juce::String& fileName)
    {
        const auto picture = row.createComponentSnapshot (row.getLocalBounds(), true, 1.0f);
        const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (fileName);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << fileName;
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    // A click on the row's "+" whose effect is to be seen: the level the row shows after it.
    ::testing::AssertionResult raiseTo (ZoneTreeComponent& row, uitest::Registry& registry, const juce::String& level)
    {
        if (! testsupport::clickThroughX (plusButton (part<juce::Slider> (row, ids::zone::volume))))
            return ::testing::AssertionFailure() << "the + button is not on the screen";
        if (! pumpUntil ([&] { return shownLevel (row) == level; }, 20000))
            return ::testing::AssertionFailure() << "the row shows \"" << shownLevel (row) << "\", not \"" << level << "\"";
        if (! registry.sent())
            return ::testing::AssertionFailure() << "the devices did not send in time";
        return ::testing::AssertionSuccess();
    }

    // Every level the devices were sent is one the user chose (from a level a device held): none
    // from nowhere, such as the slider's lowest or a placeholder.
    void expectNoLevelFromNowhere (const testsupport::Simulator& sim, const juce::StringArray& ips, std::initializer_list<double> chosen)
    {
        for (auto& ip : ips)
            for (auto& body : putBodies (sim, ip, "audio/volume"))
                EXPECT_TRUE (std::find (chosen.begin(), chosen.end(), (double) body["level"]) != chosen.end())
                    << ip << " was sent " << body["level"].toString() << " dB";
    }

    // How "Late", the device that holds -20 dB in zone 5, is away when the row is first shown.
    // "Old", also in zone 5, answers every volume read with an error: its level is never known.
    enum class Away
    {
        atStart,         // refuses every connection while the registry discovers it
        afterFirstRead   // read once at -30 dB, the zone's level, then unreachable
    };

    struct ReturnCase
    {
        const char* name;
        int firstHost;
        Away away;
    };

    void PrintTo (const ReturnCase& c, std::ostream* out) { *out << c.name; }

    const ReturnCase returnCases[] = {
        { "UnreachableAtStart",    91, Away::atStart },
        { "GoneAfterItsFirstRead", 93, Away::afterFirstRead },
    };

    class ZoneRowReturn : public ::testing::TestWithParam<ReturnCase> {};
}

// While no device of the zone has a known level the row shows none and "+" sends nothing; once
// Late is back the row shows its -20 dB, and "+" sends -19.5 dB.
TEST_P (ZoneRowReturn, ShowsTheLevelOfTheDeviceBack)
{
    const auto& c = GetParam();
    const auto late = deviceAddress (c.firstHost), old = deviceAddress (c.firstHost + 1);
    const juce::String lateMac = "02:00:00:00:00:20", oldMac = "02:00:00:00:00:21";

    testsupport::Simulator sim ({ "ip=" + late + ",mac=" + lateMac + ",zone=5,zonename=Lobby,name=Late",
                                  "ip=" + old + ",mac=" + oldMac + ",zone=5,zonename=Lobby,name=Old" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    ASSERT_TRUE (sim.setState (late, "audio/volume", testsupport::object ({ { "level", c.away == Away::atStart ? -20.0 : -30.0 } })));
    ASSERT_TRUE (sim.setFault (old, "status", { { "path", "audio/volume" }, { "method", "GET" }, { "status", 500 } }).isObject());
    if (c.away == Away::atStart)
    {
        ASSERT_TRUE (sim.setFault (late, "refuse").isObject());
    }

    // Discovered; Old never finishes a refresh, so its first volume read is waited for instead.
    uitest::Registry registry;
    auto& manager = registry.manager;
    manager.queryDevices();
    manager.stopTimer();
    manager.addDiscoveredDevice (late, lateMac, 9000, "Late._corvali._tcp.local");
    manager.addDiscoveredDevice (old, oldMac, 9000, "Old._corvali._tcp.local");
    manager.timerCallback();
    manager.stopTimer();
    ASSERT_TRUE (pumpUntil ([&]
    {
        auto l = manager.findDeviceByIp (late), o = manager.findDeviceByIp (old);
        return l != nullptr && o != nullptr && uitest::settled (*l) && uitest::settled (*o)
            && testsupport::requestCount (sim, old, "audio/volume", "GET") > 0;
    }, 20000));
    manager.timerCallback(); // connecting: placed in their zones
    manager.stopTimer();

    auto* lobby = manager.getZone (5);
    ASSERT_NE (lobby, nullptr);
    const auto device = manager.findDeviceByIp (late);

    if (c.away == Away::atStart)
    {
        ASSERT_EQ (device->getStatus().connectionStatus, ConnectionStatus::offline);
    }
    else
    {
        ASSERT_DOUBLE_EQ (lobby->getLevel(), -30.0) << "Late's, the only level known";
        ASSERT_TRUE (uitest::goAway (sim, late, *device));
        ASSERT_TRUE (sim.setState (late, "audio/volume", testsupport::object ({ { "level", -20.0 } })));
    }

    ZoneTreeComponent row (5, nullptr);
    testsupport::ShownWindow window (row);
    ASSERT_TRUE (window.shown());
    ASSERT_TRUE (registry.sent());
    sim.clearLog();

    {
        SCOPED_TRACE ("no level known");
        auto& slider = part<juce::Slider> (row, ids::zone::volume);
        EXPECT_EQ (shownLevel (row), "");
        EXPECT_FALSE (slider.isEnabled());
        EXPECT_FALSE (plusButton (slider).isEnabled());
        keepPicture (row, juce::String ("zonerow_") + c.name + "_nolevel.png");

        ASSERT_TRUE (testsupport::clickThroughX (plusButton (slider)));
        ASSERT_TRUE (testsupport::xEventsSettled());
        ASSERT_TRUE (registry.sent());
        for (auto ip : { late, old })
            EXPECT_EQ (testsupport::requestCount (sim, ip, "audio/volume", "PUT"), 0) << ip;
        EXPECT_EQ (shownLevel (row), "");
    }

    // Back: discovery reports it again, it is read, and the next tick places it in zone 5.
    sim.clearFaults (late);
    manager.addDiscoveredDevice (late, lateMac, 9000, "Late._corvali._tcp.local");
    manager.timerCallback();
    manager.stopTimer();
    ASSERT_TRUE (pumpUntil ([&] { return device->getStatus().connectionStatus == ConnectionStatus::online && uitest::settled (*device); }, 20000));
    manager.timerCallback();
    manager.stopTimer();
    ASSERT_TRUE (testsupport::flushMessages());

    EXPECT_EQ (shownLevel (row), "-20.0dB") << "Late's own level";
    EXPECT_TRUE (part<juce::Slider> (row, ids::zone::volume).isEnabled());
    keepPicture (row, juce::String ("zonerow_") + c.name + "_level.png");

    ASSERT_TRUE (raiseTo (row, registry, "-19.5dB"));
    for (auto ip : { late, old })
    {
        SCOPED_TRACE (ip);
        const auto bodies = putBodies (sim, ip, "audio/volume");
        ASSERT_EQ (bodies.size(), 1);
        EXPECT_DOUBLE_EQ ((double) bodies[0]["level"], -19.5);
        EXPECT_FALSE ((bool) bodies[0]["mute"]);
    }
    EXPECT_DOUBLE_EQ ((double) sim.state (late, "audio/volume")["level"], -19.5);
    expectNoLevelFromNowhere (sim, { late, old }, { -19.5 });
}

INSTANTIATE_TEST_SUITE_P (Devices, ZoneRowReturn, ::testing::ValuesIn (returnCases),
                          [] (const ::testing::TestParamInfo<ReturnCase>& p) { return std::string (p.param.name); });

// A volume write the device refuses (400): the row shows the level the device holds again, and
// the next "+" raises that. "Firm" refuses the first write; "Easy", when there, takes every one.
namespace
{
    struct RefusalCase
    {
        const char* name;
        int firstHost;
        bool withEasy;   // Easy joins zone 5 after Firm, at -32 dB
    };

    void PrintTo (const RefusalCase& c, std::ostream* out) { *out << c.name; }

    const RefusalCase refusalCases[] = {
        { "AloneInItsZone",        101, false },
        { "FirstBesideOneTakingIt", 103, true },
    };

    class ZoneRowRefusedLevel : public ::testing::TestWithParam<RefusalCase> {};
}

TEST_P (ZoneRowRefusedLevel, ShowsTheDevicesOwnAgain)
{
    const auto& c = GetParam();
    const auto firm = deviceAddress (c.firstHost), easy = deviceAddress (c.firstHost + 1);
    juce::StringArray devices { "ip=" + firm + ",zone=5,zonename=Lobby,name=Firm" }, ips { firm }, names { "Firm" };
    if (c.withEasy)
    {
        devices.add ("ip=" + easy + ",zone=5,zonename=Lobby,name=Easy");
        ips.add (easy);
        names.add ("Easy");
    }

    testsupport::Simulator sim (devices);
    ASSERT_TRUE (sim.ready()) << sim.startError();
    if (c.withEasy)
    {
        ASSERT_TRUE (sim.setState (easy, "audio/volume", testsupport::object ({ { "level", -32.0 } })));
    }

    uitest::Registry registry;
    ASSERT_TRUE (registry.discover (ips, names));

    ZoneTreeComponent row (5, nullptr);
    testsupport::ShownWindow window (row);
    ASSERT_TRUE (window.shown());
    ASSERT_TRUE (registry.sent());
    EXPECT_EQ (shownLevel (row), "-20.0dB") << "Firm's, the first device";
    sim.clearLog();

    ASSERT_TRUE (sim.setFault (firm, "status", { { "path", "audio/volume" }, { "method", "PUT" }, { "status", 400 }, { "count", 1 } }).isObject());
    ASSERT_TRUE (testsupport::clickThroughX (plusButton (part<juce::Slider> (row, ids::zone::volume))));
    ASSERT_TRUE (pumpUntil ([&] { return (int) testsupport::lastRequest (sim, firm, "audio/volume", "PUT")["status"] == 400; }, 20000));
    ASSERT_TRUE (registry.sent());
    ASSERT_TRUE (testsupport::flushMessages());

    EXPECT_EQ (shownLevel (row), "-20.0dB") << "what Firm holds, not the refused -19.5 dB";
    EXPECT_DOUBLE_EQ ((double) sim.state (firm, "audio/volume")["level"], -20.0);
    if (c.withEasy)
    {
        EXPECT_DOUBLE_EQ ((double) sim.state (easy, "audio/volume")["level"], -19.5);
    }

    // The next "+" starts from Firm's own level, and Firm takes it.
    ASSERT_TRUE (raiseTo (row, registry, "-19.5dB"));
    const auto bodies = putBodies (sim, firm, "audio/volume");
    ASSERT_EQ (bodies.size(), 2);
    EXPECT_DOUBLE_EQ ((double) bodies[1]["level"], -19.5);
    EXPECT_DOUBLE_EQ ((double) sim.state (firm, "audio/volume")["level"], -19.5);
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (shownLevel (row), "-19.5dB");
    expectNoLevelFromNowhere (sim, ips, { -19.5 });
}

INSTANTIATE_TEST_SUITE_P (Devices, ZoneRowRefusedLevel, ::testing::ValuesIn (refusalCases),
                          [] (const ::testing::TestParamInfo<RefusalCase>& p) { return std::string (p.param.name); });

// A preset the device does not hold, chosen in the row's combo: the device refuses its restore
// (400), and the combo shows the device's own preset again, also once the device is read again.
TEST (ZoneRow, RefusedPresetShowsTheDevicesOwnAgain)
{
    const auto solo = deviceAddress (111);
    testsupport::Simulator sim ({ "ip=" + solo + ",zone=5,zonename=Lobby,name=Solo" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const juce::Array<juce::var> held { testsupport::object ({ { "name", "Factory" }, { "id", 0 } }),
                                        testsupport::object ({ { "name", "Evening" }, { "id", 2 } }) };
    ASSERT_TRUE (sim.setState (solo, "profile/list", testsupport::object ({ { "list", held }, { "selected", 2 } })));

    uitest::Registry registry;
    ASSERT_TRUE (registry.discover ({ solo }, { "Solo" }));

    ZoneTreeComponent row (5, nullptr);
    testsupport::ShownWindow window (row);
    ASSERT_TRUE (window.shown());
    ASSERT_TRUE (registry.sent());
    auto& combo = part<juce::ComboBox> (row, ids::zone::preset);
    EXPECT_EQ (combo.getText(), "Evening") << "the device's own preset";
    EXPECT_EQ (combo.getSelectedId(), 3);
    sim.clearLog();

    // The key a user presses on the focused combo, handed to it as JUCE hands keys: a popup
    // menu closes when the process lacks the shared display's focus. The next entry is
    // profile 3, which the device does not hold.
    ASSERT_TRUE (combo.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (combo.getText(), "Profile 3");
    ASSERT_TRUE (pumpUntil ([&] { return (int) testsupport::lastRequest (sim, solo, "profile/restore", "PUT")["status"] == 400; }, 20000));
    ASSERT_TRUE (registry.sent());
    ASSERT_TRUE (testsupport::flushMessages());

    const auto restores = putBodies (sim, solo, "profile/restore");
    ASSERT_EQ (restores.size(), 1);
    EXPECT_EQ ((int) restores[0]["id"], 3);
    EXPECT_EQ ((int) sim.state (solo, "profile/list")["selected"], 2);
    EXPECT_EQ (combo.getText(), "Evening");
    EXPECT_EQ (combo.getSelectedId(), 3);

    // Read again, as after a return: still the device's own.
    const auto device = registry.manager.findDeviceByIp (solo);
    device->initialize (solo);
    ASSERT_TRUE (pumpUntil ([&] { return device->getStatus().connectionStatus == ConnectionStatus::online && uitest::settled (*device); }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_GT (testsupport::requestCount (sim, solo, "profile/list", "GET"), 0);
    EXPECT_EQ (combo.getText(), "Evening");
    EXPECT_EQ (combo.getSelectedId(), 3);
    EXPECT_EQ (putBodies (sim, solo, "profile/restore").size(), 1) << "not sent again";
    expectNoLevelFromNowhere (sim, { solo }, { -20.0 }); // the recall sends the zone's level again
}

// A device changed by another manager and read again: the row shows what the zone's first device
// ("Front", joined before "Back") holds now, and "+" raises that.
namespace
{
    struct ElsewhereCase
    {
        const char* name;
        int firstHost;
        bool front;          // Front is changed, else Back
        double level;        // what the other manager left on it
        bool mute;
        const char* shown;   // the row's level after the read
        bool shownMute;
        double raised;       // what "+" then sends to both
    };

    void PrintTo (const ElsewhereCase& c, std::ostream* out) { *out << c.name; }

    const ElsewhereCase elsewhereCases[] = {
        { "FrontRaised", 121, true,  -8.0,  false, "-8.0dB",  false, -7.5 },
        { "FrontMuted",  123, true,  -20.0, true,  "-20.0dB", true,  -19.5 },
        { "BackRaised",  125, false, -8.0,  false, "-20.0dB", false, -19.5 },
    };

    class ZoneRowChangedElsewhere : public ::testing::TestWithParam<ElsewhereCase> {};
}

TEST_P (ZoneRowChangedElsewhere, ShowsTheFirstDevicesNewLevel)
{
    const auto& c = GetParam();
    const auto front = deviceAddress (c.firstHost), back = deviceAddress (c.firstHost + 1);
    testsupport::Simulator sim ({ "ip=" + front + ",zone=5,zonename=Lobby,name=Front",
                                  "ip=" + back + ",zone=5,zonename=Lobby,name=Back" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    ASSERT_TRUE (sim.setState (back, "audio/volume", testsupport::object ({ { "level", -26.0 } })));

    uitest::Registry registry;
    ASSERT_TRUE (registry.discover ({ front, back }, { "Front", "Back" }));

    ZoneTreeComponent row (5, nullptr);
    testsupport::ShownWindow window (row);
    ASSERT_TRUE (window.shown());
    ASSERT_TRUE (registry.sent());
    EXPECT_EQ (shownLevel (row), "-20.0dB");

    const auto changed = c.front ? front : back;
    ASSERT_TRUE (sim.setState (changed, "audio/volume", testsupport::object ({ { "level", c.level }, { "mute", c.mute } })));
    const auto device = registry.manager.findDeviceByIp (changed);
    device->initialize (changed);
    ASSERT_TRUE (pumpUntil ([&] { return device->getStatus().connectionStatus == ConnectionStatus::online && uitest::settled (*device); }, 20000));
    ASSERT_TRUE (registry.sent());
    sim.clearLog();

    EXPECT_EQ (shownLevel (row), c.shown);
    EXPECT_EQ (part<juce::TextButton> (row, ids::zone::mute).getButtonText(), c.shownMute ? "Mute  (ON)" : "Mute ");

    // Moving the level unmutes.
    ASSERT_TRUE (raiseTo (row, registry, juce::String (c.raised, 1) + "dB"));
    for (auto ip : { front, back })
    {
        SCOPED_TRACE (ip);
        const auto bodies = putBodies (sim, ip, "audio/volume");
        ASSERT_EQ (bodies.size(), 1);
        EXPECT_DOUBLE_EQ ((double) bodies[0]["level"], c.raised);
        EXPECT_FALSE ((bool) bodies[0]["mute"]);
    }
    expectNoLevelFromNowhere (sim, { front, back }, { c.raised });
}

INSTANTIATE_TEST_SUITE_P (Devices, ZoneRowChangedElsewhere, ::testing::ValuesIn (elsewhereCases),
                          [] (const ::testing::TestParamInfo<ElsewhereCase>& p) { return std::string (p.param.name); });

// "Mover", zone 5's first device at -10 dB, reports zone 7; before the registry's next tick takes
// it out of zone 5's list, the row's "+" and Mute reach only "Stayer" (-30 dB), from Stayer's level.
namespace
{
    enum class Report
    {
        zoneRead,      // its zone read again alone
        initialised    // initialised again, which reads everything
    };

    struct MoveCase
    {
        const char* name;
        int firstHost;
        Report report;
    };

    void PrintTo (const MoveCase& c, std::ostream* out) { *out << c.name; }

    const MoveCase moveCases[] = {
        { "ZoneRead",      131, Report::zoneRead },
        { "Reinitialised", 133, Report::initialised },
    };

    class ZoneRowMovedDevice : public ::testing::TestWithParam<MoveCase> {};
}

TEST_P (ZoneRowMovedDevice, GetsNothingBeforeTheNextTick)
{
    const auto& c = GetParam();
    const auto mover = deviceAddress (c.firstHost), stayer = deviceAddress (c.firstHost + 1);
    testsupport::Simulator sim ({ "ip=" + mover + ",zone=5,zonename=Lobby,name=Mover",
                                  "ip=" + stayer + ",zone=5,zonename=Lobby,name=Stayer" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    ASSERT_TRUE (sim.setState (mover, "audio/volume", testsupport::object ({ { "level", -10.0 } })));
    ASSERT_TRUE (sim.setState (stayer, "audio/volume", testsupport::object ({ { "level", -30.0 } })));

    uitest::Registry registry;
    ASSERT_TRUE (registry.discover ({ mover, stayer }, { "Mover", "Stayer" }));
    auto* lobby = registry.manager.getZone (5);
    ASSERT_NE (lobby, nullptr);

    ZoneTreeComponent row (5, nullptr);
    testsupport::ShownWindow window (row);
    ASSERT_TRUE (window.shown());
    ASSERT_TRUE (registry.sent());
    EXPECT_EQ (shownLevel (row), "-10.0dB") << "Mover's, the first device";

    // Moved by another manager; the device says so.
    ASSERT_TRUE (sim.setState (mover, "network/zone", testsupport::object ({ { "zone", 7 }, { "name", "Bar" } })));
    const auto device = registry.manager.findDeviceByIp (mover);
    if (c.report == Report::zoneRead)
    {
        ASSERT_TRUE (device->readZone());
    }
    else
    {
        device->initialize (mover);
        ASSERT_TRUE (pumpUntil ([&] { return device->getStatus().connectionStatus == ConnectionStatus::online && uitest::settled (*device); }, 20000));
    }
    ASSERT_TRUE (registry.sent());
    ASSERT_EQ (device->getSettings().zoneId, 7);
    const auto members = lobby->getDevices();
    ASSERT_NE (std::find (members.begin(), members.end(), device), members.end()) << "still in zone 5's list";
    sim.clearLog();

    EXPECT_EQ (shownLevel (row), "-30.0dB") << "Stayer's, the zone's only device now";

    // What reaches each device is checked whatever the row shows.
    EXPECT_TRUE (raiseTo (row, registry, "-29.5dB"));
    ASSERT_TRUE (testsupport::clickThroughX (part<juce::TextButton> (row, ids::zone::mute)));
    ASSERT_TRUE (pumpUntil ([&] { return part<juce::TextButton> (row, ids::zone::mute).getToggleState() && lobby->getMute(); }, 20000));
    ASSERT_TRUE (registry.sent());
    EXPECT_EQ (part<juce::TextButton> (row, ids::zone::mute).getButtonText(), "Mute  (ON)");

    EXPECT_EQ (testsupport::requestCount (sim, mover, "audio/volume", "PUT"), 0) << "a device of zone 7";
    EXPECT_DOUBLE_EQ ((double) sim.state (mover, "audio/volume")["level"], -10.0);
    EXPECT_FALSE ((bool) sim.state (mover, "audio/volume")["mute"]);

    const auto bodies = putBodies (sim, stayer, "audio/volume");
    ASSERT_EQ (bodies.size(), 2);
    EXPECT_DOUBLE_EQ ((double) bodies[0]["level"], -29.5);
    EXPECT_FALSE ((bool) bodies[0]["mute"]);
    EXPECT_DOUBLE_EQ ((double) bodies[1]["level"], -29.5);
    EXPECT_TRUE ((bool) bodies[1]["mute"]);
    expectNoLevelFromNowhere (sim, { mover, stayer }, { -29.5 });
}

INSTANTIATE_TEST_SUITE_P (Devices, ZoneRowMovedDevice, ::testing::ValuesIn (moveCases),
                          [] (const ::testing::TestParamInfo<MoveCase>& p) { return std::string (p.param.name); });

// The dialog offers slots 1 to 5 only: "Store" without a chosen slot stores nothing (profile 0
// stays the device's own), with one it stores that slot on every loudspeaker of the zone.
TEST (StorePreset, StoresTheChosenSlotAndNothingWithoutOne)
{
    testsupport::Simulator sim ({ "ip=" + deviceAddress (21) + ",zone=7,zonename=Bar,name=One",
                                  "ip=" + deviceAddress (22) + ",zone=7,zonename=Bar,name=Two" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.clearLog();

    uitest::Registry registry;
    ASSERT_TRUE (registry.discover ({ deviceAddress (21), deviceAddress (22) }, { "One", "Two" }));
    auto* bar = registry.manager.getZone (7);
    ASSERT_NE (bar, nullptr);
    ASSERT_EQ (bar->getActiveProfileIndex(), 0);
    const auto profile0 = bar->getProfile (0)->getName();
    sim.clearLog();

    {
        StorePresetComponent dialog (7);
        testsupport::flushMessages();
        EXPECT_EQ (control<juce::ComboBox> (dialog, ids::storePreset::slot).getNumItems(), 5);
        EXPECT_EQ (control<juce::ComboBox> (dialog, ids::storePreset::slot).getSelectedId(), 0) << "profile 0 is not offered";
        EXPECT_FALSE (control<juce::TextButton> (dialog, ids::storePreset::store).isEnabled());

        control<juce::TextEditor> (dialog, ids::storePreset::name).setText ("Zero");
        dialog.buttonClicked (&control<juce::TextButton> (dialog, ids::storePreset::store));
        testsupport::flushMessages();
        ASSERT_TRUE (testsupport::sendWhatIsMarked (registry.manager.getDevices()));
        for (auto ip : { deviceAddress (21), deviceAddress (22) })
            EXPECT_EQ (putBodies (sim, ip, "profile/store").size(), 0) << ip;
        EXPECT_EQ (bar->getProfile (0)->getName(), profile0);

        // Choosing a slot shows its name; "Store" stores it everywhere and the dialog stays.
        control<juce::ComboBox> (dialog, ids::storePreset::slot).setSelectedId (4, juce::sendNotificationSync);
        EXPECT_EQ (control<juce::TextEditor> (dialog, ids::storePreset::name).getText(), "Profile 4");
        EXPECT_TRUE (control<juce::TextButton> (dialog, ids::storePreset::store).isEnabled());
        control<juce::TextEditor> (dialog, ids::storePreset::name).setText ("Late");
        dialog.buttonClicked (&control<juce::TextButton> (dialog, ids::storePreset::store));

        for (auto ip : { deviceAddress (21), deviceAddress (22) })
        {
            SCOPED_TRACE (ip);
            const auto stored = putBodies (sim, ip, "profile/store");
            ASSERT_EQ (stored.size(), 1);
            EXPECT_EQ ((int) stored[0]["id"], 4);
            EXPECT_EQ (stored[0]["name"].toString(), "Late");
        }
        EXPECT_EQ (bar->getProfile (4)->getName(), "Late");
    }

    // Opened for a zone whose active profile is 4: that slot and its name are shown.
    bar->recallProfile (*bar->getProfile (4));
    StorePresetComponent dialog (7);
    ASSERT_TRUE (pumpUntil ([&] { return control<juce::ComboBox> (dialog, ids::storePreset::slot).getText() == "4"; }, 2000));
    EXPECT_EQ (control<juce::TextEditor> (dialog, ids::storePreset::name).getText(), "Late");
}

// The registry deletes its zones on clear: a row or a dialog still open for one of them, or a
// zone of the same id made afterwards, must not be touched through a stale pointer.
TEST (StorePreset, RowAndDialogOfADeletedZoneDoNothing)
{
    testsupport::Simulator sim ({ "ip=" + deviceAddress (31) + ",zone=8,zonename=Deck,name=Solo" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.clearLog();

    uitest::Registry registry;
    ASSERT_TRUE (registry.discover ({ deviceAddress (31) }, { "Solo" }));
    ASSERT_NE (registry.manager.getZone (8), nullptr);

    auto row = std::make_unique<ZoneTreeComponent> (8, nullptr);
    StorePresetComponent dialog (8);
    control<juce::ComboBox> (dialog, ids::storePreset::slot).setSelectedId (1, juce::sendNotificationSync);
    testsupport::flushMessages();

    registry.manager.clear();
    ASSERT_EQ (registry.manager.getZone (8), nullptr);
    sim.clearLog();

    part<juce::TextButton> (*row, ids::zone::mute).triggerClick();
    part<juce::Slider> (*row, ids::zone::volume).setValue (-10.0, juce::sendNotificationSync);
    part<juce::ComboBox> (*row, ids::zone::preset).setSelectedId (2, juce::sendNotificationSync);
    control<juce::ComboBox> (dialog, ids::storePreset::slot).setSelectedId (2, juce::sendNotificationSync);
    dialog.buttonClicked (&control<juce::TextButton> (dialog, ids::storePreset::store));
    testsupport::flushMessages();
    ASSERT_TRUE (testsupport::drainPool()); // the registry holds no loudspeaker now
    row.reset();

    EXPECT_EQ (sim.requestLog (deviceAddress (31), "profile/store").size(), 0);
    EXPECT_EQ (sim.requestLog (deviceAddress (31), "audio/volume").size(), 0);

    // A new zone of the same id gets nothing from the old row's actions either.
    auto* again = registry.manager.createZone ("Deck", 8);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getMute(), false);
    EXPECT_FALSE (again->hasKnownLevel());
}
