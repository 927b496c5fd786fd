/*
 * Tests AppConfig against a real file in the test home: the path constants, the defaults, the
 * exact bytes and permissions of a save, a table of load inputs, a save/load round trip of
 * arbitrary text, reporting of a failed write, coalesced change callbacks, and whole copies from
 * get() during concurrent updates. Each load case first sets every value to a known non-default
 * set, so the check can tell which fields load replaced, reset or kept. The anonymous helpers
 * write and read raw bytes, so line endings, a BOM and a trailing newline stay visible to the
 * assertions.
 */
#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/globals.h"
#include "support/testsupport.h"

#include <limits>
#include <optional>
#include <sys/stat.h>
#include <thread>

using testsupport::readBytes;

namespace
{
    // The path is rebuilt from testHome on every call, and the first test checks that the global
    // appConfigFile resolves to the same place.
    juce::File configFile() { return testsupport::testHome().getChildFile ("Documents/Sorvane/AppConfig.txt"); }

    // The parent folder is made first so that the stream can open the file in a fresh test home.
    void writeRaw (const juce::File& file, const std::string& bytes)
    {
        file.getParentDirectory().createDirectory();
        // A JUCE FileOutputStream positions itself at the end of an existing file, so callers
        // delete the file first, as the LoadTable loop does.
        juce::FileOutputStream out (file);
        out.write (bytes.data(), bytes.size());
    }

    // The whole file is returned byte for byte with no text decoding, so CRLF endings and the lack
    // of a trailing newline can be compared exactly.
    std::string bytesOf (const juce::File& file)
    {
        const auto block = readBytes (file);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }
}

TEST (AppConfig, PathConstantsFollowHome)
{
    EXPECT_EQ (appConfigFile, configFile());
    EXPECT_EQ (appConfig->getFile(), appConfigFile);
    EXPECT_EQ (logFile, testsupport::testHome().getChildFile (".config/Corvali/log.txt"));
    EXPECT_EQ (devicesFolder, testsupport::testHome().getChildFile ("Documents/Sorvane/devices"));
    EXPECT_EQ (firmwareFolder, testsupport::testHome().getChildFile ("Documents/Sorvane/firmware"));
    EXPECT_EQ (supportedApiVersions, juce::StringArray ("v1"));
}

TEST (AppConfig, DefaultsAndExactSavedBytes)
{
    AppConfig config (configFile());
    EXPECT_FALSE (config.load()); // no file yet

    const auto v = config.get();
    EXPECT_EQ (v.networkInterfaceIp, "");
    EXPECT_EQ (v.connectionType, "close");
    EXPECT_EQ (v.mdnsQueryInterval, 60);
    EXPECT_EQ (v.volumeResendInterval, 100);
    EXPECT_EQ (v.username, "admin");
    EXPECT_EQ (v.password, "quilt");
    EXPECT_EQ (v.multicastaddress, "239.0.0.2");
    EXPECT_EQ (v.monitorport, 65001);

    ASSERT_TRUE (config.save()); // creates the folder and the file

    // Only seven keys appear, in this fixed order, with CRLF endings, two-space indentation and no
    // newline after the closing brace; connectionType, mdnsQueryInterval and volumeResendInterval
    // are never written.
    EXPECT_EQ (bytesOf (configFile()),
               "{\r\n"
               "  \"networkInterfaceIp\": \"\",\r\n"
               "  \"cloudLoginId\": \"\",\r\n"
               "  \"cloudUser\": \"\",\r\n"
               "  \"username\": \"admin\",\r\n"
               "  \"password\": \"quilt\",\r\n"
               "  \"multicastaddress\": \"239.0.0.2\",\r\n"
               "  \"monitorport\": 65001\r\n"
               "}");

    // Masking with 0777 keeps only the permission bits, and 0600 means read and write for the
    // owner with nothing for group or others.
    struct stat st {};
    ASSERT_EQ (::stat (configFile().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u) << "the file holds a password";
}

TEST (AppConfig, LoadTable)
{
    AppConfig::Values changed;
    changed.networkInterfaceIp = "10.1.1.1";
    changed.cloudLoginId = "id";
    changed.cloudUser = "u@example.invalid";
    changed.connectionType = "keep-alive";
    changed.mdnsQueryInterval = 5;
    changed.username = "op";
    changed.password = "pw";
    changed.multicastaddress = "239.9.9.9";
    changed.monitorport = 1234;

    // content distinguishes three setups: no value means the file is absent, "<dir>" puts a folder
    // at the path, and any other string is written as raw bytes.
    struct Case
    {
        const char* name;
        std::optional<std::string> content; // nullopt: no file; "<dir>": a folder in its place
        bool expectedResult;
        std::function<void (const AppConfig::Values&)> check;
    };

    // Each case whose load fails leaves all of `changed` in place. When a load succeeds,
    // networkInterfaceIp, cloudLoginId and cloudUser become empty if the file lacks them, while
    // every other absent key keeps its current value.
    const Case cases[] = {
        { "missing file", std::nullopt, false, [&] (auto& v) { EXPECT_EQ (v.networkInterfaceIp, "10.1.1.1"); EXPECT_EQ (v.monitorport, 1234); } },
        { "folder in its place", std::string ("<dir>"), false, [&] (auto& v) { EXPECT_EQ (v.cloudUser, "u@example.invalid"); } },
        { "not JSON", std::string ("{ this is not json"), false, [&] (auto& v) { EXPECT_EQ (v.networkInterfaceIp, "10.1.1.1"); } },
        { "empty file", std::string (""), true, [&] (auto& v) {
              // An empty file counts as a successful load: the three string keys reset to "", and
              // username, monitorport and connectionType stay as they were set.
              EXPECT_EQ (v.networkInterfaceIp, ""); EXPECT_EQ (v.cloudLoginId, ""); EXPECT_EQ (v.cloudUser, "");
              EXPECT_EQ (v.username, "op"); EXPECT_EQ (v.monitorport, 1234); EXPECT_EQ (v.connectionType, "keep-alive"); } },
        { "array", std::string ("[1, 2, {\"monitorport\": 7}]"), true, [&] (auto& v) {
              // A top-level array loads successfully but its nested object is not read, so
              // monitorport stays 1234 instead of becoming 7.
              EXPECT_EQ (v.networkInterfaceIp, ""); EXPECT_EQ (v.monitorport, 1234); EXPECT_EQ (v.password, "pw"); } },
        { "only monitorport", std::string ("{\"monitorport\": 65002}"), true, [&] (auto& v) {
              EXPECT_EQ (v.monitorport, 65002); EXPECT_EQ (v.networkInterfaceIp, ""); EXPECT_EQ (v.cloudUser, "");
              EXPECT_EQ (v.username, "op"); EXPECT_EQ (v.multicastaddress, "239.9.9.9"); EXPECT_EQ (v.mdnsQueryInterval, 5); } },
        { "hand edited: BOM, extra keys, unwritten keys",
          std::string ("\xEF\xBB\xBF{ \"networkInterfaceIp\": \"192.0.2.7\", \"extra\": [1], \"connectionType\": \"keep-alive\","
                       " \"mdnsQueryInterval\": 30, \"username\": \"service\" }"),
          true, [&] (auto& v) {
              // A leading BOM is accepted and the unknown "extra" key is ignored. connectionType
              // and mdnsQueryInterval are read when present, although save never writes them.
              EXPECT_EQ (v.networkInterfaceIp, "192.0.2.7"); EXPECT_EQ (v.connectionType, "keep-alive");
              EXPECT_EQ (v.mdnsQueryInterval, 30); EXPECT_EQ (v.username, "service"); EXPECT_EQ (v.password, "pw"); } },
        { "wrong types converted as var converts",
          std::string ("{ \"networkInterfaceIp\": 12, \"cloudUser\": true, \"username\": 1.5, \"monitorport\": \"65003abc\","
                       " \"mdnsQueryInterval\": \"x\", \"password\": null, \"multicastaddress\": [1] }"),
          true, [&] (auto& v) {
              // Worked conversions: 12 becomes "12", true becomes "1", 1.5 becomes "1.5",
              // "65003abc" becomes 65003 from its leading digits, "x" becomes 0, and null becomes
              // "".
              EXPECT_EQ (v.networkInterfaceIp, "12"); EXPECT_EQ (v.cloudUser, "1"); EXPECT_EQ (v.username, "1.5");
              EXPECT_EQ (v.monitorport, 65003); EXPECT_EQ (v.mdnsQueryInterval, 0); EXPECT_EQ (v.password, "");
              EXPECT_EQ (v.multicastaddress, juce::var (juce::Array<juce::var> { 1 }).toString()); } },
        { "hand edited: text after the object", std::string ("{\"monitorport\": 65002}\r\n- old value: 65001\r\n"), true, [&] (auto& v) {
              EXPECT_EQ (v.monitorport, 65002); EXPECT_EQ (v.networkInterfaceIp, ""); } },
        { "numbers beyond int clamp", std::string ("{\"monitorport\": 1e10, \"mdnsQueryInterval\": -99999999999999999999}"), true, [&] (auto& v) {
              // 1e10 is above INT_MAX and so clamps to the maximum; the 20-digit negative value
              // clamps to INT_MIN.
              EXPECT_EQ (v.monitorport, std::numeric_limits<int>::max()); EXPECT_EQ (v.mdnsQueryInterval, std::numeric_limits<int>::min()); } },
        { "not UTF-8 (Latin-1)", std::string ("{\"networkInterfaceIp\": \"\xb0\xb1\xb2\xb3\", \"monitorport\": 7}"), false, [&] (auto& v) {
              // Bytes that are not valid UTF-8 make load return false and leave every value as it
              // was.
              EXPECT_EQ (v.networkInterfaceIp, "10.1.1.1"); EXPECT_EQ (v.monitorport, 1234); } },
        { "nested too deep", "{\"monitorport\": 7, \"x\": " + std::string (100000, '[') , false, [&] (auto& v) {
              // One hundred thousand unclosed brackets make load return false, and the earlier
              // monitorport is kept.
              EXPECT_EQ (v.monitorport, 1234); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // deleteRecursively removes either a file or the folder left by the previous case. This is
        // needed because writeRaw appends to an existing file.
        configFile().deleteRecursively();

        if (c.content && *c.content == "<dir>")
            configFile().createDirectory();
        else if (c.content)
            writeRaw (configFile(), *c.content);

        AppConfig config (configFile());
        // The values are set before load so that each check can tell kept values from loaded or
        // reset ones.
        config.update ([&] (auto& v) { v = changed; });

        EXPECT_EQ (config.load(), c.expectedResult);
        c.check (config.get());
    }
}

TEST (AppConfig, SaveLoadRoundTripKeepsAnyText)
{
    // The string mixes multi-byte UTF-8 sequences, double quotes, a backslash and a tab, so
    // escaping on save must restore each of them exactly on load.
    const juce::String tricky = juce::CharPointer_UTF8 ("Caf\xc3\xa9 \"quoted\" back\\slash \xe2\x82\xac tab\t \xf0\x9f\x94\x8a end");

    AppConfig first (configFile());
    first.update ([&] (auto& v) {
        v.networkInterfaceIp = "192.0.2.10";
        v.cloudLoginId = tricky;
        v.cloudUser = "user@example.invalid";
        v.username = tricky + "u";
        v.password = tricky + "p";
        v.multicastaddress = "239.1.2.3";
        v.monitorport = 40000;
        v.connectionType = "keep-alive"; // never saved
    });
    ASSERT_TRUE (first.save());

    const auto text = bytesOf (configFile());
    // The file has no BOM and no trailing newline, and neither of the two unsaved fields is
    // present.
    EXPECT_EQ (text.find ("\xEF\xBB\xBF"), std::string::npos);
    EXPECT_NE (text.back(), '\n');
    EXPECT_EQ (text.find ("connectionType"), std::string::npos);
    EXPECT_EQ (text.find ("mdnsQueryInterval"), std::string::npos);

    AppConfig second (configFile());
    ASSERT_TRUE (second.load());
    const auto v = second.get();
    EXPECT_EQ (v.networkInterfaceIp, "192.0.2.10");
    EXPECT_EQ (v.cloudLoginId, tricky);
    EXPECT_EQ (v.username, tricky + "u");
    EXPECT_EQ (v.password, tricky + "p");
    EXPECT_EQ (v.multicastaddress, "239.1.2.3");
    EXPECT_EQ (v.monitorport, 40000);
    // connectionType was never saved, so the fresh instance has the default "close".
    EXPECT_EQ (v.connectionType, "close");
}

TEST (AppConfig, FailedWriteIsReportedAndStillAnnounced)
{
    // The file's folder cannot be made: a plain file stands where the folder should be.
    auto blocker = testsupport::testHome().getChildFile ("blocked");
    blocker.replaceWithText ("x");
    AppConfig config (blocker.getChildFile ("AppConfig.txt"));

    // save returns false because the parent path is a plain file, but one change broadcast still
    // arrives on the message loop within 2000 ms.
    testsupport::ChangeCounter changes (config);
    EXPECT_FALSE (config.save());
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return changes.count() == 1; }, 2000));
}

TEST (AppConfig, SeveralSavesBeforeTheLoopRunsGiveOneCallback)
{
    AppConfig config (configFile());
    testsupport::ChangeCounter changes (config);

    // Three saves run without the message loop turning in between, so pending change messages can
    // merge into one.
    for (int i = 0; i < 3; ++i)
    {
        config.update ([i] (auto& v) { v.monitorport = 50000 + i; });
        EXPECT_TRUE (config.save());
    }

    // flushMessages delivers whatever is pending; exactly one callback must have been counted for
    // the three saves.
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (changes.count(), 1);

    AppConfig reloaded (configFile());
    ASSERT_TRUE (reloaded.load());
    // The file holds the last save: 50000 + 2 = 50002.
    EXPECT_EQ (reloaded.get().monitorport, 50002);
}

TEST (AppConfig, ReadersGetConsistentCopiesWhileTheMessageThreadChangesValues)
{
    AppConfig config (configFile());
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };

    std::thread reader ([&] {
        while (! stop)
        {
            const auto v = config.get();
            // Each update writes matching pairs: a copy must never mix two updates.
            if (v.networkInterfaceIp != "10.0.0." + juce::String (v.monitorport % 256) && v.monitorport != 65001)
                ++torn;
        }
    });

    // The 20000 updates run on this thread while the reader copies values concurrently; any mixed
    // copy increments torn.
    for (int i = 0; i < 20000; ++i)
        config.update ([i] (auto& v) { v.monitorport = 1000 + i; v.networkInterfaceIp = "10.0.0." + juce::String ((1000 + i) % 256); });

    stop = true;
    reader.join();
    EXPECT_EQ (torn.load(), 0);
}
