#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
    // A Python tool from tools/ run as a child process that prints one "READY ..." line once it
    // listens. Ended with SIGINT (then SIGKILL) when this object goes; tools are also started with
    // a lifetime of their own so none outlives a test process that died.
    class ToolProcess
    {
    public:
        // script: relative to the source tree, e.g. "tools/tlsserver.py". Blocks until the
        // READY line arrives, the tool ends, or 60 s pass (a loaded machine starts Python
        // slowly). launcher: a command that runs the tool in its own process, e.g.
        // { "ip", "netns", "exec", "name" } (empty: python3 directly).
        ToolProcess (const juce::String& script, const juce::StringArray& arguments, const juce::StringArray& launcher = {});
        ~ToolProcess();

        ToolProcess (const ToolProcess&) = delete;
        ToolProcess& operator= (const ToolProcess&) = delete;

        bool ready() const { return readyLine.isNotEmpty(); }
        // The READY line without its line break.
        juce::String readyText() const { return readyLine; }
        // Why it is not ready, with what the tool wrote to stderr.
        juce::String startError() const { return failure; }

        void stop();

    private:
        int pid = -1;
        int outputFd = -1;
        juce::String readyLine, failure;
        juce::File errorFile;
    };

    // The simulated loudspeaker (tools/simloudspeaker) as a child process of the test, with its
    // control API at hand.
    //
    // Every simulated device listens on port 9000 of its own loopback address, and ctest -j runs
    // test processes side by side, so each test program keeps to the loopback block the build
    // gives it: testsupport::deviceAddress (host) from support/testaddress.h, 127.1.0.0/16 and
    // up. Every test case is a ctest test of its own and may run beside the file's other cases,
    // so within the block each test case uses hosts no other case uses.
    //
    // The child stops with the Simulator (SIGINT, then SIGKILL), and on its own after
    // five minutes should the test process die without cleaning up.
    class Simulator
    {
    public:
        // devices: one entry per device, either a bare address ("127.1.5.2", a loudspeaker)
        // or the tool's field list ("ip=127.1.5.3,type=controller,zone=1").
        // faults: the tool's --fault field lists, applied from the start.
        // Blocks until the tool reports it is listening (or has failed: see ready()).
        explicit Simulator (const juce::StringArray& devices, const juce::StringArray& faults = {});
        Simulator (std::initializer_list<juce::String> devices, std::initializer_list<juce::String> faults = {})
            : Simulator (juce::StringArray (devices), juce::StringArray (faults)) {}

        // True once every listener is up; otherwise startError() says why.
        bool ready() const { return controlPort > 0; }
        juce::String startError() const { return tool.startError(); }

        // "http://<ip>:9000/<path>"
        static juce::String deviceUrl (const juce::String& ip, const juce::String& path = {});
        // The default credentials' "Authorization: Basic ..." line.
        static juce::String authorizationLine (const juce::String& user = "admin", const juce::String& password = "quilt");

        // One control API request; the parsed JSON reply (void when the reply was not JSON).
        // pathAndQuery starts with "/", e.g. "/log?ip=127.1.5.2". status receives the HTTP
        // status (0 when the tool did not answer).
        juce::var control (const juce::String& method, const juce::String& pathAndQuery,
                           const juce::var& body = {}, int* status = nullptr) const;

        // The requests the device received, oldest first, optionally only those of one endpoint.
        juce::var requestLog (const juce::String& ip, const juce::String& endpoint = {}) const;
        void clearLog (const juce::String& ip = {}) const;

        // Adds a fault ("status", "delay", "hang", "refuse", "cut", "garbage", "oversize",
        // "trickle") with further fields such as { { "path", "device/info" }, { "status", 503 } };
        // returns the tool's record of it (with its "id"), void on failure.
        juce::var setFault (const juce::String& ip, const juce::String& action,
                            const juce::NamedValueSet& fields = {}) const;
        // Removes the faults that match every given field (none given: all of the tool's).
        void clearFaults (const juce::String& ip = {}, const juce::String& path = {},
                          const juce::String& action = {}) const;

        // An endpoint's document as the device holds it, and a merge (or replacement) of it.
        juce::var state (const juce::String& ip, const juce::String& path) const;
        bool setState (const juce::String& ip, const juce::String& path, const juce::var& document,
                       bool replace = false) const;

    private:
        ToolProcess tool;
        int controlPort = 0;
    };
}
