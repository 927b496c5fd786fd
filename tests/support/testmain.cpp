// Every test process runs with a HOME of its own: the process-wide path constants are made
// from HOME when the process starts, so the main re-runs itself with a fresh temporary HOME
// before any test runs, and removes that folder when the child has ended. The shared pool,
// configuration and cloud login exist while the tests run. Test programs of the window floor
// build this file with CORVALI_TEST_WINDOWS=1: every window then draws with the application's
// look, as in the application; those of the model and the services have no window, nor the look.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/sharedobjects.h"
#if CORVALI_TEST_WINDOWS
#include "ui/corvalilookandfeel.h"
#endif

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
    constexpr const char* marker = "CORVALI_TEST_HOME";

    int runInFreshHome (char** argv)
    {
        char pattern[] = "/tmp/corvali-test-XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            return 2;

        const std::string home (pattern);
        std::vector<std::string> env;

        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            if (entry.rfind ("HOME=", 0) == 0 || entry.rfind ("XDG_", 0) == 0)
                continue;
            env.push_back (entry);
        }

        env.push_back ("HOME=" + home);
        env.push_back (std::string (marker) + "=" + home);

        std::vector<char*> envp;
        for (auto& s : env)
            envp.push_back (s.data());
        envp.push_back (nullptr);

        pid_t child = -1;
        if (posix_spawn (&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
            return 2;

        int status = 0;
        while (::waitpid (child, &status, 0) < 0)
        {
        }

        if (std::getenv ("CORVALI_KEEP_TEST_HOME") == nullptr)
            juce::File (home).deleteRecursively();

        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
}

int main (int argc, char** argv)
{
    if (std::getenv (marker) == nullptr)
        return runInFreshHome (argv);

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    SharedObjects shared;
   #if CORVALI_TEST_WINDOWS
    DefaultLook look;
   #endif
    return RUN_ALL_TESTS();
}
