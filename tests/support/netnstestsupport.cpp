#include "support/netnstestsupport.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace testsupport
{
    juce::String runTestnet (const juce::StringArray& args, int& exitCode)
    {
        juce::ChildProcess process;
        juce::StringArray command { juce::File (CORVALI_SOURCE_DIR).getChildFile ("tools/netns/testnet.sh").getFullPathName() };
        command.addArray (args);
        if (! process.start (command))
        {
            exitCode = -1;
            return "could not run testnet.sh";
        }
        auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (30000);
        exitCode = (int) process.getExitCode();
        return output;
    }

    ScopedNetns::ScopedNetns (const juce::String& ns)
    {
        previous = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open (("/run/netns/" + ns).toRawUTF8(), O_RDONLY | O_CLOEXEC);
        entered = previous >= 0 && target >= 0 && ::setns (target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close (target);
    }

    ScopedNetns::~ScopedNetns()
    {
        if (entered)
            ::setns (previous, CLONE_NEWNET);
        if (previous >= 0)
            ::close (previous);
    }
}
