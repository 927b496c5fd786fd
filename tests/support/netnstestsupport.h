#pragma once

// Helpers of the tests on a virtual network (tools/netns/testnet.sh): running the script, and
// putting the calling thread into one of its namespaces for a while.

#include <juce_core/juce_core.h>

namespace testsupport
{
    // Runs tools/netns/testnet.sh with the arguments; its output, and its exit code in exitCode
    // (-1 when it could not be started).
    juce::String runTestnet (const juce::StringArray& args, int& exitCode);

    // The virtual network NAME with DEVICES device addresses for the life of this object: made
    // by the constructor and removed by the destructor, however the test ends (a failed
    // assertion returns early). Processes started in it are to be ended before (declared after
    // this object), since a namespace stays while a process is in it.
    class ScopedTestnet
    {
    public:
        ScopedTestnet (const juce::String& name, int devices);
        ~ScopedTestnet();

        ScopedTestnet (const ScopedTestnet&) = delete;
        ScopedTestnet& operator= (const ScopedTestnet&) = delete;

        bool isUp() const { return up; }
        // What the script said when it made the network.
        const juce::String& output() const { return upOutput; }

    private:
        const juce::String name;
        juce::String upOutput;
        bool up = false;
    };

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
