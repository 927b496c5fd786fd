// Zones and their profiles: membership, profile names, volume, refresh from the devices, and
// profile recall and store across a zone's loudspeakers, against simulated devices.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "core/zone.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

using testsupport::deviceAddress;

using testsupport::pumpUntil;

namespace
{
    // Loads a device file with these values: what a loudspeaker learns of a device without
    // talking to it. The loudspeaker is offline afterwards.
    bool describe (Loudspeaker& d, const juce::String& name, const juce::String& type, int zoneId, const juce::String& mac,
                   const juce::Array<Loudspeaker::ProfileInfo>& profiles = {})
    {
        juce::Array<juce::var> list;
        for (auto& p : profiles)
            list.add (testsupport::object ({ { "name", p.name }, { "id", p.id } }));

        const auto text = juce::JSON::toString (testsupport::object ({ { "name", name }, { "type", type }, { "mac", mac },
                                                                      { "zoneId", zoneId }, { "zoneName", "Zone " + juce::String (zoneId) },
                                                                      { "profiles", list } }));
        const auto file = testsupport::testHome().getChildFile ("described-device.txt");
        return file.replaceWithText (text) && d.loadFromFile (file);
    }

    // A device as its first refresh would leave it, without talking to anything (its timers
    // stopped: nothing but the test changes it).
    std::shared_ptr<Loudspeaker> device (const juce::String& name, const juce::String& type, int zoneId,
                                         const juce::String& mac, ConnectionStatus status = ConnectionStatus::online,
                                         const juce::Array<Loudspeaker::ProfileInfo>& profiles = {})
    {
        auto d = std::make_shared<Loudspeaker> ("", mac, type);
        for (int timer = 0; timer < 3; ++timer)
            d->stopTimer (timer);
        EXPECT_TRUE (describe (*d, name, type, zoneId, mac, profiles));
        if (status != ConnectionStatus::offline)
            d->setConnectionStatus (status);
        return d;
    }

    // The same device, moved to another zone.
    void moveTo (Loudspeaker& d, int zoneId)
    {
        const auto s = d.getSettings();
        EXPECT_TRUE (describe (d, s.name, s.type, zoneId, s.mac, s.profiles));
    }

    // Initialised against a simulated device and through its first refresh.
    std::shared_ptr<Loudspeaker> connected (const juce::String& ip, const juce::String& type)
    {
        auto d = std::make_shared<Loudspeaker> (ip, "", type);
        d->initialize (ip);
        pumpUntil ([&] { return d->getStatus().connectionStatus == ConnectionStatus::online && testsupport::settled (*d); }, 10000);
        return d;
    }

    // The same without its timers: its first job made by the test, as every later one.
    std::shared_ptr<Loudspeaker> quietlyConnected (const juce::String& ip, const juce::String& type)
    {
        auto d = std::make_shared<Loudspeaker> (ip, "", type);
        for (int timer = 0; timer < 3; ++timer)
            d->stopTimer (timer);
        d->initialize (ip);
        EXPECT_TRUE (testsupport::sendWhatIsMarked ({ d.get() }));
        EXPECT_EQ (d->getStatus().connectionStatus, ConnectionStatus::online) << ip;
        return d;
    }

    // What the device reports: its volume, and the profile it has selected (a controller has
    // none: -1).
    void reports (const testsupport::Simulator& sim, const juce::String& ip, float level, bool mute, int profile = -1)
    {
        EXPECT_TRUE (sim.setState (ip, "audio/volume", testsupport::object ({ { "level", level }, { "mute", mute } })));
        if (profile >= 0)
        {
            const juce::Array<juce::var> list { testsupport::object ({ { "name", "Factory" }, { "id", 0 } }),
                                                testsupport::object ({ { "name", "Chosen" }, { "id", profile } }) };
            EXPECT_TRUE (sim.setState (ip, "profile/list", testsupport::object ({ { "list", list }, { "selected", profile } }), true));
        }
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
        moveTo (*s.d, s.zoneId);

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
    juce::Array<Loudspeaker::ProfileInfo> profiles;
    profiles.add ({ "Evening", 2 });
    profiles.add ({ "", 3 });
    profiles.add ({ "Far", 9 });
    auto d = device ("A", "loudspeaker", 5, "00:1A:2B:3C:7D:03", ConnectionStatus::online, profiles);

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
    testsupport::Simulator sim { "ip=" + deviceAddress (20) + ",mac=00:1A:2B:3C:7D:21,zone=5,name=L",
                                 "ip=" + deviceAddress (21) + ",mac=00:1A:2B:3C:7D:22,zone=5,type=controller,name=C" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    Zone z ("Zone 5", 5);
    testsupport::ChangeCounter changes (z);

    auto ls = connected (deviceAddress (20), "loudspeaker");
    auto ctrl = connected (deviceAddress (21), "controller");
    ASSERT_EQ (ls->getStatus().connectionStatus, ConnectionStatus::online);
    ASSERT_EQ (ctrl->getStatus().connectionStatus, ConnectionStatus::online);
    z.addLoudspeaker (ls);
    z.addLoudspeaker (ctrl);
    ASSERT_TRUE (testsupport::flushMessages());
    const std::vector<std::shared_ptr<Loudspeaker>> both { ls, ctrl };
    const auto volumesSent = [&] (const Loudspeaker& d) { return bodies (sim, d.getIp(), "PUT", "audio/volume"); };

    struct Step { bool mute; float level; bool zoneChange; };
    const Step steps[] = { { false, -12.0f, true }, { false, -12.0f, false }, { true, -12.0f, true } };

    int sent = 0;
    for (auto& s : steps)
    {
        const auto before = changes.count();
        z.setVolume (s.mute, s.level);
        ASSERT_TRUE (testsupport::flushMessages());

        EXPECT_EQ (changes.count() > before, s.zoneChange);
        EXPECT_EQ (z.getMute(), s.mute);
        EXPECT_FLOAT_EQ (z.getLevel(), s.level);

        // Every device is sent the volume, whether the zone's values changed or not.
        ASSERT_TRUE (testsupport::sendWhatIsMarked (both));
        ++sent;
        for (auto& d : both)
        {
            const auto volumes = volumesSent (*d);
            ASSERT_EQ (volumes.size(), sent) << d->getIp();
            EXPECT_EQ ((bool) volumes.getLast()["mute"], s.mute);
            EXPECT_DOUBLE_EQ ((double) volumes.getLast()["level"], s.level);
            EXPECT_EQ (d->getAcousticSettings().mute, s.mute);
            EXPECT_FLOAT_EQ (d->getAcousticSettings().level, s.level);
        }
    }

    // A received volume is stored and sent to nobody.
    z.updateVolume (false, -30.0f);
    EXPECT_FLOAT_EQ (z.getLevel(), -30.0f);
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked (both));
    for (auto& d : both)
        EXPECT_EQ (volumesSent (*d).size(), sent) << d->getIp();
}

// A mute alone never changes a device's level, whatever the zone's level: each online device
// whose level is known gets the mute with its own level; one that has not read its level (still
// at the placeholder 0 dB) or is not online gets nothing until a read brings its level. The zone
// shows the level its devices hold: the first one's that is known.
TEST (Zone, MuteAloneKeepsEveryDeviceLevel)
{
    struct Case { const char* name; const char* type; ConnectionStatus status; bool known; float level; bool marked; };
    const Case cases[] = {
        { "Deep", "loudspeaker", ConnectionStatus::online, true, -125.0f, true },
        { "Old", "loudspeaker", ConnectionStatus::online, false, 0.0f, false },
        { "Away", "loudspeaker", ConnectionStatus::offline, true, -30.0f, false },
        { "Rack", "controller", ConnectionStatus::online, true, -6.0f, true },
    };
    const auto ipOf = [] (size_t i) { return deviceAddress (30 + (int) i); };

    // The devices report their levels, but for the one whose volume reads fail; the one that
    // is not online went away after it read its level.
    juce::StringArray fields;
    for (size_t i = 0; i < std::size (cases); ++i)
        fields.add ("ip=" + ipOf (i) + ",mac=00:1A:2B:3C:7D:4" + juce::String ((int) i) + ",zone=5,name=" + cases[i].name
                    + ",type=" + cases[i].type);
    testsupport::Simulator sim (fields);
    ASSERT_TRUE (sim.ready()) << sim.startError();
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        if (cases[i].known)
            reports (sim, ipOf (i), cases[i].level, false);
        else
            sim.setFault (ipOf (i), "status", { { "path", "audio/volume" }, { "method", "GET" }, { "status", 500 } });
    }

    for (float zoneLevel : { Zone::unknownLevel, -20.0f })
    {
        SCOPED_TRACE (zoneLevel);
        Zone z ("Zone 5", 5);
        z.updateVolume (false, zoneLevel);

        std::vector<std::shared_ptr<Loudspeaker>> devices;
        for (size_t i = 0; i < std::size (cases); ++i)
        {
            auto d = quietlyConnected (ipOf (i), cases[i].type);
            ASSERT_EQ (d->getAcousticSettings().levelKnown, cases[i].known) << cases[i].name;
            z.addLoudspeaker (d);
            devices.push_back (d);
        }
        ASSERT_EQ (z.getDevices().size(), devices.size());

        for (bool mute : { true, false })
        {
            SCOPED_TRACE (mute ? "mute" : "unmute");
            std::vector<int> before;
            for (size_t i = 0; i < devices.size(); ++i)
            {
                devices[i]->setConnectionStatus (cases[i].status);
                before.push_back (bodies (sim, ipOf (i), "PUT", "audio/volume").size());
            }

            z.setMute (mute);
            EXPECT_EQ (z.getMute(), mute);
            EXPECT_FLOAT_EQ (z.getLevel(), cases[0].level) << "what the first device whose level is known holds";

            // What each device was sent; the one that is not online is back first, so that
            // anything marked for it would go out as well.
            for (auto& d : devices)
                d->setConnectionStatus (ConnectionStatus::online);
            ASSERT_TRUE (testsupport::sendWhatIsMarked (devices));

            for (size_t i = 0; i < devices.size(); ++i)
            {
                SCOPED_TRACE (cases[i].name);
                const auto volumes = bodies (sim, ipOf (i), "PUT", "audio/volume");
                ASSERT_EQ (volumes.size(), before[i] + (cases[i].marked ? 1 : 0));
                if (cases[i].marked)
                {
                    EXPECT_DOUBLE_EQ ((double) volumes.getLast()["level"], cases[i].level);
                    EXPECT_EQ ((bool) volumes.getLast()["mute"], mute);
                }

                // The row shows the zone's latest mute, sent or waiting for the device's level;
                // a device that was away has its level read again before it is sent.
                const auto a = devices[i]->getAcousticSettings();
                EXPECT_FLOAT_EQ (a.level, cases[i].level);
                EXPECT_EQ (a.mute, mute);
                EXPECT_EQ (a.levelKnown, cases[i].known && cases[i].status == ConnectionStatus::online);
            }
        }
    }
}

TEST (Zone, TakesProfileAndVolumeFromItsDevicesWheneverTheyReport)
{
    Zone z ("Zone 5", 5);

    // New, the zone has six profiles, the first active, and knows no level until its devices
    // report one.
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

    // The devices report their profiles and volumes: one has gone offline since, one reports a
    // level out of range, one cannot read its volume (0 dB stays a placeholder).
    testsupport::Simulator sim { "ip=" + deviceAddress (40) + ",mac=00:1A:2B:3C:7D:31,zone=5,name=A",
                                 "ip=" + deviceAddress (41) + ",mac=00:1A:2B:3C:7D:32,zone=5,name=B",
                                 "ip=" + deviceAddress (42) + ",mac=00:1A:2B:3C:7D:35,zone=5,name=E",
                                 "ip=" + deviceAddress (43) + ",mac=00:1A:2B:3C:7D:33,zone=5,name=C",
                                 "ip=" + deviceAddress (44) + ",mac=00:1A:2B:3C:7D:34,zone=5,name=D,type=controller" };
    ASSERT_TRUE (sim.ready()) << sim.startError();
    reports (sim, deviceAddress (40), -10.0f, false, 4);
    reports (sim, deviceAddress (41), -199.0f, false, 3);
    reports (sim, deviceAddress (42), 0.0f, false, 3);
    sim.setFault (deviceAddress (42), "status", { { "path", "audio/volume" }, { "method", "GET" }, { "status", 500 } });
    reports (sim, deviceAddress (43), -25.0f, true, 2);
    reports (sim, deviceAddress (44), -5.0f, false);

    auto offline = quietlyConnected (deviceAddress (40), "loudspeaker");
    auto outOfRange = quietlyConnected (deviceAddress (41), "loudspeaker");
    auto unread = quietlyConnected (deviceAddress (42), "loudspeaker");
    auto good = quietlyConnected (deviceAddress (43), "loudspeaker");
    auto ctrl = quietlyConnected (deviceAddress (44), "controller");
    offline->setConnectionStatus (ConnectionStatus::offline);
    ASSERT_TRUE (unread->readProfileList()); // its refresh stopped at the volume
    ASSERT_FALSE (unread->getAcousticSettings().levelKnown);
    ASSERT_EQ (unread->getSettings().profileIndex, 3);
    ASSERT_EQ (good->getSettings().profileIndex, 2);

    for (auto& d : { offline, outOfRange, unread, good, ctrl })
        z.addLoudspeaker (d);

    z.refresh();

    EXPECT_TRUE (z.isRefreshed());
    EXPECT_EQ (z.getActiveProfileIndex(), 2) << "the last online loudspeaker's";
    EXPECT_EQ (z.getProfile (2)->getStatus(), "Active");
    EXPECT_EQ (z.getProfile (4)->getStatus(), "??");
    EXPECT_FLOAT_EQ (z.getLevel(), -25.0f);
    EXPECT_TRUE (z.getMute());

    // Not once only: what a device holds later shows as soon as it says so, refresh or not.
    good->setProfileIndex (1);
    good->setVolume (false, -3.0f);
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (z.getActiveProfileIndex(), 1);
    EXPECT_FLOAT_EQ (z.getLevel(), -3.0f);
    EXPECT_FALSE (z.getMute());

    // A level chosen and not taken yet is what the zone shows, also while its device is away.
    good->setConnectionStatus (ConnectionStatus::offline);
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_FLOAT_EQ (z.getLevel(), -3.0f);
}

TEST (Zone, StoreWithANewNumberAppendsAProfile)
{
    Zone z ("Zone 5", 5);
    EXPECT_TRUE (z.storeProfile (8, "Party").empty());
    EXPECT_TRUE (z.storeProfile (1, "Morning").empty());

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
        reports (sim, ip, 6.0f, false); // above the range: no level a zone takes
        auto d = connected (ip, type);
        ASSERT_EQ (d->getStatus().connectionStatus, ConnectionStatus::online) << ip;
        z.addLoudspeaker (d);
        all.push_back (d);
    }

    ASSERT_EQ (z.getDevices().size(), 3u);
    ASSERT_FALSE (z.hasKnownLevel()) << "a zone whose devices hold no level knows none";
    sim.clearLog();

    // Store: every loudspeaker is asked, the controller is not; the zone's profile takes the name.
    EXPECT_TRUE (z.storeProfile (2, "Evening").empty());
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
    ASSERT_TRUE (testsupport::flushMessages() && testsupport::sendWhatIsMarked (all));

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
    ASSERT_TRUE (testsupport::flushMessages() && testsupport::sendWhatIsMarked (all));
    sim.clearLog();

    z.recallProfile (*z.getProfile (0));
    ASSERT_TRUE (testsupport::flushMessages() && testsupport::sendWhatIsMarked (all));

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

    EXPECT_EQ (z.storeProfile (4, "Late"), std::vector<std::shared_ptr<Loudspeaker>> { d });
    EXPECT_EQ (z.getProfile (4)->getName(), "Profile 4");
    EXPECT_EQ (bodies (sim, deviceAddress (10), "PUT", "profile/store").size(), 1);
    EXPECT_TRUE (d->getEventLogText().contains ("Setting profile failed!"));
}
