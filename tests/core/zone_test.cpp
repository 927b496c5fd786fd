// Zones and their profiles: membership, profile names, volume, refresh from the devices, and
// profile recall and store across a zone's loudspeakers, against simulated devices.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "core/zone.h"
#include "support/loudspeakertestaccess.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

using testsupport::deviceAddress;

using testsupport::pumpUntil;

using Access = LoudspeakerTestAccess;

namespace
{
    // A device as its first refresh would leave it, without talking to anything.
    std::shared_ptr<Loudspeaker> device (const juce::String& name, const juce::String& type, int zoneId,
                                         const juce::String& mac, ConnectionStatus status = ConnectionStatus::online)
    {
        auto d = std::make_shared<Loudspeaker> ("", mac, type);
        Access::set (*d, [&] (Loudspeaker& l)
        {
            Access::settings (l).name = name;
            Access::settings (l).zoneId = zoneId;
            Access::settings (l).zoneName = "Zone " + juce::String (zoneId);
            Access::connectionStatus (l) = status;
        });
        return d;
    }

    // Initialised against a simulated device and through its first refresh.
    std::shared_ptr<Loudspeaker> connected (const juce::String& ip, const juce::String& type)
    {
        auto d = std::make_shared<Loudspeaker> (ip, "", type);
        d->initialize (ip);
        pumpUntil ([&] { return d->getStatus().connectionStatus == ConnectionStatus::online && ! Access::fullRefresh (*d).isSet() && ! Access::jobRunning (*d); },
                   10000);
        return d;
    }

    bool idle (const std::vector<std::shared_ptr<Loudspeaker>>& list)
    {
        for (auto& d : list)
            if (Access::jobRunning (*d) || Access::profileRestore (*d).isSet() || Access::volumePending (*d).isSet() || Access::audioRefresh (*d).isSet())
                return false;
        return true;
    }

    // The parsed bodies of one device's requests of one method and endpoint.
    juce::Array<juce::var> bodies (const testsupport::Simulator& sim, const juce::String& ip,
                                   const juce::String& method, const juce::String& endpoint)
    {
        juce::Array<juce::var> list;
        const auto entries = sim.requestLog (ip, endpoint);
        if (auto* log = entries.getArray())
            for (auto& e : *log)
                if (e["method"].toString() == method)
                    list.add (juce::JSON::parse (e["body"].toString()));
        return list;
    }

    juce::StringArray names (const std::vector<std::shared_ptr<Loudspeaker>>& list)
    {
        juce::StringArray n;
        for (auto& d : list)
            n.add (d->getSettings().name);
        return n;
    }
}

TEST (Zone, MembershipFollowsTheZoneId)
{
    Zone z ("Zone 5", 5);
    testsupport::ChangeCounter changes (z);

    auto a = device ("A", "loudspeaker", 5, "00:1A:2B:3C:7D:01");
    auto other = device ("O", "loudspeaker", 6, "00:1A:2B:3C:7D:02");
    auto twin = device ("A2", "loudspeaker", 5, "00:1A:2B:3C:7D:01"); // another object, same MAC
    auto noMac1 = device ("N1", "loudspeaker", 5, "");
    auto noMac2 = device ("N2", "loudspeaker", 5, "");

    struct Step { std::shared_ptr<Loudspeaker> d; int zoneId; juce::StringArray expected; bool changes; };
    const Step steps[] = {
        { other, 6, {}, false },                            // another zone, not held: nothing
        { a, 5, { "A" }, true },                            // joins
        { a, 5, { "A" }, false },                           // held already: no change
        { twin, 5, { "A" }, false },                        // the same device again
        { noMac1, 5, { "A", "N1" }, true },                 // devices without MAC are told
        { noMac2, 5, { "A", "N1", "N2" }, true },           // apart by object
        { noMac2, 9, { "A", "N1" }, true },                 // moved away: leaves, others stay
        { a, 7, { "N1" }, true },
    };

    for (auto& s : steps)
    {
        SCOPED_TRACE (s.d->getSettings().name + " -> " + juce::String (s.zoneId));
        Access::set (*s.d, [&] (Loudspeaker& l) { Access::settings (l).zoneId = s.zoneId; });

        const auto before = changes.count();
        z.addLoudspeaker (s.d);
        ASSERT_TRUE (testsupport::flushMessages());

        EXPECT_EQ (names (z.getDevices()).joinIntoString (","), s.expected.joinIntoString (","));
        EXPECT_EQ (changes.count() > before, s.changes);
    }
}

TEST (Zone, DeviceProfileNamesRenameTheZoneProfiles)
{
    Zone z ("Zone 5", 5);
    auto d = device ("A", "loudspeaker", 5, "00:1A:2B:3C:7D:03");
    Access::set (*d, [] (Loudspeaker& l)
    {
        auto& p = Access::settings (l).profiles;
        p.clear();
        p.add ({ "Evening", 2 });
        p.add ({ "", 3 });
        p.add ({ "Far", 9 });
    });

    z.addLoudspeaker (d);

    EXPECT_EQ (z.getProfile (2)->getName(), "Evening");
    EXPECT_EQ (z.getProfile (3)->getName(), "Profile 3");
    EXPECT_EQ (z.getProfiles().size(), 6u) << "a device's profile outside the zone's adds none";
}

TEST (Zone, LoudspeakersSortByNameAndLeaveTheControllerOut)
{
    Zone z ("Zone 5", 5);

    for (auto& [name, type, mac] : { std::tuple { "B", "loudspeaker", "00:1A:2B:3C:7D:11" },
                                     std::tuple { "C", "controller", "00:1A:2B:3C:7D:12" },
                                     std::tuple { "a", "loudspeaker", "00:1A:2B:3C:7D:13" },
                                     std::tuple { "A", "loudspeaker", "00:1A:2B:3C:7D:14" } })
        z.addLoudspeaker (device (name, type, 5, mac));

    EXPECT_EQ (names (z.getLoudspeakers()).joinIntoString (","), "A,B,a");
    ASSERT_NE (z.getController(), nullptr);
    EXPECT_EQ (z.getController()->getSettings().name, "C");
}

TEST (Zone, SetVolumeMarksEveryDeviceEvenWhenTheZoneValuesStay)
{
    Zone z ("Zone 5", 5);
    testsupport::ChangeCounter changes (z);

    auto ls = device ("L", "loudspeaker", 5, "00:1A:2B:3C:7D:21");
    auto ctrl = device ("C", "controller", 5, "00:1A:2B:3C:7D:22");
    z.addLoudspeaker (ls);
    z.addLoudspeaker (ctrl);
    ASSERT_TRUE (testsupport::flushMessages());

    struct Step { bool mute; float level; bool zoneChange; };
    const Step steps[] = { { false, -12.0f, true }, { false, -12.0f, false }, { true, -12.0f, true } };

    for (auto& s : steps)
    {
        for (auto& d : { ls, ctrl })
            Access::volumePending (*d).clearIfUnchanged (Access::volumePending (*d).token());

        const auto before = changes.count();
        z.setVolume (s.mute, s.level);
        ASSERT_TRUE (testsupport::flushMessages());

        EXPECT_EQ (changes.count() > before, s.zoneChange);
        EXPECT_EQ (z.getMute(), s.mute);
        EXPECT_FLOAT_EQ (z.getLevel(), s.level);

        for (auto& d : { ls, ctrl })
        {
            EXPECT_TRUE (Access::volumePending (*d).isSet());
            EXPECT_EQ (d->getAcousticSettings().mute, s.mute);
            EXPECT_FLOAT_EQ (d->getAcousticSettings().level, s.level);
        }
    }

    // A received volume is stored and sent to nobody.
    Access::volumePending (*ls).clearIfUnchanged (Access::volumePending (*ls).token());
    z.updateVolume (false, -30.0f);
    EXPECT_FLOAT_EQ (z.getLevel(), -30.0f);
    EXPECT_FALSE (Access::volumePending (*ls).isSet());
}

// A mute alone never changes a device's level, whatever the zone's level: each online device
// whose level is known gets the mute with its own level; one that has not read its level (still
// at the placeholder 0 dB) or is not online gets nothing. The zone keeps its level.
TEST (Zone, MuteAloneKeepsEveryDeviceLevel)
{
    struct Case { const char* name; const char* type; ConnectionStatus status; bool known; float level; bool marked; };
    const Case cases[] = {
        { "Deep", "loudspeaker", ConnectionStatus::online, true, -125.0f, true },
        { "Old", "loudspeaker", ConnectionStatus::online, false, 0.0f, false },
        { "Away", "loudspeaker", ConnectionStatus::offline, true, -30.0f, false },
        { "Rack", "controller", ConnectionStatus::online, true, -6.0f, true },
    };

    for (float zoneLevel : { Zone::unknownLevel, -20.0f })
    {
        SCOPED_TRACE (zoneLevel);
        Zone z ("Zone 5", 5);
        z.updateVolume (false, zoneLevel);

        std::vector<std::shared_ptr<Loudspeaker>> devices;
        int n = 0;
        for (auto& c : cases)
        {
            auto d = device (c.name, c.type, 5, "00:1A:2B:3C:7D:4" + juce::String (n++), c.status);
            Access::set (*d, [&] (Loudspeaker& l) { Access::level (l) = c.level; Access::levelKnown (l) = c.known; });
            z.addLoudspeaker (d);
            devices.push_back (d);
        }

        for (bool mute : { true, false })
        {
            SCOPED_TRACE (mute ? "mute" : "unmute");
            for (auto& d : devices)
                Access::volumePending (*d).clearIfUnchanged (Access::volumePending (*d).token());

            z.setMute (mute);
            EXPECT_EQ (z.getMute(), mute);
            EXPECT_FLOAT_EQ (z.getLevel(), zoneLevel);

            for (size_t i = 0; i < devices.size(); ++i)
            {
                SCOPED_TRACE (cases[i].name);
                const auto a = devices[i]->getAcousticSettings();
                EXPECT_EQ (Access::volumePending (*devices[i]).isSet(), cases[i].marked);
                EXPECT_FLOAT_EQ (a.level, cases[i].level);
                EXPECT_EQ (a.mute, cases[i].marked && mute);
                EXPECT_EQ (a.levelKnown, cases[i].known);
            }
        }
    }
}

TEST (Zone, RefreshTakesProfileAndVolumeFromOnlineDevicesOnce)
{
    Zone z ("Zone 5", 5);

    // New, the zone has six profiles, the first active, and knows no level until a refresh
    // reads one from its devices.
    EXPECT_EQ (z.getName(), "Zone 5");
    EXPECT_EQ (z.getId(), 5);
    EXPECT_EQ (z.getActiveProfileIndex(), 0);
    EXPECT_FALSE (z.getMute());
    EXPECT_FLOAT_EQ (z.getLevel(), -199.0f);
    EXPECT_FALSE (z.hasKnownLevel());
    EXPECT_FLOAT_EQ (z.getMaxLevel(), 0.0f);
    EXPECT_FLOAT_EQ (z.getPreset1Level(), -20.0f);
    EXPECT_FLOAT_EQ (z.getPreset2Level(), -40.0f);
    EXPECT_FALSE (z.isRefreshed());

    const auto profiles = z.getProfiles();
    ASSERT_EQ (profiles.size(), 6u);

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (profiles[(size_t) i]->getIndex(), i);
        EXPECT_EQ (profiles[(size_t) i]->getName(), "Profile " + juce::String (i));
        EXPECT_EQ (profiles[(size_t) i]->getStatus(), "??");
        EXPECT_EQ (profiles[(size_t) i]->getZone(), &z);
        EXPECT_EQ (z.getProfile (i), profiles[(size_t) i]);
    }

    EXPECT_EQ (z.getActiveProfile(), profiles[0]);
    EXPECT_TRUE (profiles[0]->isActive());
    EXPECT_EQ (z.getProfile (6), nullptr);

    auto offline = device ("A", "loudspeaker", 5, "00:1A:2B:3C:7D:31", ConnectionStatus::offline);
    auto outOfRange = device ("B", "loudspeaker", 5, "00:1A:2B:3C:7D:32");
    auto unread = device ("E", "loudspeaker", 5, "00:1A:2B:3C:7D:35");
    auto good = device ("C", "loudspeaker", 5, "00:1A:2B:3C:7D:33");
    auto ctrl = device ("D", "controller", 5, "00:1A:2B:3C:7D:34");

    auto setup = [] (const std::shared_ptr<Loudspeaker>& d, int profile, float level, bool mute, bool known = true)
    {
        Access::set (*d, [&] (Loudspeaker& l)
        {
            Access::settings (l).profileIndex = profile;
            Access::level (l) = level;
            Access::mute (l) = mute;
            Access::levelKnown (l) = known;
        });
    };

    setup (offline, 4, -10.0f, false);
    setup (outOfRange, 3, -199.0f, false);
    setup (unread, 3, 0.0f, false, false); // its volume read failed: 0 dB is a placeholder
    setup (good, 2, -25.0f, true);
    setup (ctrl, 5, -5.0f, false);

    for (auto& d : { offline, outOfRange, unread, good, ctrl })
        z.addLoudspeaker (d);

    z.refresh();

    EXPECT_TRUE (z.isRefreshed());
    EXPECT_EQ (z.getActiveProfileIndex(), 2) << "the last online loudspeaker's";
    EXPECT_EQ (z.getProfile (2)->getStatus(), "Active");
    EXPECT_EQ (z.getProfile (4)->getStatus(), "??");
    EXPECT_FLOAT_EQ (z.getLevel(), -25.0f);
    EXPECT_TRUE (z.getMute());

    // Once only.
    setup (good, 1, -3.0f, false);
    z.refresh();
    EXPECT_EQ (z.getActiveProfileIndex(), 2);
    EXPECT_FLOAT_EQ (z.getLevel(), -25.0f);
}

TEST (Zone, StoreWithANewNumberAppendsAProfile)
{
    Zone z ("Zone 5", 5);
    EXPECT_TRUE (z.storeProfile (8, "Party"));
    EXPECT_TRUE (z.storeProfile (1, "Morning"));

    const auto profiles = z.getProfiles();
    ASSERT_EQ (profiles.size(), 7u);
    EXPECT_EQ (profiles[6]->getIndex(), 8);
    EXPECT_EQ (profiles[6]->getName(), "Party");
    EXPECT_EQ (profiles[6]->getStatus(), "??");
    EXPECT_EQ (z.getProfile (1)->getName(), "Morning");
}

TEST (Zone, StoreAndRecallReachEveryLoudspeakerOfTheZone)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (1) + ",mac=00:1A:2B:3C:7E:01,zone=3,name=LS-B",
                                 "ip=" + deviceAddress (2) + ",mac=00:1A:2B:3C:7E:02,zone=3,name=LS-A",
                                 "ip=" + deviceAddress (3) + ",mac=00:1A:2B:3C:7E:03,zone=3,type=controller" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    Zone z ("Zone 3", 3);
    std::vector<std::shared_ptr<Loudspeaker>> all;

    for (auto& [ip, type] : { std::pair { deviceAddress (1), "loudspeaker" }, std::pair { deviceAddress (2), "loudspeaker" },
                              std::pair { deviceAddress (3), "controller" } })
    {
        auto d = connected (ip, type);
        ASSERT_EQ (d->getStatus().connectionStatus, ConnectionStatus::online) << ip;
        z.addLoudspeaker (d);
        all.push_back (d);
    }

    ASSERT_EQ (z.getDevices().size(), 3u);
    ASSERT_FALSE (z.hasKnownLevel()) << "a zone nobody refreshed knows no volume";
    sim.clearLog();

    // Store: every loudspeaker is asked, the controller is not; the zone's profile takes the name.
    EXPECT_TRUE (z.storeProfile (2, "Evening"));
    EXPECT_EQ (z.getProfile (2)->getName(), "Evening");

    for (auto ip : { deviceAddress (1), deviceAddress (2) })
    {
        SCOPED_TRACE (ip);
        const auto stored = bodies (sim, ip, "PUT", "profile/store");
        ASSERT_EQ (stored.size(), 1);
        EXPECT_EQ ((int) stored[0]["id"], 2);
        EXPECT_EQ (stored[0]["name"].toString(), "Evening");

        const auto list = sim.state (ip, "profile/list")["list"];
        ASSERT_EQ (list.size(), 2);
        EXPECT_EQ (list[1]["name"].toString(), "Evening");
    }
    EXPECT_EQ (sim.requestLog (deviceAddress (3)).size(), 0);

    // Recall while the zone's volume is unknown: the profile goes out, no volume does.
    z.recallProfile (*z.getProfile (2));
    EXPECT_EQ (z.getActiveProfileIndex(), 2);
    ASSERT_TRUE (pumpUntil ([&] { return idle (all); }, 10000));

    for (auto ip : { deviceAddress (1), deviceAddress (2) })
    {
        SCOPED_TRACE (ip);
        const auto restored = bodies (sim, ip, "PUT", "profile/restore");
        ASSERT_EQ (restored.size(), 1);
        EXPECT_EQ ((int) restored[0]["id"], 2);
        EXPECT_EQ ((int) sim.state (ip, "profile/list")["selected"], 2);
    }

    for (auto ip : { deviceAddress (1), deviceAddress (2), deviceAddress (3) })
    {
        EXPECT_EQ (bodies (sim, ip, "PUT", "audio/volume").size(), 0) << ip;
        EXPECT_NE ((double) sim.state (ip, "audio/volume")["level"], -199.0) << ip;
    }
    EXPECT_EQ (bodies (sim, deviceAddress (3), "PUT", "profile/restore").size(), 0) << "controllers keep their profile";

    // Once the zone has a volume, a recall sends it to every device again.
    z.setVolume (false, -12.0f);
    ASSERT_TRUE (pumpUntil ([&] { return idle (all); }, 10000));
    sim.clearLog();

    z.recallProfile (*z.getProfile (0));
    ASSERT_TRUE (pumpUntil ([&] { return idle (all); }, 10000));

    for (auto ip : { deviceAddress (1), deviceAddress (2), deviceAddress (3) })
    {
        SCOPED_TRACE (ip);
        const auto volumes = bodies (sim, ip, "PUT", "audio/volume");
        ASSERT_EQ (volumes.size(), 1);
        EXPECT_DOUBLE_EQ ((double) volumes[0]["level"], -12.0);
        EXPECT_DOUBLE_EQ ((double) sim.state (ip, "audio/volume")["level"], -12.0);
    }

    for (auto ip : { deviceAddress (1), deviceAddress (2) })
        EXPECT_EQ ((int) sim.state (ip, "profile/list")["selected"], 0) << ip;
}

TEST (Zone, StoreThatEveryLoudspeakerRefusesLeavesTheProfiles)
{
    testsupport::Simulator sim { "ip=" + deviceAddress (10) + ",mac=00:1A:2B:3C:7E:10,zone=4" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    Zone z ("Zone 4", 4);
    auto d = connected (deviceAddress (10), "loudspeaker");
    ASSERT_EQ (d->getStatus().connectionStatus, ConnectionStatus::online);
    z.addLoudspeaker (d);

    sim.setFault (deviceAddress (10), "status", { { "path", "profile/store" }, { "status", 400 } });

    EXPECT_FALSE (z.storeProfile (4, "Late"));
    EXPECT_EQ (z.getProfile (4)->getName(), "Profile 4");
    EXPECT_EQ (bodies (sim, deviceAddress (10), "PUT", "profile/store").size(), 1);
    EXPECT_TRUE (d->getEventLogText().contains ("Setting profile failed!"));
}
