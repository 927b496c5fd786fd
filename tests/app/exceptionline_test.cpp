// The application's exception hook, in process: an application object exists (JUCE allows one
// without running it) and a file logger is installed, as after start-up.

#include <gtest/gtest.h>

#include "app/corvaliapplication.h"
#include "support/testsupport.h"

#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
    struct LoggedApplication
    {
        static juce::File freshFile()
        {
            auto f = testsupport::testHome().getChildFile ("exception-log.txt");
            // Deleted before the logger opens it, so each case's file holds only the logger's
            // header and what that case writes.
            f.deleteFile();
            return f;
        }

        juce::File file = freshFile();
        CorvaliApplication app;
        std::unique_ptr<juce::FileLogger> log { new juce::FileLogger (file, "Corvali log!", 128 * 1024) };

        LoggedApplication()  { juce::Logger::setCurrentLogger (log.get()); }
        // Runs before the members are destroyed, so the logger is uninstalled before the
        // unique_ptr deletes it.
        ~LoggedApplication() { juce::Logger::setCurrentLogger (nullptr); }

        // The lines written after the logger's header (which ends with an empty line).
        juce::StringArray linesAfterHeader() const
        {
            const auto text = testsupport::readText (file);
            const auto body = text.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
            // Every reported line must end in CRLF; a line cut off mid-write fails here.
            EXPECT_TRUE (body.isEmpty() || body.endsWith ("\r\n")) << body;
            // Dropping the final CRLF keeps fromLines from adding an empty last entry.
            return juce::StringArray::fromLines (body.upToLastOccurrenceOf ("\r\n", false, false));
        }
    };
}

TEST (ExceptionLine, OneLinePerReportedException)
{
    struct Case
    {
        const char* file;
        int line;
        bool withException;
        const char* expected;
    };

    const Case cases[] = {
        { "loudspeaker", 42, false, "exception occurred in: loudspeaker at line 42" },
        { "/src/core/loudspeaker.cpp", 1234, true, "exception occurred in: /src/core/loudspeaker.cpp at line 1234" },
        { "/src/a folder/event parser.cpp", 0, true, "exception occurred in: /src/a folder/event parser.cpp at line 0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        LoggedApplication logged;
        // The hook is reached through the current instance, so this case's object must be that
        // instance.
        ASSERT_EQ (juce::JUCEApplicationBase::getInstance(), &logged.app);

        // Its message never shows up in the expected lines: with or without an exception, only the
        // file and line are logged.
        const std::runtime_error error ("ignored");
        juce::JUCEApplicationBase::sendUnhandledException (c.withException ? &error : nullptr, c.file, c.line);

        // Joining with "|" makes the check exact: a second line or a blank one would put a "|"
        // into the result.
        EXPECT_EQ (logged.linesAfterHeader().joinIntoString ("|"), juce::String (c.expected));
    }
}

// Receive loops and pool jobs report from their own threads: every line arrives whole.
TEST (ExceptionLine, ReportsFromSeveralThreadsStayWholeLines)
{
    LoggedApplication logged;
    constexpr int threads = 4, perThread = 50;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([t]
        {
            for (int i = 0; i < perThread; ++i)
                juce::JUCEApplicationBase::sendUnhandledException (nullptr, "loudspeaker", t * 1000 + i);
        });

    for (auto& w : workers)
        w.join();

    const auto lines = logged.linesAfterHeader();
    // An exact count together with every expected line present means no line was split, merged or
    // lost.
    ASSERT_EQ (lines.size(), threads * perThread);

    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            EXPECT_TRUE (lines.contains ("exception occurred in: loudspeaker at line " + juce::String (t * 1000 + i)));
}
