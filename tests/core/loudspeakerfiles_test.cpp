// The loudspeaker's device file and frequency-response files.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/loudspeaker.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <mutex>
#include <sys/stat.h>

using testsupport::deviceAddress;

namespace
{
    // Its twelve hex digits, without the colons, name the files of these tests, as in
    // 0a1b2c3d4e5f.txt.
    const juce::String mac { "0a:1b:2c:3d:4e:5f" };

    using testsupport::CapturingLogger;

    // Returns the permission bits of the file, such as 0600 for owner read and write, or -1 when
    // stat fails.
    int permissions (const juce::File& file)
    {
        struct stat st {};
        return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 0777) : -1;
    }

    // A device file as saveToFile writes it.
    juce::String deviceFileText (const juce::String& credentials)
    {
        return "{\r\n"
               "  \"name\": \"LS-Hall\",\r\n"
               "  \"danteName\": \"Hall-Left\",\r\n"
               "  \"type\": \"loudspeaker\",\r\n"
               "  \"mac\": \"0a:1b:2c:3d:4e:5f\",\r\n"
               "  \"ip\": \"" + deviceAddress (9) + "\",\r\n"
               "  \"model\": \"CL-8\",\r\n"
               "  \"inputMode\": \"MIX\",\r\n"
               "  \"zoneName\": \"Hall\",\r\n"
               "  \"zoneId\": 49153,\r\n"
               "  \"credentials\": \"" + credentials + "\",\r\n"
               "  \"profiles\": [\r\n"
               "    {\r\n"
               "      \"name\": \"Factory\",\r\n"
               "      \"id\": 0\r\n"
               "    },\r\n"
               "    {\r\n"
               "      \"name\": \"Caf\\u00e9 night\",\r\n"
               "      \"id\": 4\r\n"
               "    }\r\n"
               "  ]\r\n"
               "}";
    }

    // Joins every loaded field with bars, so one comparison checks them all. Absent values leave
    // empty fields, as in "||||", and each profile follows as name/id.
    juce::String summary (const Loudspeaker& ls)
    {
        const auto s = ls.getSettings();
        const auto c = ls.getCredentials();
        juce::String text;
        text << s.name << "|" << ls.getDanteIdentity().fname << "|" << s.type << "|" << s.mac << "|" << s.ip << "|"
             << ls.getDeviceInfo().model << "|" << ls.getAcousticSettings().inputMode << "|" << s.zoneName << "|"
             << s.zoneId << "|" << c.user << "|" << c.password << "|" << c.encoded;
        for (auto& p : s.profiles)
            text << "|" << p.name << "/" << p.id;
        return text;
    }
}

//==================================================================================================
TEST (LoudspeakerFiles, DeviceFileRoundTripIsByteExact)
{
    // The password holds a colon. Loading it back yields user tech and password pa:ss, so the
    // decoded pair splits at its first colon.
    const auto encoded = Loudspeaker::Credentials::encode ("tech", "pa:ss");
    const auto source = testsupport::testHome().getChildFile ("incoming.txt");
    ASSERT_TRUE (source.replaceWithText (deviceFileText (encoded)));

    // A different address and MAC, so every value in the summary must come from the file.
    auto ls = testsupport::quietLoudspeaker (deviceAddress (1), "ff:ff:ff:ff:ff:ff");
    const auto eventsBefore = ls->getEventLog();
    // Set online before loading, so the offline status checked below can only come from
    // loadFromFile.
    ls->setConnectionStatus (ConnectionStatus::online);
    const auto eventCount = ls->getEventLog().size();

    ASSERT_TRUE (ls->loadFromFile (source));
    EXPECT_EQ (summary (*ls), "LS-Hall|Hall-Left|loudspeaker|0a:1b:2c:3d:4e:5f|" + deviceAddress (9) + "|CL-8|MIX|Hall|49153|tech|pa:ss|"
                              + encoded + "|Factory/0|" + juce::String::fromUTF8 ("Caf\xc3\xa9") + " night/4");
    EXPECT_EQ (ls->getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (ls->getEventLog().size(), eventCount); // set without an event entry
    juce::ignoreUnused (eventsBefore);

    ASSERT_TRUE (ls->saveToFile());
    // The name comes from the loaded MAC, not from the ff:ff MAC the loudspeaker was made with.
    const auto written = devicesFolder.getChildFile ("0a1b2c3d4e5f.txt");
    EXPECT_EQ (ls->getDeviceFile(), written);
    ASSERT_TRUE (written.existsAsFile());
    // The written file must equal the source byte for byte.
    EXPECT_EQ (testsupport::readBytes (written), testsupport::readBytes (source));
    // The file is owner-only because it holds the credentials.
    EXPECT_EQ (permissions (written), 0600);

    // Read back by another loudspeaker: the same state.
    auto other = testsupport::quietLoudspeaker (deviceAddress (3), "00:00:00:00:00:01");
    ASSERT_TRUE (other->loadFromFile (written));
    EXPECT_EQ (summary (*other), summary (*ls));
}

TEST (LoudspeakerFiles, DeviceFileFromDeviceState)
{
    const juce::String ip { deviceAddress (2) };
    // The device starts with its zone, zone name, name and credentials.
    testsupport::Simulator sim ({ "ip=" + ip + ",mac=" + mac + ",zone=12,zonename=Bar,name=LS-Bar,user=tech,password=pw2" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.setState (ip, "profile/list", juce::JSON::parse (R"({"list": [{"name": "Day", "id": 1}, {"name": "Night", "id": 2}], "selected": 2})"), true);
    sim.setState (ip, "audio/inputs", juce::JSON::parse (R"({"main": {"mode": "DIGITAL", "input": ["D1A"]}})"), true);

    auto ls = testsupport::quietLoudspeaker (ip, mac);
    ls->setCredentials ("tech", "pw2");
    ls->initialize (ip);
    ls->setConnectionStatus (ConnectionStatus::online);
    // Each read fills part of what the device file holds: the network name, zone, profiles and
    // input mode.
    ASSERT_TRUE (ls->readNetworkSettings());
    ASSERT_TRUE (ls->readZone());
    ASSERT_TRUE (ls->readProfileList());
    ASSERT_TRUE (ls->readInputs());
    ASSERT_TRUE (ls->saveToFile());

    const auto file = devicesFolder.getChildFile ("0a1b2c3d4e5f.txt");
    const auto text = testsupport::readText (file);
    EXPECT_TRUE (text.contains ("\"credentials\": \"" + Loudspeaker::Credentials::encode ("tech", "pw2") + "\""));
    // The plain password must not appear anywhere in the file.
    EXPECT_FALSE (text.contains ("pw2")); // only the Base64 pair

    // A registry load: a new loudspeaker from the file, then initialised with the loaded address.
    auto loaded = testsupport::quietLoudspeaker ({}, {});
    ASSERT_TRUE (loaded->loadFromFile (file));
    EXPECT_EQ (summary (*loaded), summary (*ls));
    // danteName and model stay empty because neither was read from the device. DIGITAL comes from
    // the audio/inputs state.
    EXPECT_EQ (summary (*loaded), "LS-Bar||loudspeaker|" + mac + "|" + ip + "||DIGITAL|Bar|12|tech|pw2|"
                                  + Loudspeaker::Credentials::encode ("tech", "pw2") + "|Day/1|Night/2");

    // The loaded pair is the one a later network change sends without new credentials.
    loaded->initialize (loaded->getSettings().ip);
    loaded->setConnectionStatus (ConnectionStatus::online);
    // Empty user and password arguments, so the request has to carry the pair that was loaded from
    // the file.
    ASSERT_TRUE (loaded->setNetworkSettings ("static", "LS-Bar", ip, "255.0.0.0", "0.0.0.0", "239.255.0.1", 49152, "", ""));
    const auto log = sim.requestLog (ip, "network/ipv4");
    const auto put = log[log.size() - 1];
    EXPECT_EQ ((int) put["status"], 200);
    // The body's auth member holds the pair as user:password in plain text.
    EXPECT_EQ (juce::JSON::parse (put["body"].toString())["auth"].toString(), "tech:pw2");
    // The device's password is still pw2, so the PUT left its credentials as they were.
    EXPECT_EQ (sim.control ("GET", "/device?ip=" + ip)["password"].toString(), "pw2");
}

TEST (LoudspeakerFiles, DeviceFilesThatAreNotWhole)
{
    struct Case
    {
        const char* what;
        juce::String text;
        const char* summary; // after loading; credentials as the constructor set them unless given
    };

    // The pair each new loudspeaker of these cases has before loading.
    const auto defaults = Loudspeaker::Credentials::encode ("admin", "quilt");
    const auto tech = Loudspeaker::Credentials::encode ("tech", "pw2");

    // Every load returns true. Text that is not a JSON object leaves each field empty and zoneId
    // 0. Numbers given as text are read as numbers: zoneId "17" gives 17, {"id": "3"} gives a
    // nameless profile 3, and the bare 5 gives a nameless profile 0. Credentials replace the
    // default pair only when they decode to text with a colon.
    const Case cases[] = {
        { "not JSON",            "name=LS", "||||||||0|admin|quilt|" },
        { "empty",               "", "||||||||0|admin|quilt|" },
        { "an array",            "[1, 2]", "||||||||0|admin|quilt|" },
        { "some members",        R"({"name": "LS-9", "zoneId": "17", "profiles": [{"id": "3"}, 5]})", "LS-9||||||||17|admin|quilt||/3|/0" },
        { "credentials only",    "{\"credentials\": \"" + tech + "\"}", "||||||||0|tech|pw2|" },
        { "credentials no pair", "{\"credentials\": \"" + juce::Base64::toBase64 ("nocolon") + "\"}", "||||||||0|admin|quilt|" },
        { "credentials garbage", R"({"credentials": "%%%"})", "||||||||0|admin|quilt|" },
        { "credentials number",  R"({"credentials": 12})", "||||||||0|admin|quilt|" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = testsupport::testHome().getChildFile ("case.txt");
        ASSERT_TRUE (file.replaceWithText (c.text));

        auto ls = testsupport::quietLoudspeaker (deviceAddress (4), mac);
        ls->setConnectionStatus (ConnectionStatus::online);
        ASSERT_TRUE (ls->loadFromFile (file));

        auto expected = juce::String (c.summary);
        // The summaries in the table leave out the encoded pair, so it is appended after each
        // plain pair here.
        expected = expected.replace ("admin|quilt|", "admin|quilt|" + defaults).replace ("tech|pw2|", "tech|pw2|" + tech);
        EXPECT_EQ (summary (*ls), expected);
        // Every load ends offline, even the load of an empty file.
        EXPECT_EQ (ls->getStatus().connectionStatus, ConnectionStatus::offline);
    }

    // A file that cannot be read changes nothing.
    auto ls = testsupport::quietLoudspeaker (deviceAddress (4), mac);
    const auto before = summary (*ls);
    EXPECT_FALSE (ls->loadFromFile (testsupport::testHome().getChildFile ("missing.txt")));
    EXPECT_FALSE (ls->loadFromFile (testsupport::testHome()));
    EXPECT_EQ (summary (*ls), before);
    EXPECT_EQ (ls->getStatus().connectionStatus, ConnectionStatus::offline);
}

// A device file holds a profile list of any length: the first 10000 entries are kept, and the
// cut is logged, naming the file.
TEST (LoudspeakerFiles, ProfileListKeepsItsFirstEntries)
{
    // The limit and one entry past it.
    for (int entries : { 10000, 10001 })
    {
        SCOPED_TRACE (entries);
        std::string text ("{\"mac\": \"" + mac.toStdString() + "\", \"profiles\": [");
        // Built with std::string for speed, with a comma before every entry except the first.
        for (int i = 0; i < entries; ++i)
            text += (i > 0 ? ",{\"name\": \"P" : "{\"name\": \"P") + std::to_string (i) + "\", \"id\": " + std::to_string (i) + "}";
        const auto file = testsupport::testHome().getChildFile ("long.txt");
        ASSERT_TRUE (file.replaceWithText (juce::String (text + "]}")));

        CapturingLogger log;
        auto ls = testsupport::quietLoudspeaker (deviceAddress (10), mac);
        ASSERT_TRUE (ls->loadFromFile (file));

        const auto profiles = ls->getSettings().profiles;
        // Both sizes keep exactly 10000 entries, ending with P9999.
        ASSERT_EQ (profiles.size(), 10000);
        EXPECT_EQ (profiles.getLast().name, "P9999");
        // The cut is logged only when entries were actually dropped, that is, for 10001.
        EXPECT_EQ (log.count ("Device file " + file.getFullPathName() + ": profile list cut to its first 10000 entries"),
                   entries > 10000 ? 1 : 0) << log.text();
    }
}

//==================================================================================================
TEST (LoudspeakerFiles, FileNamesAndWriteFailures)
{
    CapturingLogger capture;

    // A MAC without twelve hex digits names no file.
    const auto filesBefore = devicesFolder.findChildFiles (juce::File::findFilesAndDirectories, true).size();
    for (auto bad : { "", "00:11:22", "0a:1b:2c:3d:4e:5f:60", "../../etc/passwd" })
    {
        SCOPED_TRACE (bad);
        // Each bad MAC gives an empty File, and both saves return false.
        auto ls = testsupport::quietLoudspeaker (deviceAddress (5), bad);
        EXPECT_EQ (ls->getDeviceFile(), juce::File());
        EXPECT_FALSE (ls->saveToFile());
        EXPECT_FALSE (ls->saveFrequencyResponse (1));
    }
    // At least one of the refused saves logs the refusal.
    EXPECT_TRUE (capture.text().contains ("Device file not written"));
    EXPECT_EQ (devicesFolder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), filesBefore);

    auto ls = testsupport::quietLoudspeaker (deviceAddress (5), mac);
    // The file name is the MAC's digits plus .txt. A frequency-response file adds _ and its index.
    EXPECT_EQ (ls->getDeviceFile().getFileName(), "0a1b2c3d4e5f.txt");
    EXPECT_EQ (ls->getFrequencyResponseFile (3).getFileName(), "0a1b2c3d4e5f_3.txt");
    EXPECT_EQ (ls->getFrequencyResponseFile (3).getParentDirectory(), devicesFolder);

    // Something in the way of the file: reported and false, never success.
    devicesFolder.getChildFile ("0a1b2c3d4e5f.txt").deleteFile();
    devicesFolder.getChildFile ("0a1b2c3d4e5f_2.txt").deleteFile();
    // Directories sit at the two file names, so both writes must fail.
    ASSERT_TRUE (devicesFolder.getChildFile ("0a1b2c3d4e5f.txt").createDirectory());
    ASSERT_TRUE (devicesFolder.getChildFile ("0a1b2c3d4e5f_2.txt").createDirectory());
    EXPECT_FALSE (ls->saveToFile());
    EXPECT_FALSE (ls->saveFrequencyResponse (2));
    EXPECT_TRUE (capture.text().contains ("Could not write device file " + devicesFolder.getChildFile ("0a1b2c3d4e5f.txt").getFullPathName()));
    EXPECT_TRUE (capture.text().contains ("Could not write frequency-response file "));
    // deleteRecursively removes the directories so the next part can write the file.
    devicesFolder.getChildFile ("0a1b2c3d4e5f.txt").deleteRecursively();
    devicesFolder.getChildFile ("0a1b2c3d4e5f_2.txt").deleteRecursively();

    // An existing file is replaced whole, and made owner-only whatever it was.
    const auto file = devicesFolder.getChildFile ("0a1b2c3d4e5f.txt");
    // 5000 bytes, longer than the new text, so a leftover tail would break the endsWith check.
    // Mode 0644 shows that the save resets the permissions.
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("x", 5000)));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (ls->saveToFile());
    // A loudspeaker with nothing loaded writes the name "Not set" and an empty profile list.
    EXPECT_TRUE (testsupport::readText (file).startsWith ("{\r\n  \"name\": \"Not set\","));
    EXPECT_TRUE (testsupport::readText (file).endsWith ("\"profiles\": []\r\n}"));
    EXPECT_EQ (permissions (file), 0600);
}

TEST (LoudspeakerFiles, FrequencyResponseFile)
{
    auto ls = testsupport::quietLoudspeaker (deviceAddress (6), mac);

    // Without measured points: an empty array.
    ASSERT_TRUE (ls->saveFrequencyResponse (3));
    const auto file = devicesFolder.getChildFile ("0a1b2c3d4e5f_3.txt");
    EXPECT_EQ (testsupport::readText (file), "{\r\n  \"frequencyresponse\": []\r\n}");

    // With points: four numbers each, in order, integral values with one decimal.
    juce::Array<Loudspeaker::FrequencyPoint> points;
    // The four values are, in order, freq, measuredDb, filterDb and correctedDb.
    points.add ({ 20.0f, -3.5f, 1.25f, -2.25f });
    points.add ({ 1000.0f, 0.0f, -6.0f, -6.0f });
    // Integral values such as 20 and -6 gain a ".0", while the others are printed as given, as in
    // -3.5 and 1.25.
    EXPECT_EQ (Loudspeaker::frequencyResponseText (points),
               "{\r\n"
               "  \"frequencyresponse\": [\r\n"
               "    {\r\n"
               "      \"freq\": 20.0,\r\n"
               "      \"measuredDb\": -3.5,\r\n"
               "      \"filterDb\": 1.25,\r\n"
               "      \"correctedDb\": -2.25\r\n"
               "    },\r\n"
               "    {\r\n"
               "      \"freq\": 1000.0,\r\n"
               "      \"measuredDb\": 0.0,\r\n"
               "      \"filterDb\": -6.0,\r\n"
               "      \"correctedDb\": -6.0\r\n"
               "    }\r\n"
               "  ]\r\n"
               "}");
}
