#pragma once

// Helpers of the tests on a virtual network (tools/netns/testnet.sh): running the script, and
// putting the calling thread into one of its namespaces for a while.

#include <juce_core/juce_core.h>

namespace testsupport
{
    // Runs tools/netns/testnet.sh with the arguments; its output, and its exit code in exitCode
    // (-1 when it could not be started).
    juce::String runTestnet (const juce::StringArray& args, int& exitCode);

    // One request to a tool's control API on 127.0.0.1:port, made with a plain socket so that it
    // works from a thread inside a namespace (where the test's own HTTP client would not be
    // set up); the reply's JSON body, void when there is none. Waits at most 5 s per read.
    juce::var controlRequest (int port, const juce::String& method, const juce::String& path, const juce::String& body = {});

    // Moves the calling thread into a network namespace; sockets and threads it makes
    // meanwhile live there.
    class ScopedNetns
    {
    public:
        explicit ScopedNetns (const juce::String& ns);
        ~ScopedNetns();

        ScopedNetns (const ScopedNetns&) = delete;
        ScopedNetns& operator= (const ScopedNetns&) = delete;

        bool ok() const { return entered; }

    private:
        int previous = -1;
        bool entered = false;
    };
}
