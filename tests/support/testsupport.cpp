/*
 * Helpers for tests that run the JUCE message loop and that launch the built application as a
 * child process. The pumping functions run the dispatch loop in short slices while they poll a
 * condition, so they belong on the message thread. AppProcess builds the child's environment from
 * this process's own and starts it through spawnWithOutput, with the child's output appended to a
 * file in its home. It then tracks the child by pid: isRunning reaps the child without blocking
 * and keeps its exit code, and waitForExit and waitForLog poll through isRunning. The isolation
 * prefix is probed once per process and shared by every launch.
 */
#include "support/testsupport.h"

#include <csignal>
#include <memory>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
    juce::File testHome()
    {
        // HOME is the temporary folder the test main set before it re-ran itself. An unset HOME
        // falls back to an empty string.
        return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    }

    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
    {
        // The deadline is fixed once. At the deadline the condition is asked one last time, so a
        // state reached during the final 10 ms slice still counts as met.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return condition();

            pumpMessages (10);
        }

        return true;
    }

    bool flushMessages (int timeoutMilliseconds)
    {
        // A few markers one after another, so that a message posted while an earlier one was
        // delivered (a listener passing a change on) is delivered too.
        for (int round = 0; round < 3; ++round)
        {
            // Shared: the marker may still run after a time-out has ended this call.
            auto delivered = std::make_shared<std::atomic<bool>> (false);

            // A marker that cannot be posted, or that does not run in time, ends the call with
            // false. Each round may use the whole timeout, so the call can last up to three times
            // it.
            if (! juce::MessageManager::callAsync ([delivered] { *delivered = true; })
                || ! pumpUntil ([&] { return delivered->load(); }, timeoutMilliseconds))
                return false;
        }

        return true;
    }

    ChangeCounter::ChangeCounter (juce::ChangeBroadcaster& source) : broadcaster (source)
    {
        // The counter is registered here and removed in the destructor, so the broadcaster must
        // outlive the counter.
        broadcaster.addChangeListener (this);
    }

    ChangeCounter::~ChangeCounter()
    {
        broadcaster.removeChangeListener (this);
    }

    AppProcess::AppProcess (juce::File homeFolder, std::map<juce::String, juce::String> extraEnvironment)
        : home (std::move (homeFolder)), environment (std::move (extraEnvironment))
    {
        // The folder must exist before start: spawnWithOutput opens app-output.txt in it with
        // O_CREAT, which does not create folders.
        home.createDirectory();
    }

    AppProcess::~AppProcess()
    {
        // A child that is still running gets SIGINT first, then up to ten seconds to end;
        // waitForExit kills it and reaps it when it does not end in that time.
        if (pid > 0 && isRunning())
        {
            interrupt();
            if (waitForExit (10000) < 0)
                ::kill (pid, SIGKILL);
        }
    }

    bool AppProcess::start()
    {
        std::map<juce::String, juce::String> env;

        for (char** e = environ; *e != nullptr; ++e)
        {
            const auto entry = juce::String::fromUTF8 (*e);
            // Each entry is split at its first "=", so a value that itself holds "=" stays whole.
            // The map keeps one value per key.
            env[entry.upToFirstOccurrenceOf ("=", false, false)] = entry.fromFirstOccurrenceOf ("=", false, false);
        }

        // Without XDG_CONFIG_HOME the application's configuration falls back to home's .config,
        // where logFile looks. The extra environment is applied last, so it can override even
        // HOME.
        env["HOME"] = home.getFullPathName();
        env.erase ("XDG_CONFIG_HOME");
        for (auto& [key, value] : environment)
            env[key] = value;

        juce::StringArray envStrings;
        for (auto& [key, value] : env)
            envStrings.add (key + "=" + value);

        std::vector<char*> envp;
        // These pointers point into envStrings, which stays alive until the spawn has returned.
        for (auto& s : envStrings)
            envp.push_back (const_cast<char*> (s.toRawUTF8()));
        envp.push_back (nullptr);

        const juce::String path (CORVALI_APP_PATH);
        juce::StringArray args { path };

        // For the shell line, "sh" becomes $0, the lock folder $1 and the app $2, so paths with
        // spaces stay single arguments. Bringing up loopback is best effort, but the bind mount
        // must succeed before the exec.
        if (auto prefix = isolationPrefix(); ! prefix.isEmpty())
        {
            // unshare execs the shell, which execs the app: the pid stays the app's own.
            const auto lockFolder = testHome().getChildFile ("instance-lock");
            lockFolder.createDirectory();
            args = prefix;
            args.addArray ({ "/bin/sh", "-c",
                             "ip link set lo up 2>/dev/null; mount --bind \"$1\" /var/tmp && exec \"$2\"", "sh",
                             lockFolder.getFullPathName(), path });
        }

        const auto child = spawnWithOutput (args, envp.data(), home.getChildFile ("app-output.txt"));
        if (child <= 0)
            return false;

        pid = child;
        // Resetting exitCode keeps a previous run's code from being reported for this one.
        exitCode = -1;
        return true;
    }

    bool AppProcess::isRunning()
    {
        if (pid <= 0)
            return false;

        int status = 0;
        const auto r = ::waitpid (pid, &status, WNOHANG);

        // With WNOHANG, a result of 0 means the child has not ended yet.
        if (r == 0)
            return true;

        if (r == pid)
        {
            // A child ended by a signal gets 128 plus the signal's number: SIGKILL (9) gives 137.
            // Setting pid to -1 keeps this code for later calls.
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            pid = -1;
        }

        return false;
    }

    void AppProcess::interrupt()
    {
        if (pid > 0)
            ::kill (pid, SIGINT);
    }

    int AppProcess::waitForExit (int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        while (isRunning())
        {
            // Past the deadline the child is killed, and the blocking waitpid reaps it before -1
            // is returned in place of an exit code.
            if (juce::Time::getMillisecondCounter() >= end)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
                pid = -1;
                return -1;
            }

            juce::Thread::sleep (20);
        }

        return exitCode;
    }

    bool AppProcess::waitForLog (const juce::String& text, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        for (;;)
        {
            if (readText (logFile()).contains (text))
                return true;

            // The log is read once more after an exit or a time-out, so text written just before
            // the end still counts.
            if (! isRunning() || juce::Time::getMillisecondCounter() >= end)
                return readText (logFile()).contains (text);

            juce::Thread::sleep (20);
        }
    }

    // The command that puts the app into new mount and network namespaces: as root directly,
    // otherwise in a user namespace where the kernel allows one. Empty when neither works.
    juce::StringArray AppProcess::isolationPrefix()
    {
        // The lambda runs once per process, on the first call.
        static const juce::StringArray prefix = []
        {
            if (! juce::File ("/usr/bin/unshare").existsAsFile())
                return juce::StringArray();

            juce::StringArray candidates[] = {
                { "/usr/bin/unshare", "--mount", "--net", "--propagation", "private" },
                { "/usr/bin/unshare", "--user", "--map-root-user", "--mount", "--net", "--propagation", "private" },
            };

            for (auto& candidate : candidates)
            {
                // The candidate without a user namespace is tried only when running as root.
                if (candidate[1] == "--mount" && ::geteuid() != 0)
                    continue;

                auto probeArgs = candidate;
                // The probe performs the same bind mount that start does, inside the candidate's
                // namespaces. A zero exit code within ten seconds selects that candidate.
                probeArgs.addArray ({ "/bin/sh", "-c", "mount --bind /tmp /var/tmp" });

                juce::ChildProcess probe;
                if (probe.start (probeArgs, 0) && probe.waitForProcessToFinish (10000) && probe.getExitCode() == 0)
                    return candidate;
            }

            return juce::StringArray();
        }();

        return prefix;
    }

    bool AppProcess::isIsolated() { return ! isolationPrefix().isEmpty(); }

    juce::File AppProcess::logFile() const
    {
        return home.getChildFile (".config/Corvali/log.txt");
    }

    juce::File AppProcess::configFile() const
    {
        return home.getChildFile ("Documents/Sorvane/AppConfig.txt");
    }

    juce::String AppProcess::output() const
    {
        return home.getChildFile ("app-output.txt").loadFileAsString();
    }

    int spawnWithOutput (const juce::StringArray& args, char* const* environment, const juce::File& output)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.toRawUTF8()));
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        const auto out = output.getFullPathName();
        // Standard output opens on the file in append mode, created with mode 0644 when missing.
        // The dup2 then points standard error at the same open file.
        posix_spawn_file_actions_addopen (&actions, 1, out.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        pid_t child = -1;
        // argv[0] is taken as a path, with no PATH search.
        const int rc = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environment);
        posix_spawn_file_actions_destroy (&actions);
        return rc == 0 ? (int) child : -1;
    }

    juce::MemoryBlock readBytes (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    juce::String readText (const juce::File& file)
    {
        const auto block = readBytes (file);
        // The length comes from the block, so the data needs no terminating zero.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());
    }
}
