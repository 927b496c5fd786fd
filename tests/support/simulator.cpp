#include "support/simulator.h"

#include "core/httpclient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
    namespace
    {
        constexpr int startTimeoutMs = 60000;
        constexpr int controlTimeoutMs = 10000;
        constexpr const char* lifetimeSeconds = "300"; // the simulator ends by itself even when the test dies

        juce::String escaped (const juce::String& value)
        {
            // Escaped as a query parameter value, so an address or endpoint path can sit in the
            // /log and /state queries.
            return juce::URL::addEscapeChars (value, true);
        }

        bool waitForExit (int pid, int timeoutMs)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

            for (;;)
            {
                // WNOHANG checks without blocking; an error, such as a child already reaped, also
                // counts as gone.
                const auto r = ::waitpid (pid, nullptr, WNOHANG);
                if (r == pid || r < 0)
                    return true;
                if (juce::Time::getMillisecondCounter() >= end)
                    return false;
                juce::Thread::sleep (10);
            }
        }
    }

    ToolProcess::ToolProcess (const juce::String& script, const juce::StringArray& arguments, const juce::StringArray& launcher)
    {
        const auto scriptFile = juce::File (CORVALI_SOURCE_DIR).getChildFile (script);
        // A name no other file has, so tools started side by side do not share a stderr file.
        errorFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getNonexistentChildFile (scriptFile.getFileNameWithoutExtension() + "-stderr", ".txt");

        // The launcher comes first, e.g. "ip netns exec name python3 script ...", so the tool runs
        // inside what the launcher sets up.
        juce::StringArray args (launcher);
        args.addArray ({ "python3", scriptFile.getFullPathName() });
        args.addArray (arguments);

        // The pointers refer to the strings in args, which live until posix_spawnp has returned.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.toRawUTF8()));
        argv.push_back (nullptr);

        int fds[2];
        // Close-on-exec keeps both ends out of the child except the copy made on its stdout; once
        // the parent closes the write end, its read end sees end of file when the child's stdout
        // closes.
        if (::pipe2 (fds, O_CLOEXEC) != 0)
        {
            failure = "pipe failed";
            return;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
        posix_spawn_file_actions_addopen (&actions, 2, errorFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);

        // The tools stop on SIGINT: make sure the child does not inherit it blocked.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none;
        sigemptyset (&none);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);

        pid_t child = -1;
        // posix_spawnp searches PATH for argv[0], python3 or the launcher's command.
        const int rc = posix_spawnp (&child, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        ::close (fds[1]);

        // posix_spawn reports its error number as the return value, not in errno, hence strerror
        // (rc).
        if (rc != 0)
        {
            ::close (fds[0]);
            failure = "could not start " + args[0] + ": " + juce::String (strerror (rc));
            return;
        }

        pid = child;
        outputFd = fds[0];

        juce::String output;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startTimeoutMs;

        // Reads until a line break has arrived; anything after the first line is dropped.
        while (! output.containsChar ('\n'))
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= end)
            {
                failure = "no READY line within " + juce::String (startTimeoutMs) + " ms";
                break;
            }

            pollfd p { outputFd, POLLIN, 0 };
            // A timeout or an interrupted poll goes back to the deadline check, which ends the
            // wait.
            if (::poll (&p, 1, (int) (end - now)) <= 0)
                continue;

            char buffer[256];
            const auto n = ::read (outputFd, buffer, sizeof (buffer));
            // Zero bytes: the tool closed its stdout, as it does when it ends.
            if (n <= 0)
            {
                failure = "the tool ended before it was ready";
                break;
            }
            output += juce::String::fromUTF8 (buffer, (int) n);
        }

        const auto line = output.upToFirstOccurrenceOf ("\n", false, false).trim();

        if (failure.isEmpty() && line.startsWith ("READY"))
        {
            readyLine = line;
            return;
        }

        if (failure.isEmpty())
            failure = "unexpected output: " + line;
        // The child is ended and reaped first, so its stderr file is complete when it is read.
        stop();
        failure += "; stderr: " + errorFile.loadFileAsString().trim();
    }

    ToolProcess::~ToolProcess()
    {
        stop();
        errorFile.deleteFile();
    }

    void ToolProcess::stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGINT);
            if (! waitForExit (pid, 5000))
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
            // Reset so that a second stop(), as the destructor makes after a failed start, does
            // nothing.
            pid = -1;
        }

        if (outputFd >= 0)
        {
            ::close (outputFd);
            outputFd = -1;
        }
    }

    namespace
    {
        juce::StringArray simulatorArguments (const juce::StringArray& devices, const juce::StringArray& faults)
        {
            // Port 0 lets the tool pick a free control port, which the READY line then reports.
            juce::StringArray args { "--control", "127.0.0.1:0", "--lifetime", lifetimeSeconds };
            for (auto& d : devices)
                args.addArray ({ "--device", d.containsChar ('=') ? d : "ip=" + d });
            for (auto& f : faults)
                args.addArray ({ "--fault", f });
            return args;
        }
    }

    Simulator::Simulator (const juce::StringArray& devices, const juce::StringArray& faults)
        : tool ("tools/simloudspeaker/simloudspeaker.py", simulatorArguments (devices, faults))
    {
        // "READY control=127.0.0.1:<port>"
        if (tool.ready())
            controlPort = tool.readyText().fromLastOccurrenceOf (":", false, false).getIntValue();
    }

    juce::String Simulator::deviceUrl (const juce::String& ip, const juce::String& path)
    {
        // Leading slashes are dropped, so "/device/info" and "device/info" give the same URL.
        return "http://" + ip + ":9000/" + path.trimCharactersAtStart ("/");
    }

    juce::String Simulator::authorizationLine (const juce::String& user, const juce::String& password)
    {
        return "Authorization: Basic " + juce::Base64::toBase64 (user + ":" + password);
    }

    juce::var Simulator::control (const juce::String& method, const juce::String& pathAndQuery,
                                  const juce::var& body, int* status) const
    {
        if (status != nullptr)
            *status = 0;

        if (! ready())
            return {};

        HttpClient::Request request;
        request.method = method;
        request.url = "http://127.0.0.1:" + juce::String (controlPort) + pathAndQuery;
        request.timeoutMs = request.connectTimeoutMs = controlTimeoutMs;
        // 256 MiB, so that a log holding firmware uploads is not cut off.
        request.maxReplyBytes = 256 * 1024 * 1024; // request logs with firmware images are large

        // Only non-GET requests carry a JSON body; a void body is sent as an empty one.
        if (method != "GET")
        {
            request.headers = "Content-Type: application/json";
            const auto text = body.isVoid() ? juce::String() : juce::JSON::toString (body, true);
            request.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        // The real client, not HttpClient::get(): tests may have installed a fake one.
        HttpClient client;
        const auto response = client.perform (request);

        if (status != nullptr)
            *status = response.status;

        return juce::JSON::parse (response.bodyAsText());
    }

    juce::var Simulator::requestLog (const juce::String& ip, const juce::String& endpoint) const
    {
        // Without an endpoint the query has no path, and every logged request of the device is
        // returned.
        return control ("GET", "/log?ip=" + escaped (ip) + (endpoint.isEmpty() ? "" : "&path=" + escaped (endpoint)));
    }

    void Simulator::clearLog (const juce::String& ip) const
    {
        control ("POST", "/log/clear" + (ip.isEmpty() ? juce::String() : "?ip=" + escaped (ip)));
    }

    juce::var Simulator::setFault (const juce::String& ip, const juce::String& action,
                                   const juce::NamedValueSet& fields) const
    {
        auto* fault = new juce::DynamicObject();
        // The var holds the reference-counted object, so it is freed with the var.
        juce::var document (fault);
        fault->setProperty ("ip", ip);
        fault->setProperty ("action", action);
        // Fields are set after ip and action, so a field named like either replaces it.
        for (auto& f : fields)
            fault->setProperty (f.name, f.value);

        int status = 0;
        auto reply = control ("POST", "/fault", document, &status);

        // Any other status, including 0 for no answer, records a gtest failure without ending the
        // test, and the caller gets void.
        if (status != 200)
        {
            ADD_FAILURE() << "fault not accepted (" << status << "): "
                          << juce::JSON::toString (reply, true) << " for " << juce::JSON::toString (document, true);
            return {};
        }

        return reply;
    }

    void Simulator::clearFaults (const juce::String& ip, const juce::String& path, const juce::String& action) const
    {
        auto* fields = new juce::DynamicObject();
        juce::var document (fields);
        // Empty arguments are left out of the document rather than sent as empty text.
        if (ip.isNotEmpty())     fields->setProperty ("ip", ip);
        if (path.isNotEmpty())   fields->setProperty ("path", path);
        if (action.isNotEmpty()) fields->setProperty ("action", action);
        control ("POST", "/fault/clear", document);
    }

    juce::var Simulator::state (const juce::String& ip, const juce::String& path) const
    {
        return control ("GET", "/state?ip=" + escaped (ip) + "&path=" + escaped (path));
    }

    bool Simulator::setState (const juce::String& ip, const juce::String& path, const juce::var& document,
                              bool replace) const
    {
        int status = 0;
        // mode=replace only when replace is set; otherwise the tool merges the document into the
        // one it holds.
        control ("POST", "/state?ip=" + escaped (ip) + "&path=" + escaped (path) + (replace ? "&mode=replace" : ""),
                 document, &status);
        return status == 200;
    }
}
