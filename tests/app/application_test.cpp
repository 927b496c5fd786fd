// The real application as a process: its log, its folders, its configuration file and the
// single-instance rule. Each launch gets a HOME below this test process's own temporary HOME.

#include <gtest/gtest.h>

#include "support/testsupport.h"

// GCC 12 warns about its own std::regex internals in the sanitizer build.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>
#include <sys/stat.h>

using testsupport::AppProcess;

namespace
{
    constexpr int startTimeout = 60000; // generous: sanitizer builds start slowly
    constexpr int exitTimeout  = 30000;

    const juce::String startLine = "Starting Corvali (version: 1.0.25)...";
    const juce::String shutdownLine = "Shutting down...";

    std::string bytesOf (const juce::File& file)
    {
        const auto block = testsupport::readBytes (file);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    void writeRaw (const juce::File& file, const std::string& bytes)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    // Modification time with the file system's full precision.
    struct timespec modificationTime (const juce::File& file)
    {
        struct stat st {};
        ::stat (file.getFullPathName().toRawUTF8(), &st);
        return st.st_mtim;
    }

    bool operator== (const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

    juce::File launchHome (const char* name) { return testsupport::testHome().getChildFile (name); }

    // The app looks for devices on the network as soon as it starts: it only runs where it can
    // have a network of its own.
    class Application : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! AppProcess::isIsolated())
                GTEST_SKIP() << "needs root or user namespaces (unshare) to give the app a private network";
        }
    };

    // Starts the app and waits until it has written its start line.
    void startAndWait (AppProcess& app)
    {
        ASSERT_TRUE (app.start());
        ASSERT_TRUE (app.waitForLog (startLine + "\r\n", startTimeout))
            << "log: " << testsupport::readText (app.logFile()) << "\noutput: " << app.output();
    }

    // Waits until the log has not changed for a while (start-up's later lines are written).
    void waitForQuietLog (AppProcess& app)
    {
        auto last = bytesOf (app.logFile());
        auto lastChange = juce::Time::getMillisecondCounter();
        const auto end = lastChange + (juce::uint32) startTimeout;

        while (juce::Time::getMillisecondCounter() - lastChange < 700 && juce::Time::getMillisecondCounter() < end)
        {
            juce::Thread::sleep (50);
            auto now = bytesOf (app.logFile());
            if (now != last)
            {
                last = std::move (now);
                lastChange = juce::Time::getMillisecondCounter();
            }
        }
    }

    // Ends the app with SIGINT and checks that it shut down in order.
    void interruptAndExpectOrderlyShutdown (AppProcess& app)
    {
        app.interrupt();
        EXPECT_EQ (app.waitForExit (exitTimeout), 0) << app.output();
        EXPECT_TRUE (testsupport::readText (app.logFile()).endsWith ("\r\n" + shutdownLine + "\r\n"))
            << testsupport::readText (app.logFile());
    }
}

TEST_F (Application, StartReplacesTheOldLogWithHeaderAndStartLine)
{
    AppProcess app (launchHome ("home"));
    writeRaw (app.logFile(), "Corvali log from an earlier run\r\nStarting Corvali (version: 1.0.24)...\r\n"
                             + std::string (1000, 'x') + "\r\n");

    const auto before = juce::Time::getCurrentTime();
    startAndWait (app);
    const auto after = juce::Time::getCurrentTime();

    const auto log = bytesOf (app.logFile());
    const std::regex expected ("\r\n"
                               "\\*{58}\r\n"
                               "Corvali log!\r\n"
                               "Log started: ([0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2}[ap]m)\r\n"
                               "\r\n"
                               "Starting Corvali \\(version: 1\\.0\\.25\\)\\.\\.\\.\r\n");
    std::smatch match;
    ASSERT_TRUE (std::regex_search (log, match, expected, std::regex_constants::match_continuous)) << log;
    const auto header = match.str (0);
    EXPECT_EQ (log.find ("earlier run"), std::string::npos) << log;
    EXPECT_EQ (log.find ("xxx"), std::string::npos) << log;
    EXPECT_EQ (log.find ("Starting Corvali", header.size()), std::string::npos) << "one start line:\n" << log;

    // The stamp is the start time as JUCE's Time::toString (true, true) writes it.
    juce::StringArray stamps;
    for (auto t = before.toMilliseconds() - 1000; t <= after.toMilliseconds() + 1000; t += 500)
        stamps.addIfNotAlreadyThere (juce::Time (t).toString (true, true));
    EXPECT_TRUE (stamps.contains (juce::String (match[1].str()))) << match[1] << " not in " << stamps.joinIntoString (", ");

    interruptAndExpectOrderlyShutdown (app);
    const auto atEnd = bytesOf (app.logFile());
    EXPECT_EQ (atEnd.compare (0, header.size(), header), 0) << atEnd;
    EXPECT_EQ (atEnd.find (shutdownLine.toStdString()), atEnd.size() - shutdownLine.length() - 2) << "once, at the end:\n" << atEnd;
}

// Whatever the configuration file holds, a start reads it and never writes it; the folders
// are made in any case.
TEST_F (Application, StartCreatesTheFoldersAndLeavesTheConfigFileAlone)
{
    struct Case
    {
        const char* name;
        enum { none, file, folder } kind;
        std::string bytes;
    };

    const Case cases[] = {
        { "no file", Case::none, {} },
        { "hand-edited, BOM, extra keys, LF only",
          Case::file,
          "\xEF\xBB\xBF{\n\"username\": \"Ops\",\n\"monitorport\": 65010,\n\"comment\": \"x\"\n}\n" },
        { "not JSON", Case::file, "networkInterfaceIp=10.0.0.2\r\n" },
        { "empty", Case::file, {} },
        { "folder in its place", Case::folder, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AppProcess app (launchHome (c.name));

        if (c.kind == Case::file)
        {
            writeRaw (app.configFile(), c.bytes);
        }
        else if (c.kind == Case::folder)
        {
            ASSERT_TRUE (app.configFile().createDirectory());
        }

        const auto mtimeBefore = modificationTime (app.configFile());

        startAndWait (app);

        const auto sorvane = app.getHome().getChildFile ("Documents/Sorvane");
        EXPECT_TRUE (sorvane.isDirectory());
        EXPECT_TRUE (sorvane.getChildFile ("firmware").isDirectory());
        EXPECT_TRUE (sorvane.getChildFile ("devices").isDirectory());

        interruptAndExpectOrderlyShutdown (app);

        switch (c.kind)
        {
            case Case::none:
                EXPECT_FALSE (app.configFile().exists());
                break;
            case Case::file:
                EXPECT_EQ (bytesOf (app.configFile()), c.bytes);
                EXPECT_TRUE (modificationTime (app.configFile()) == mtimeBefore);
                break;
            case Case::folder:
                EXPECT_TRUE (app.configFile().isDirectory());
                break;
        }
    }
}

// A second start, with the first one's HOME or another, ends at once and leaves the running
// instance and its log alone.
TEST_F (Application, SecondInstanceEndsWithoutTouchingTheFirst)
{
    AppProcess first (launchHome ("first"));
    startAndWait (first);
    waitForQuietLog (first);

    const auto logBefore = bytesOf (first.logFile());
    const auto mtimeBefore = modificationTime (first.logFile());

    for (const char* home : { "first", "second" })
    {
        SCOPED_TRACE (home);
        AppProcess second (launchHome (home));

        const auto t0 = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (second.start());
        EXPECT_EQ (second.waitForExit (exitTimeout), 0) << second.output();
        EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 20000u) << "a second instance must end at once";

        EXPECT_EQ (bytesOf (first.logFile()), logBefore);
        EXPECT_TRUE (modificationTime (first.logFile()) == mtimeBefore);

        if (juce::String (home) == "second")
        {
            // It did not start up at all: no log, no folders.
            EXPECT_FALSE (second.logFile().exists());
            EXPECT_FALSE (second.getHome().getChildFile ("Documents/Sorvane").exists());
        }

        EXPECT_TRUE (first.isRunning());
    }

    interruptAndExpectOrderlyShutdown (first);
    EXPECT_EQ (bytesOf (first.logFile()).compare (0, logBefore.size(), logBefore), 0);
}
