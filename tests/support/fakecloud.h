#pragma once

#include "core/cloudsettings.h"
#include "support/simulator.h"

#include <juce_core/juce_core.h>

namespace testsupport
{
    // The fake cloud (tools/fakecloud) as a child process on a loopback address, with its
    // control API: HTTPS with a private test CA made for this process.
    class FakeCloud
    {
    public:
        // host: a loopback address of the test's block; extra: further command-line options.
        explicit FakeCloud (const juce::String& host, const juce::StringArray& extra = {});

        bool ready() const { return tool.ready() && ca.existsAsFile(); }
        juce::String startError() const { return tool.startError(); }

        // Settings that point a cloud API here, trusting this cloud's CA.
        CloudSettings settings() const;

        // One control request with an optional JSON body; the parsed reply.
        juce::var call (const juce::String& method, const juce::String& path, const juce::String& json = {}) const;
        void mode (const juce::String& json) const { call ("POST", "/mode", json); }

        juce::String base, control;
        juce::File ca;

    private:
        juce::File certs;
        ToolProcess tool;
    };
}
