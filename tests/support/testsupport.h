#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>

namespace testsupport
{
    // The temporary HOME this test process runs in (made fresh for every test process and
    // removed afterwards by the test main).
    juce::File testHome();

    // Runs the message loop for the given time.
    void pumpMessages (int milliseconds);

    // Runs the message loop until the condition holds or the time runs out; the condition's
    // last result.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

    // Runs the message loop until every message posted before the call (change messages,
    // async updates, callAsync) has been delivered, and those they posted in turn, a few
    // deep: markers posted one after another have run, and the queue is first in, first out.
    // Use it, rather than a fixed wait, to show that something did not happen. False when a
    // marker did not run in time.
    bool flushMessages (int timeoutMilliseconds = 20000);

    // Counts the change messages a broadcaster delivers on the message thread.
    class ChangeCounter : public juce::ChangeListener
    {
    public:
        explicit ChangeCounter (juce::ChangeBroadcaster& source);
        ~ChangeCounter() override;

        int count() const { return calls.load(); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }

    private:
        juce::ChangeBroadcaster& broadcaster;
        std::atomic<int> calls { 0 };
    };

    // The built application, started as its own process with its own HOME and ended the way a
    // user's logout ends it (SIGINT, which JUCE turns into an orderly quit).
    //
    // Where the test may make namespaces (as root, or in a user namespace), every launch runs in
    // a network namespace of its own with only a loopback interface, so the app's discovery
    // traffic never leaves the test; and it sees this test process's own folder as /var/tmp,
    // where JUCE keeps the single-instance lock: the launches of one test meet each other's
    // lock, but not those of other test runs or of an app running on the machine.
    class AppProcess
    {
    public:
        explicit AppProcess (juce::File homeFolder, std::map<juce::String, juce::String> extraEnvironment = {});
        ~AppProcess();

        bool start();
        bool isRunning();
        void interrupt();
        // The exit code, or -1 when it did not end in time (it is then killed).
        int waitForExit (int timeoutMilliseconds);

        // Polls the log until it holds the text; false when the time runs out or the process
        // ends first.
        bool waitForLog (const juce::String& text, int timeoutMilliseconds);

        int getPid() const { return pid; }

        // True when launches get their own network and single-instance lock (see above).
        static bool isIsolated();

        juce::File getHome() const { return home; }
        juce::File logFile() const;
        juce::File configFile() const;
        juce::String output() const;

    private:
        static juce::StringArray isolationPrefix();

        juce::File home;
        std::map<juce::String, juce::String> environment;
        int pid = -1;
        int exitCode = -1;
    };

    // Starts args[0] (a path) with the arguments and the environment (null-terminated "KEY=value"
    // entries), its standard output and error appended to the output file. The child's pid, or
    // -1 when it could not start.
    int spawnWithOutput (const juce::StringArray& args, char* const* environment, const juce::File& output);

    // Reads a whole file as raw bytes (no line-end or byte-order-mark handling).
    juce::MemoryBlock readBytes (const juce::File& file);
    juce::String readText (const juce::File& file);
}
