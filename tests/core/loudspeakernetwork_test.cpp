// Network and profile endpoints of the loudspeaker against the simulated loudspeaker.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/httpclient.h"
#include "core/loudspeaker.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <mutex>
#include <thread>

using testsupport::deviceAddress;

namespace
{

    using testsupport::CapturingLogger;
    using testsupport::object;

    // Fixture whose simulated device is declared with its address plus optional extra fields, such
    // as credentials the device demands.
    struct Fixture : testsupport::LoudspeakerFixture
    {
        // fields: further simulator device fields, e.g. "user=tech,password=pw"
        explicit Fixture (const juce::String& address, const juce::String& fields = {})
            : LoudspeakerFixture (address, "02:00:7f:00:04:02",
                                  "ip=" + address + (fields.isEmpty() ? juce::String() : "," + fields))
        {
        }

        // Boots the simulated device by a raw request built with the loudspeaker's current
        // credentials, so settings written earlier take effect; any status other than 200 fails
        // the test.
        void boot() const
        {
            HttpClient::Request request;
            request.method = "PUT";
            request.url = testsupport::Simulator::deviceUrl (ip, "device/boot");
            const auto c = ls->getCredentials();
            request.headers = "Authorization: Basic " + c.encoded + "\r\nContent-Type: application/json";
            const juce::String body ("{\"boot\": true}");
            request.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
            ASSERT_EQ (HttpClient::get().perform (request).status, 200);
        }
    };

    // Pointers to the fixture's static reply builders, so the case tables can write doc (...),
    // status (...) and garbage (...) directly.
    constexpr auto doc = &Fixture::doc;
    constexpr auto status = &Fixture::status;
    constexpr auto garbage = &Fixture::garbage;

}

//==================================================================================================
TEST (LoudspeakerNetwork, NetworkSettingsReplies)
{
    Fixture f (deviceAddress (2));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    struct Case
    {
        const char* what;
        Fixture::Reply reply;
        bool ok;
        const char* ipMode;
        juce::String gateway;
        const char* mask;
        const char* volIp;
        const char* volPort;
        juce::String name;
        const char* event;
    };

    // Builds a reply document with fixed gateway, mask, multicast address and host name; a void
    // ip, mode or volPort leaves that key out, which the "no mode" and "no ip" cases rely on.
    const auto ipv4 = [] (juce::var ip, juce::var mode, juce::var volPort)
    {
        auto d = object ({ { "gw", deviceAddress (1) }, { "mask", "255.255.255.0" }, { "volIp", "239.1.1.1" }, { "hostname", "LS-A" } });
        if (! ip.isVoid())      d.getDynamicObject()->setProperty ("ip", ip);
        if (! mode.isVoid())    d.getDynamicObject()->setProperty ("mode", mode);
        if (! volPort.isVoid()) d.getDynamicObject()->setProperty ("volPort", volPort);
        return doc (d);
    };

    const juce::var none;
    const char* const incorrect = "Error: IP settings are incorrect!";

    // Primed from the device's own document: static, 0.0.0.0, 255.0.0.0, 239.255.0.1, 49152, and
    // the host name the simulator derives from the address.
    const auto ownName = "LS-" + juce::String (testsupport::testBlock()) + "-2";
    const Case cases[] = {
        { "static",               ipv4 ("10.0.0.9", "static", 49152), true, "static", deviceAddress (1), "255.255.255.0", "239.1.1.1", "49152", "LS-A", "" },
        { "device's own word",    ipv4 (f.ip, "dhcp", 5000), true, "dhcp", deviceAddress (1), "255.255.255.0", "239.1.1.1", "5000", "LS-A", "" },
        { "no mode, 0.0.0.0",     ipv4 ("0.0.0.0", none, 49152), true, "auto", deviceAddress (1), "255.255.255.0", "239.1.1.1", "49152", "LS-A", "" },
        { "no mode, own address", ipv4 (f.ip, none, none), true, "static", deviceAddress (1), "255.255.255.0", "239.1.1.1", "", "LS-A", "" },
        { "no mode, other",       ipv4 (deviceAddress (77), none, 1), true, "static", deviceAddress (1), "255.255.255.0", "239.1.1.1", "1", "LS-A", incorrect },
        { "empty mode, no ip",    ipv4 (none, "", none), true, "static", deviceAddress (1), "255.255.255.0", "239.1.1.1", "", "LS-A", incorrect },
        { "volPort as text",      ipv4 ("0.0.0.0", "auto", "49153"), true, "auto", deviceAddress (1), "255.255.255.0", "239.1.1.1", "49153", "LS-A", "" },
        { "not JSON",             garbage ("ip=1"), false, "static", "0.0.0.0", "255.0.0.0", "239.255.0.1", "49152", ownName, "Error: Reading network settings failed..." },
        { "empty body",           garbage (""), false, "static", "0.0.0.0", "255.0.0.0", "239.255.0.1", "49152", ownName, "Error: Reading network settings failed..." },
        { "status 500",           status (500), false, "static", "0.0.0.0", "255.0.0.0", "239.255.0.1", "49152", ownName, "Error: Reading network settings failed..." },
    };

    // The device's original document is captured once, before any case, so each case can re-prime
    // from the same starting settings.
    const auto original = f.sim.state (f.ip, "network/ipv4");

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        // Priming with the device's own document means a failed read must leave those values, not
        // those of the previous case.
        f.arrange ("network/ipv4", doc (original));
        ASSERT_TRUE (f.ls->readNetworkSettings());

        f.arrange ("network/ipv4", c.reply);
        // Only events from the read under test are compared; an empty expected event means the
        // read must log none.
        const auto before = f.ls->getEventLog().size();
        EXPECT_EQ (f.ls->readNetworkSettings(), c.ok);

        const auto s = f.ls->getSettings();
        EXPECT_EQ (s.ipMode, c.ipMode);
        EXPECT_EQ (s.gateway, c.gateway);
        EXPECT_EQ (s.mask, c.mask);
        EXPECT_EQ (s.volIp, c.volIp);
        EXPECT_EQ (s.volPort, c.volPort);
        EXPECT_EQ (s.name, c.name);
        EXPECT_EQ (s.ip, f.ip); // never taken from the reply

        EXPECT_EQ (f.eventSince (before), c.event);
    }
}

// A window that shows the network settings follows the device: a read that changes them
// announces the change, once; a read that brings what the loudspeaker holds announces nothing.
TEST (LoudspeakerNetwork, ANetworkSettingsReadAnnouncesOnlyAChange)
{
    Fixture f (deviceAddress (9));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    // A first read and a flush drain the change message that loading the settings gives, so the
    // counter starts from a settled state.
    ASSERT_TRUE (f.ls->readNetworkSettings());
    ASSERT_TRUE (testsupport::flushMessages());

    testsupport::ChangeCounter changes (f.ls->stateChanges());
    ASSERT_TRUE (f.ls->readNetworkSettings());
    ASSERT_TRUE (testsupport::flushMessages());
    // Reading the same settings again must announce nothing.
    EXPECT_EQ (changes.count(), 0);

    struct Change { const char* key; juce::var value; };
    const Change changed[] = {
        { "mask", "255.255.255.128" }, { "gw", "10.1.2.1" }, { "volIp", "239.9.9.9" }, { "volPort", 49300 },
        { "hostname", "Stage-Left" }, { "mode", "auto" },
    };

    int expected = 0;
    for (auto& c : changed)
    {
        SCOPED_TRACE (c.key);
        // One field per case is changed at the device, covering each setting a window shows.
        ASSERT_TRUE (f.sim.setState (f.ip, "network/ipv4", object ({ { c.key, c.value } })));
        for (int read = 0; read < 2; ++read) // the change, then the same again
        {
            ASSERT_TRUE (f.ls->readNetworkSettings());
            ASSERT_TRUE (testsupport::flushMessages());
            // Only the first read after a change counts one more message; the repeat adds none.
            EXPECT_EQ (changes.count(), read == 0 ? ++expected : expected);
        }
    }
}

TEST (LoudspeakerNetwork, NetworkSettingsWrite)
{
    // The simulated device accepts only this user and password, so every request below proves
    // which credentials were sent.
    Fixture f (deviceAddress (3), "user=tech,password=old-pw");
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    auto& ls = *f.ls;
    ls.setCredentials ("tech", "old-pw");

    CapturingLogger logger;
    testsupport::ChangeCounter changes (ls.stateChanges());

    // Without a new pair the stored one is sent and kept.
    ASSERT_TRUE (ls.setNetworkSettings ("static", "LS-Hall", deviceAddress (2), "255.255.255.0", deviceAddress (1),
                                        "239.0.0.9", 49200, "", "ignored"));
    const auto put = f.lastPut ("network/ipv4");
    EXPECT_EQ (put["path"].toString(), "/network/ipv4");
    // The body must match exactly: this key order, CRLF line breaks and a two-space indent.
    EXPECT_EQ (put["body"].toString(),
               juce::String ("{\r\n  \"mode\": \"static\",\r\n  \"hostname\": \"LS-Hall\",\r\n  \"ip\": \"" + deviceAddress (2) + "\",\r\n"
                             "  \"mask\": \"255.255.255.0\",\r\n  \"gw\": \"" + deviceAddress (1) + "\",\r\n  \"volIp\": \"239.0.0.9\",\r\n"
                             "  \"volPort\": 49200,\r\n  \"auth\": \"tech:old-pw\"\r\n}"));
    EXPECT_EQ (ls.getCredentials().user, "tech");
    EXPECT_EQ (ls.getCredentials().password, "old-pw");
    // The host name is taken locally at once, even though the device applies it only at boot.
    EXPECT_EQ (ls.getSettings().name, "LS-Hall");
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_GE (changes.count(), 1);

    // The device takes the settings at its next boot, and the loudspeaker reads them then.
    ASSERT_TRUE (ls.readNetworkSettings());
    // Before the boot the device still reports its old port, so the settings are only pending
    // there.
    EXPECT_EQ (ls.getSettings().volPort, "49152");
    f.boot();
    ASSERT_TRUE (ls.readNetworkSettings());
    const auto s = ls.getSettings();
    EXPECT_EQ (s.name, "LS-Hall");
    EXPECT_EQ (s.volPort, "49200");
    EXPECT_EQ (s.volIp, "239.0.0.9");
    EXPECT_EQ (s.gateway, deviceAddress (1));
    EXPECT_EQ (s.mask, "255.255.255.0");

    // A new pair is sent, and later requests authenticate with it.
    ASSERT_TRUE (ls.setNetworkSettings ("auto", "LS-Hall", deviceAddress (2), "255.255.255.0", deviceAddress (1),
                                        "239.0.0.9", 49200, "tech", "s3cr3t-Pw"));
    // A new user and password go out as the auth field and replace the stored pair.
    EXPECT_EQ (juce::JSON::parse (f.lastPut ("network/ipv4")["body"].toString())["auth"].toString(), "tech:s3cr3t-Pw");
    EXPECT_EQ (f.sim.control ("GET", "/device?ip=" + f.ip)["password"].toString(), "s3cr3t-Pw");
    EXPECT_EQ (ls.getCredentials().encoded, Loudspeaker::Credentials::encode ("tech", "s3cr3t-Pw"));
    EXPECT_TRUE (ls.readZone());
    // The first zone request after the change must be authenticated with the new pair and answered
    // with 200.
    const auto zoneGet = f.sim.requestLog (f.ip, "network/zone")[0];
    EXPECT_EQ ((int) zoneGet["status"], 200);
    EXPECT_EQ (zoneGet["headers"]["Authorization"].toString(),
               "Basic " + Loudspeaker::Credentials::encode ("tech", "s3cr3t-Pw"));

    // Refused: reported, nothing stored. The requests whose bodies the request layer logs
    // (a refused PUT, a 200 whose reply breaks off) never show the password.
    for (auto fault : { juce::String ("status"), juce::String ("cut") })
    {
        SCOPED_TRACE (fault);
        if (fault == "status")
            f.sim.setFault (f.ip, "status", { { "path", "network/ipv4" }, { "status", 400 }, { "count", 1 } });
        else
            f.sim.setFault (f.ip, "cut", { { "path", "network/ipv4" }, { "count", 1 } });

        const bool ok = ls.setNetworkSettings ("auto", "LS-Other", deviceAddress (2), "255.255.255.0", deviceAddress (1),
                                               "239.0.0.9", 49200, "tech", "n3w-Secret");
        if (fault == "status")
        {
            EXPECT_FALSE (ok);
            EXPECT_EQ (f.newestEvent(), "Error: Setting network settings failed!");
            EXPECT_EQ (ls.getSettings().name, "LS-Hall");
            // A refused write keeps both the previous host name and the previous password.
            EXPECT_EQ (ls.getCredentials().password, "s3cr3t-Pw");
        }
    }

    const auto lines = logger.get();
    // These two log markers show that request bodies really were logged, so the password checks
    // below are not passing on an empty log.
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("Postdata : "));
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("Bad request: "));
    for (auto& line : lines)
    {
        EXPECT_FALSE (line.contains ("n3w-Secret")) << line;
        EXPECT_FALSE (line.contains ("s3cr3t-Pw")) << line;
        EXPECT_FALSE (line.contains ("old-pw")) << line;
    }
    for (auto& entry : ls.getEventLog())
        EXPECT_FALSE (entry.contains ("n3w-Secret")) << entry;

    // Nor does any file this process wrote (the network log among them).
    for (auto& file : testsupport::testHome().findChildFiles (juce::File::findFiles, true))
        EXPECT_FALSE (file.loadFileAsString().contains ("n3w-Secret")) << file.getFullPathName();
}

//==================================================================================================
TEST (LoudspeakerNetwork, Zone)
{
    Fixture f (deviceAddress (4));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    {
        // Separate counters show that one setZone announces both a state change and a zone change,
        // once each.
        testsupport::ChangeCounter state (f.ls->stateChanges()), zone (f.ls->zoneChanges());
        ASSERT_TRUE (f.ls->setZone (49153, "Hall"));
        // The PUT body is compared exactly, CRLF line breaks included.
        EXPECT_EQ (f.lastPut ("network/zone")["body"].toString(), "{\r\n  \"zone\": 49153,\r\n  \"name\": \"Hall\"\r\n}");
        EXPECT_EQ ((int) f.sim.state (f.ip, "network/zone")["zone"], 49153);
        EXPECT_EQ (f.ls->getSettings().zoneId, 49153);
        EXPECT_EQ (f.ls->getSettings().zoneName, "Hall");
        EXPECT_EQ (f.newestEvent(), "Added to zone Hall");
        ASSERT_TRUE (testsupport::flushMessages());
        EXPECT_EQ (state.count(), 1);
        EXPECT_EQ (zone.count(), 1);

        // Only the next zone PUT fails; the refused zone must not replace the stored one.
        f.sim.setFault (f.ip, "status", { { "path", "network/zone" }, { "status", 500 }, { "count", 1 } });
        EXPECT_FALSE (f.ls->setZone (7, "Lobby"));
        EXPECT_EQ (f.newestEvent(), "Error: Setting zone failed!");
        EXPECT_EQ (f.ls->getSettings().zoneId, 49153);
    }

    struct Case
    {
        const char* what;
        Fixture::Reply reply;
        bool ok;
        int zoneId;
        const char* zoneName;
        int zoneMessages;
        const char* event;
    };

    // Primed with zone 5 "Five".
    const char* const failed = "Error: Reading zone infromation failed...";
    // From the table: zone 0, or no zone at all, is named "Default" whatever the reply's name; a
    // missing name reads as empty; a zone number given as text, or a name given as a number, is
    // converted; a zone message comes only when the number changes, not for a rename; failed reads
    // keep zone 5 "Five".
    const Case cases[] = {
        { "same zone",      doc (object ({ { "zone", 5 }, { "name", "Renamed" } })), true, 5, "Renamed", 0, "" },
        { "new zone",       doc (object ({ { "zone", 6 }, { "name", "Six" } })), true, 6, "Six", 1, "" },
        { "zone 0",         doc (object ({ { "zone", 0 }, { "name", "Lobby" } })), true, 0, "Default", 1, "" },
        { "missing zone",   doc (object ({ { "name", "Nameless" } })), true, 0, "Default", 1, "" },
        { "missing name",   doc (object ({ { "zone", 5 } })), true, 5, "", 0, "" },
        { "zone as text",   doc (object ({ { "zone", "12" }, { "name", 3 } })), true, 12, "3", 1, "" },
        { "not JSON",       garbage ("zone 5"), false, 5, "Five", 0, failed },
        { "empty body",     garbage (""), false, 5, "Five", 0, failed },
        { "status 404",     status (404), false, 5, "Five", 0, failed },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        f.arrange ("network/zone", doc (object ({ { "zone", 5 }, { "name", "Five" } })));
        ASSERT_TRUE (f.ls->readZone());

        // The counter starts after the priming read and a flush, and the count before is kept, so
        // only the read under test is measured.
        testsupport::ChangeCounter zone (f.ls->zoneChanges());
        ASSERT_TRUE (testsupport::flushMessages());
        const auto zoneBefore = zone.count();

        f.arrange ("network/zone", c.reply);
        EXPECT_EQ (f.ls->readZone(), c.ok);
        EXPECT_EQ (f.ls->getSettings().zoneId, c.zoneId);
        EXPECT_EQ (f.ls->getSettings().zoneName, c.zoneName);
        ASSERT_TRUE (testsupport::flushMessages());
        EXPECT_EQ (zone.count() - zoneBefore, c.zoneMessages);
        // Successful cases log no expected event, so the event is checked only where one is given.
        if (juce::String (c.event).isNotEmpty())
        {
            EXPECT_EQ (f.newestEvent(), c.event);
        }
    }
}

//==================================================================================================
TEST (LoudspeakerNetwork, ProfileListReplies)
{
    Fixture f (deviceAddress (5));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    const auto entry = [] (juce::var name, juce::var id) { return object ({ { "name", name }, { "id", id } }); };

    struct Case
    {
        const char* what;
        Fixture::Reply reply;
        bool ok;
        juce::StringArray profiles; // "name/id"
        int index;
        const char* event;
    };

    // From the table: each reply replaces the list and the selection; a missing list or one that
    // is not an array gives an empty list, a missing selection gives 0, and an entry that is not
    // an object still adds a profile with an empty name and id 0; failures keep the primed list
    // and selection.
    const char* const failed = "Error: Reading Profile infromation failed...";
    // Primed with [Factory/0, Night/4], selected 4.
    const Case cases[] = {
        { "three",          doc (object ({ { "list", juce::Array<juce::var> { entry ("A", 1), entry ("B", 2), entry ("C", 3) } }, { "selected", 2 } })),
                            true, { "A/1", "B/2", "C/3" }, 2, "" },
        { "one",            doc (object ({ { "list", juce::Array<juce::var> { entry ("Solo", 9) } }, { "selected", 9 } })),
                            true, { "Solo/9" }, 9, "" },
        { "empty list",     doc (object ({ { "list", juce::Array<juce::var>() }, { "selected", 3 } })), true, {}, 3, "" },
        { "no list",        doc (object ({ { "selected", 1 } })), true, {}, 1, "" },
        { "nothing",        doc (object ({})), true, {}, 0, "" },
        { "odd types",      doc (object ({ { "list", juce::Array<juce::var> { entry (7, "5"), juce::var ("x") } }, { "selected", "2" } })),
                            true, { "7/5", "/0" }, 2, "" },
        { "list no array",  doc (object ({ { "list", "A" }, { "selected", 1 } })), true, {}, 1, "" },
        { "not JSON",       garbage ("list"), false, { "Factory/0", "Night/4" }, 4, failed },
        { "empty body",     garbage (""), false, { "Factory/0", "Night/4" }, 4, failed },
        { "status 503",     status (503), false, { "Factory/0", "Night/4" }, 4, failed },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        // Each case starts from two known profiles with 4 selected, so a failed read can be seen
        // keeping them.
        f.arrange ("profile/list", doc (object ({ { "list", juce::Array<juce::var> { entry ("Factory", 0), entry ("Night", 4) } }, { "selected", 4 } })));
        ASSERT_TRUE (f.ls->readProfileList());

        f.arrange ("profile/list", c.reply);
        EXPECT_EQ (f.ls->readProfileList(), c.ok);

        const auto s = f.ls->getSettings();
        juce::StringArray profiles;
        // Profiles are flattened to "name/id" text so a whole list compares in one expectation.
        for (auto& p : s.profiles)
            profiles.add (p.name + "/" + juce::String (p.id));
        EXPECT_EQ (profiles, c.profiles);
        EXPECT_EQ (s.profileIndex, c.index);
        if (juce::String (c.event).isNotEmpty())
        {
            EXPECT_EQ (f.newestEvent(), c.event);
        }
    }
}

// Any host that answers discovery can send a list of any length: the first 10000 entries are
// kept, and the cut is logged once per read, naming the device.
TEST (LoudspeakerNetwork, ProfileListKeepsItsFirstEntries)
{
    Fixture f (deviceAddress (8));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();

    // Builds a reply with the given number of entries, named P0 onwards with ids counting from 0,
    // as raw JSON text so very long lists cost no document building.
    const auto list = [] (int entries)
    {
        std::string text ("{\"selected\": 3, \"list\": [");
        for (int i = 0; i < entries; ++i)
            text += (i > 0 ? ",{\"name\": \"P" : "{\"name\": \"P") + std::to_string (i) + "\", \"id\": " + std::to_string (i) + "}";
        return juce::String (text + "]}");
    };

    // A stored reply from the test corpus whose 10000th entry has no name or id, so the last kept
    // profile reads "/0".
    const juce::File reproducer (juce::String (CORVALI_SOURCE_DIR) + "/tests/fuzz/corpus/replies/replies-profile-list-10001.json");
    ASSERT_TRUE (reproducer.existsAsFile());

    struct Case { const char* what; juce::String body; bool cut; const char* last; };
    const Case cases[] = {
        { "10000 entries",       list (10000),                        false, "P9999/9999" },
        { "10001 entries",       list (10001),                        true,  "P9999/9999" },
        { "fuzzer's reproducer", reproducer.loadFileAsString(),       true,  "/0" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.reset();
        f.arrange ("profile/list", doc (juce::JSON::parse (c.body)));
        testsupport::CapturingLogger log;

        // Two reads of the same reply: both must keep exactly 10000 entries ending with the same
        // one.
        for (int read = 1; read <= 2; ++read)
        {
            ASSERT_TRUE (f.ls->readProfileList());
            const auto profiles = f.ls->getSettings().profiles;
            ASSERT_EQ (profiles.size(), 10000);
            EXPECT_EQ (profiles.getLast().name + "/" + juce::String (profiles.getLast().id), c.last);
        }

        // The second read's line is held back as a repeat of the first.
        EXPECT_EQ (log.countContaining (f.mac + " profile list cut to its first 10000 entries"), c.cut ? 1 : 0) << log.text();
    }
}

TEST (LoudspeakerNetwork, ProfileStoreAndRestore)
{
    Fixture f (deviceAddress (6));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    auto& ls = *f.ls;
    ASSERT_TRUE (ls.readProfileList());

    // A new number is appended with an event; the device keeps the audio settings with it.
    ASSERT_TRUE (ls.writeDelay (2.0f));
    ASSERT_TRUE (ls.storeProfile (3, "Evening"));
    EXPECT_EQ (f.lastPut ("profile/store")["body"].toString(), "{\r\n  \"id\": 3,\r\n  \"name\": \"Evening\"\r\n}");
    EXPECT_EQ (f.newestEvent(), "Stored profile Evening");
    // The count of 2 includes the newly appended entry.
    EXPECT_EQ (ls.getSettings().profiles.size(), 2);

    // A number held twice is renamed in both entries, without an event.
    f.sim.setState (f.ip, "profile/list",
                    object ({ { "list", juce::Array<juce::var> { object ({ { "name", "A" }, { "id", 5 } }),
                                                                 object ({ { "name", "B" }, { "id", 5 } }) } },
                              { "selected", 0 } }), true);
    ASSERT_TRUE (ls.readProfileList());
    const auto events = ls.getEventLog().size();
    // Storing an id that appears twice renames both entries and appends nothing.
    ASSERT_TRUE (ls.storeProfile (5, "Both"));
    EXPECT_EQ (ls.getEventLog().size(), events);
    EXPECT_EQ (ls.getSettings().profiles[0].name, "Both");
    EXPECT_EQ (ls.getSettings().profiles[1].name, "Both");
    EXPECT_EQ (ls.getSettings().profiles.size(), 2);

    // Restore: the device brings back the stored settings, the loudspeaker stores the number.
    ASSERT_TRUE (ls.storeProfile (3, "Evening"));
    ASSERT_TRUE (ls.writeDelay (5.0f));
    ASSERT_TRUE (ls.restoreProfile (3));
    EXPECT_EQ (f.lastPut ("profile/restore")["body"].toString(), "{\r\n  \"id\": 3,\r\n  \"startup\": true\r\n}");
    EXPECT_EQ (ls.getSettings().profileIndex, 3);
    ASSERT_TRUE (ls.readDelay());
    EXPECT_EQ (ls.getAcousticSettings().delay, 2.0f);

    // Failures: unknown profile (400: named, not sent again), busy device (503).
    EXPECT_FALSE (ls.restoreProfile (42));
    EXPECT_EQ (f.newestEvent(), "Error: Profile 42 refused by the device: not sent again");
    EXPECT_EQ (ls.getSettings().profileIndex, 3);

    f.sim.setFault (f.ip, "status", { { "path", "profile/restore" }, { "status", 503 }, { "count", 1 } });
    EXPECT_FALSE (ls.restoreProfile (3));
    // The newest entry is at index 0: the activation error sits there and the service-unavailable
    // warning from the 503 sits below it.
    const auto log = ls.getEventLog();
    EXPECT_TRUE (log[0].endsWith ("Error: Profile activation failed!"));
    EXPECT_TRUE (log[1].contains ("Warning: Service unavailable: "));

    f.sim.setFault (f.ip, "status", { { "path", "profile/store" }, { "status", 500 }, { "count", 1 } });
    const auto held = ls.getSettings().profiles.size();
    // A refused store must not add a profile locally.
    EXPECT_FALSE (ls.storeProfile (8, "Party"));
    EXPECT_EQ (f.newestEvent(), "Error: Setting profile failed!");
    EXPECT_EQ (ls.getSettings().profiles.size(), held);

    // The index setter marks a restore; the state operation sends nothing, online or not.
    EXPECT_TRUE (ls.setProfileIndex (4));
    EXPECT_EQ (ls.getSettings().profileIndex, 4);

    // The log is cleared so the check below sees only requests from setProfileState.
    f.sim.clearLog();
    EXPECT_TRUE (ls.setProfileState (true));
    ls.setConnectionStatus (ConnectionStatus::offline);
    EXPECT_TRUE (ls.setProfileState (false));
    EXPECT_EQ (f.sim.requestLog (f.ip).size(), 0);

    // Back online, the next job sends the restore the setter marked.
    ls.setConnectionStatus (ConnectionStatus::online);
    // Back online, one job sends the restore marked earlier, with the index set last.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls }));
    const auto restores = testsupport::putBodies (f.sim, f.ip, "profile/restore");
    ASSERT_EQ (restores.size(), 1);
    EXPECT_EQ ((int) restores[0]["id"], 4);
}

TEST (LoudspeakerNetwork, ProfileSelectedDuringRestoreIsKept)
{
    Fixture f (deviceAddress (7));
    ASSERT_TRUE (f.sim.ready()) << f.sim.startError();
    auto& ls = *f.ls;
    ASSERT_TRUE (ls.storeProfile (1, "One"));
    ASSERT_TRUE (ls.storeProfile (2, "Two"));

    // The first job is run so that restores left from the two stores are out of the way before the
    // test starts counting.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls })); // its first job
    const auto selected = [&] { return (int) f.sim.state (f.ip, "profile/list")["selected"]; };

    // The job restores 1; while the device holds back its answer, the user selects 2.
    ls.setProfileIndex (1);
    // The device holds back its answer to the next restore for 800 ms, leaving time to change the
    // selection while that PUT is in flight.
    f.sim.setFault (f.ip, "delay", { { "path", "profile/restore" }, { "ms", 800 }, { "count", 1 } });
    const auto putsBefore = f.putCount ("profile/restore");
    // The write-back timer is fired by hand to start the job at once.
    ls.timerCallback (Loudspeaker::writeBackTimer);
    // Waiting until the simulator has received the PUT ensures the selection below changes during
    // the restore, not before it.
    EXPECT_TRUE (f.waitForPuts ("profile/restore", putsBefore + 1));
    ls.setProfileIndex (2);
    // Draining the pool lets the delayed restore of 1 finish before checking.
    ASSERT_TRUE (testsupport::drainPool());

    EXPECT_EQ (selected(), 1);
    // The device ends on 1, yet the loudspeaker keeps the user's later choice of 2 instead of
    // taking the answer to the older restore.
    EXPECT_EQ (ls.getSettings().profileIndex, 2);

    // A list read while the restore of 2 waits keeps the user's choice.
    ASSERT_TRUE (ls.readProfileList());
    EXPECT_EQ (selected(), 1);
    // The device still reports 1; the read must not overwrite the pending choice of 2.
    EXPECT_EQ (ls.getSettings().profileIndex, 2);

    // The next job sends 2, and then nothing is left to restore.
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls }));
    EXPECT_EQ (f.putCount ("profile/restore"), putsBefore + 2);
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ &ls }));
    // A second job sends nothing more: the restore of 2 was the only mark left.
    EXPECT_EQ (f.putCount ("profile/restore"), putsBefore + 2);
    EXPECT_EQ ((int) f.sim.state (f.ip, "profile/list")["selected"], 2);
    ASSERT_TRUE (ls.readProfileList());
    EXPECT_EQ (ls.getSettings().profileIndex, 2);
}
