#pragma once

#include "core/cloudsettings.h"
#include "support/simulator.h"

#include <juce_core/juce_core.h>

namespace testsupport
{
    // The fake cloud (tools/fakecloud) as a child process on a loopback address of the test's,
    // with HTTPS under a private CA made for this run, and its control API.
    class FakeCloud
    {
    public:
        explicit FakeCloud (const juce::String& host, juce::StringArray extraArguments = {});

        bool ready() const { return tool.ready() && ca.existsAsFile(); }
        juce::String startError() const { return tool.startError(); }

        // Cloud settings that reach this cloud and trust its CA.
        CloudSettings settings() const;

        // One control API request with a JSON body (void: none); the parsed reply.
        juce::var control (const juce::String& method, const juce::String& path, const juce::var& body = {}) const;
        // The same with the body as JSON text (empty: none).
        juce::var call (const juce::String& method, const juce::String& path, const juce::String& json = {}) const;
        void mode (const juce::String& json) const { call ("POST", "/mode", json); }

        // Offers these firmware versions for an upgrade id.
        void release (const juce::String& upgradeId, const juce::StringArray& versions) const;
        // The bundle the cloud serves for a version (its size and checksum).
        juce::var bundleInfo (const juce::String& version) const;

        // The request log: entries oldest first, "path?query" of each, and clearing it.
        juce::var log() const { return call ("GET", "/log"); }
        juce::StringArray requests() const;
        void clearLog() const { call ("POST", "/log/clear"); }

        juce::String base, controlAddress;
        juce::File ca;

    private:
        juce::File certs;
        ToolProcess tool;
    };
}
