/*
 * Drives HttpClient::get().perform against simulated devices, raw sockets, a local TLS server and
 * a fake cloud, and checks three things: what reaches the wire, how each reply or silence maps to
 * a status and a Failure, and how long each request takes. Each test case uses its own loopback
 * hosts from deviceAddress, so cases running in parallel never share a listener. The helpers in
 * the anonymous namespace build requests (getHeaders, utf8), time them (timedPerform,
 * millisecondsSince) and stage conditions (FullListener, run). The last two tests cover header
 * redaction and replacing the process-wide client with install, which the test undoes with
 * install(nullptr).
 */
#include <gtest/gtest.h>

#include "core/cloudsettings.h"
#include "core/httpclient.h"
#include "services/calibrationapi.h"
#include "support/fakecloud.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <set>
#include <thread>

// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts, as test cases run in parallel (see support/testaddress.h).

using testsupport::Simulator;
using Failure = HttpClient::Failure;

namespace
{
    using testsupport::deviceAddress;

    // One host number per role keeps the devices, listeners and servers of different test cases on
    // separate addresses.
    const juce::String requestDevice = deviceAddress (1);
    const juce::String outcomeDevice = deviceAddress (2);
    const juce::String concurrentDevices[] = { deviceAddress (3), deviceAddress (4) };
    const juce::String tlsHost = deviceAddress (40);
    const juce::String silentHost = deviceAddress (99); // nothing listens here
    const juce::String fullHost = deviceAddress (50);   // a listener whose accept queue is full
    const juce::String cloudHost = deviceAddress (60);
    // The stop test has its own hanging device and its own full listener, so it never touches the
    // addresses of the connect-timeout test.
    const juce::String stopDevice = deviceAddress (70);
    const juce::String stopFullHost = deviceAddress (71);

    // Turns a Failure into text so that a failing EXPECT_EQ prints a readable name. Any value
    // outside the listed enumerators prints as "?".
    std::string name (Failure f)
    {
        switch (f)
        {
            case Failure::none:           return "none";
            case Failure::refused:        return "refused";
            case Failure::connectTimeout: return "connectTimeout";
            case Failure::timeout:        return "timeout";
            case Failure::replyTooLarge:  return "replyTooLarge";
            case Failure::truncated:      return "truncated";
            case Failure::tls:            return "tls";
            case Failure::cancelled:      return "cancelled";
            case Failure::other:          return "other";
        }
        return "?";
    }

    // The authorization line the simulator accepts, followed by a Connection header. The default
    // closes the connection after each request; passing "keep-alive" lets a test check that the
    // header goes out exactly as given.
    juce::String getHeaders (const juce::String& connection = "close")
    {
        return Simulator::authorizationLine() + "\r\nConnection: " + connection;
    }

    juce::MemoryBlock utf8 (const juce::String& text)
    {
        // Takes the string's UTF-8 bytes without the terminating zero. An empty string therefore
        // gives an empty body, and the body size always equals getNumBytesAsUTF8.
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    // Pairs a response with the time perform took, so a case can bound both its outcome and its
    // timing.
    struct Timed
    {
        HttpClient::Response response;
        int elapsedMs = 0;
    };

    Timed timedPerform (const HttpClient::Request& request)
    {
        // steady_clock cannot jump with wall-clock adjustments, which would otherwise distort the
        // measured milliseconds.
        const auto start = std::chrono::steady_clock::now();
        Timed t { HttpClient::get().perform (request) };
        t.elapsedMs = (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
        return t;
    }

    // A listening socket whose accept queue is full: new connection attempts are dropped, so a
    // client stays in its connect phase. The port, or 0 when it could not be set up.
    struct FullListener
    {
        explicit FullListener (const juce::String& host)
        {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            // An address that does not parse leaves port at 0, which callers reject with
            // ASSERT_GT.
            if (::inet_pton (AF_INET, host.toRawUTF8(), &address.sin_addr) != 1)
                return;

            // The listener is recorded before any check, so the destructor closes it even when
            // bind or listen fails below.
            const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
            sockets.push_back (listener);
            socklen_t length = sizeof (address);
            // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back
            // into address. A backlog of 0 asks for the smallest accept queue, so very few pending
            // connections fill it.
            if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (listener, 0) != 0
                || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
                return;

            // Three non-blocking connects that are never accepted fill the queue. Because the
            // sockets are non-blocking, connect returns at once instead of waiting for a handshake
            // that may never finish.
            for (int i = 0; i < 3; ++i)
            {
                const int filler = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockets.push_back (filler);
                ::connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address));
            }
            // The pause gives the fillers time to land in the queue before any client tries. port
            // is set only after that pause, so a nonzero port means the listener is ready to drop
            // connections.
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            port = ntohs (address.sin_port);
        }

        ~FullListener()
        {
            // Closes the listener and every filler, including sockets left behind by an early
            // return in the constructor.
            for (auto fd : sockets)
                ::close (fd);
        }

        std::vector<int> sockets;
        int port = 0;
    };

    int millisecondsSince (std::chrono::steady_clock::time_point start)
    {
        return (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    }

    // Runs a command and fails the test when it does not succeed.
    void run (const juce::StringArray& command)
    {
        // A fatal assertion here returns only from this helper, not from the calling test. A
        // failing command is reported together with its full command line.
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command)) << command.joinIntoString (" ");
        // All output is read before the exit code is asked for, so the process has finished and
        // its output is available for the failure message.
        const auto output = process.readAllProcessOutput();
        ASSERT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ") << "\n" << output;
    }
}

// What the device receives is exactly the request line, our header lines (plus Host and,
// with a body, Content-Length) and the body bytes.
TEST (HttpClient, DeviceSeesExactlyTheRequestWeMake)
{
    Simulator sim ({ requestDevice });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    juce::String bigText;
    // 4000 numbered lines of multi-byte UTF-8 make a body larger than 64 KiB. Because the expected
    // header set below has no Expect header, this case also checks that no 100-continue request is
    // added.
    for (int i = 0; i < 4000; ++i)
        bigText << "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 " << i << "\n"; // > 64 KiB, where curl would otherwise ask for 100-continue

    struct Case
    {
        juce::String method, pathAndQuery, headers, body;
        int status;
        juce::String endpoint, query;
    };

    // Each case pairs what is sent with what the simulator should log. The query is logged
    // verbatim, percent-encoding included, and "api/v1/audio/volume" resolves to the endpoint
    // "audio/volume". The last case expects status 400 but Failure::none, because an error status
    // is still a complete exchange.
    const Case cases[] = {
        { "GET", "device/info?a=1&b=x%20y", getHeaders(), {}, 200, "device/info", "a=1&b=x%20y" },
        { "GET", "api/v1/audio/volume", getHeaders ("keep-alive"), {}, 200, "audio/volume", "" },
        { "PUT", "api/v1/audio/volume", getHeaders() + "\r\nContent-Type: application/json",
          "{\"level\": -12.5, \"mute\": true}", 200, "audio/volume", "" },
        { "PUT", "device/uploadFw", getHeaders() + "\r\nContent-Type: application/octet-stream", bigText, 200, "device/uploadFw", "" },
        // An empty PUT body still announces its length (0).
        { "PUT", "api/v1/audio/volume", getHeaders() + "\r\nContent-Type: application/json", {}, 400, "audio/volume", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.method + " " + c.pathAndQuery + " (" + juce::String (c.body.getNumBytesAsUTF8()) + " body bytes)").toStdString());
        // Clearing the log first means the single-entry check below sees only this case's request.
        sim.clearLog();

        HttpClient::Request request;
        request.method = c.method;
        request.url = Simulator::deviceUrl (requestDevice, c.pathAndQuery);
        request.headers = c.headers;
        request.body = utf8 (c.body);
        request.timeoutMs = request.connectTimeoutMs = 10000; // what is sent matters here, not when

        const auto response = HttpClient::get().perform (request);
        EXPECT_EQ (response.failure, Failure::none) << response.error;
        EXPECT_EQ (response.status, c.status) << response.bodyAsText();

        const auto log = sim.requestLog (requestDevice);
        // Exactly one logged entry: a retry or a repeated request would add more.
        ASSERT_EQ (log.size(), 1) << juce::JSON::toString (log);
        const auto& entry = log[0];
        EXPECT_EQ (entry["method"].toString(), c.method);
        EXPECT_EQ (entry["endpoint"].toString(), c.endpoint);
        // The logged path starts with a slash and stops before "?"; the query is logged
        // separately.
        EXPECT_EQ (entry["path"].toString(), "/" + c.pathAndQuery.upToFirstOccurrenceOf ("?", false, false));
        EXPECT_EQ (entry["query"].toString(), c.query);
        EXPECT_EQ (entry["body"].toString(), c.body);
        // bodyLength counts bytes, not characters, so the multi-byte body shows that no
        // re-encoding took place on the way.
        EXPECT_EQ ((int) entry["bodyLength"], (int) c.body.getNumBytesAsUTF8());

        // Expected header set: ours, Host, and Content-Length when a body is sent.
        std::map<juce::String, juce::String> expected;
        juce::StringArray lines;
        // addTokens treats each character of "\r\n" as a separator. That leaves empty tokens
        // between CR and LF, which the next line removes before each line is split at its first
        // colon.
        lines.addTokens (c.headers, "\r\n", {});
        lines.removeEmptyStrings();
        for (auto& line : lines)
            expected[line.upToFirstOccurrenceOf (":", false, false).toLowerCase()] = line.fromFirstOccurrenceOf (":", false, false).trim();
        // Host must name the device together with port 9000, the port the expected value assumes
        // deviceUrl points at.
        expected["host"] = requestDevice + ":9000";
        // Every PUT, even one with an empty body, must announce Content-Length. GET requests must
        // not send one.
        if (c.method == "PUT")
            expected["content-length"] = juce::String (c.body.getNumBytesAsUTF8());

        std::map<juce::String, juce::String> seen;
        // Names are lower-cased on both sides because header names are case-insensitive. Comparing
        // the whole maps also catches any extra header the client adds, not only missing or
        // altered ones.
        if (auto* headers = entry["headers"].getDynamicObject())
            for (auto& h : headers->getProperties())
                seen[h.name.toString().toLowerCase()] = h.value.toString();

        EXPECT_EQ (seen, expected);
    }

    // The level from the JSON PUT must still be in the device state. This holds only if the empty
    // PUT that followed, answered with 400, changed nothing.
    EXPECT_EQ ((double) sim.state (requestDevice, "audio/volume")["level"], -12.5);
}

// Every way a device can answer, or not, maps to one status and one failure, on time.
TEST (HttpClient, OutcomesOfDeviceReplies)
{
    Simulator sim ({ outcomeDevice });
    ASSERT_TRUE (sim.ready()) << sim.startError();

    // Measures the normal device/info reply first, so later cases can compare their byte counts
    // against its real size. A reply of more than 100 bytes shows a real reply was read.
    const auto infoBytes = (int) HttpClient::get().perform ({ "GET", Simulator::deviceUrl (outcomeDevice, "device/info"), getHeaders() }).body.getSize();
    ASSERT_GT (infoBytes, 100);

    constexpr int deadline = 800;
    constexpr int margin = 600; // generous: the suite also runs under ThreadSanitizer

    // Fields after headers have defaults, so an initialiser may stop after failure. minMs and
    // maxMs bound the elapsed time, and body, when given, is compared over bytesReceived bytes.
    struct Case
    {
        const char* label;
        juce::String action;            // fault, empty for none
        juce::NamedValueSet fault;
        juce::String path;
        juce::String headers;
        int timeoutMs = 2000;
        juce::int64 maxReplyBytes = 4 * 1024 * 1024;
        bool discardBody = false;

        int status;
        Failure failure;
        int minMs = 0, maxMs = 1500;
        juce::int64 bytesReceived = -1; // -1: not checked
        const char* body = nullptr;     // exact body, when given
    };

    const auto auth = getHeaders();
    // 4 << 20 is 4 MiB, 64 << 10 is 64 KiB and 8 << 20 is 8 MiB. The hang and trickle cases get
    // the 800 ms deadline, and their minimum of 750 ms shows that the deadline ended them rather
    // than an earlier failure. The oversize case sends 8 MiB against a 64 KiB cap. discardBody
    // sends the same 8 MiB under the same cap and must succeed.
    const Case cases[] = {
        { "200",          {}, {}, "device/info", auth, 2000, 4 << 20, false, 200, Failure::none, 0, 1500, infoBytes },
        { "400",          "status", { { "status", 400 } }, "device/info", auth, 2000, 4 << 20, false, 400, Failure::none },
        { "401",          {}, {}, "device/info", Simulator::authorizationLine ("admin", "wrong") + "\r\nConnection: close",
                          2000, 4 << 20, false, 401, Failure::none },
        { "404",          {}, {}, "no/such/endpoint", auth, 2000, 4 << 20, false, 404, Failure::none },
        { "500",          "status", { { "status", 500 } }, "device/info", auth, 2000, 4 << 20, false, 500, Failure::none },
        { "503",          "status", { { "status", 503 } }, "device/info", auth, 2000, 4 << 20, false, 503, Failure::none },
        { "refused",      "refuse", {}, "device/info", auth, 2000, 4 << 20, false, 0, Failure::refused, 0, 1000, 0 },
        { "delay",        "delay", { { "ms", 300 } }, "device/info", auth, 2000, 4 << 20, false, 200, Failure::none, 300, 1500, infoBytes },
        { "hang",         "hang", {}, "device/info", auth, deadline, 4 << 20, false, 0, Failure::timeout, deadline - 50, deadline + margin, 0 },
        // One byte every 20 ms would take seconds: the overall deadline cuts it, status seen.
        { "trickle",      "trickle", { { "ms", 20 } }, "device/info", auth, deadline, 4 << 20, false, 200, Failure::timeout, deadline - 50, deadline + margin },
        { "cut",          "cut", { { "bytes", 100 } }, "device/info", auth, 2000, 4 << 20, false, 200, Failure::truncated, 0, 1500, infoBytes },
        { "garbage",      "garbage", {}, "device/info", auth, 2000, 4 << 20, false, 200, Failure::none, 0, 1500, 16, "\0\xff<html>not json" },
        { "oversize",     "oversize", { { "bytes", 8 << 20 } }, "device/info", auth, 5000, 64 << 10, false, 200, Failure::replyTooLarge },
        // A long reply under the cap arrives in many pieces and is kept whole.
        { "long",         "oversize", { { "bytes", 3 << 20 } }, "device/info", auth, 10000, 4 << 20, false, 200, Failure::none, 0, 10000, 3 << 20 },
        // A discarded body is counted, not kept, and not capped.
        { "discardBody",  "oversize", { { "bytes", 8 << 20 } }, "device/info", auth, 10000, 64 << 10, true, 200, Failure::none, 0, 10000, 8 << 20 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Faults from the previous case are cleared first, so a case without an action sees the
        // device's normal behaviour.
        sim.clearFaults();
        if (c.action.isNotEmpty())
        {
            // An object in reply means the simulator accepted the fault. ASSERT stops the test
            // rather than checking an outcome the fault never caused.
            ASSERT_TRUE (sim.setFault (outcomeDevice, c.action, c.fault).isObject());
        }

        HttpClient::Request request;
        request.url = Simulator::deviceUrl (outcomeDevice, c.path);
        request.headers = c.headers;
        request.timeoutMs = c.timeoutMs;
        request.maxReplyBytes = c.maxReplyBytes;
        request.discardBody = c.discardBody;

        const auto [response, elapsedMs] = timedPerform (request);

        EXPECT_EQ (name (response.failure), name (c.failure)) << response.error;
        EXPECT_EQ (response.status, c.status);
        // The lower bound matters for delay, hang and trickle, where an early end would mean the
        // client gave up too soon. For delay, at least 300 ms shows the client waited out the
        // delay.
        EXPECT_GE (elapsedMs, c.minMs);
        EXPECT_LE (elapsedMs, c.maxMs);

        if (c.bytesReceived >= 0)
        {
            EXPECT_EQ (response.bytesReceived, c.bytesReceived);
        }

        if (c.body != nullptr)
        {
            // The expected body is built with an explicit length from bytesReceived, because the
            // literal starts with a NUL byte that would end a strlen-based copy.
            EXPECT_EQ (response.body, juce::MemoryBlock (c.body, (size_t) c.bytesReceived));
        }

        // Nothing kept of a discarded or too large reply, and never more than the cap read.
        if (c.discardBody || c.failure == Failure::replyTooLarge)
        {
            EXPECT_EQ (response.body.getSize(), 0u);
            // A reply that is too large keeps no body but may have read up to the cap. A discarded
            // body is read past the cap, so the cap check applies only to the too-large case.
            if (! c.discardBody)
            {
                EXPECT_LE (response.bytesReceived, c.maxReplyBytes);
            }
        }
        else
        {
            // In every other case each received byte must be kept, so the body size equals the
            // byte count.
            EXPECT_EQ ((juce::int64) response.body.getSize(), response.bytesReceived);
        }

        if (std::string (c.label) == "long")
        {
            const auto text = response.bodyAsText();
            EXPECT_TRUE (text.startsWith ("{\"pad\":\"xxx") && text.endsWith ("xxx\"}")) << text.substring (0, 40);
            // A character count of 3 << 20 equal to the requested size shows the many pieces were
            // joined whole.
            EXPECT_EQ (text.length(), 3 << 20);
        }

        // Part of a trickled body arrived, not all of it.
        if (std::string (c.label) == "trickle")
        {
            // Some bytes but fewer than a full reply show that the deadline cut the transfer
            // midway.
            EXPECT_GT (response.bytesReceived, 0);
            EXPECT_LT (response.bytesReceived, infoBytes);
        }

        // Error statuses still deliver their (small) body.
        if (c.failure == Failure::none && c.status != 200)
        {
            EXPECT_FALSE (response.bodyAsText().isEmpty());
        }
    }
}

// Requests from many threads at once neither block each other nor share state.
TEST (HttpClient, ConcurrentRequestsFromManyThreads)
{
    Simulator sim ({ concurrentDevices[0], concurrentDevices[1] });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // The hang applies only to the path devel/trace, so the audio/volume requests to the same
    // device still get answers.
    ASSERT_TRUE (sim.setFault (concurrentDevices[1], "hang", { { "path", "devel/trace" } }).isObject());

    // 8 threads of 12 requests each make 96 requests. The counters are atomic because every worker
    // increments them.
    constexpr int threads = 8, perThread = 12;
    std::atomic<int> completed { 0 }, wrong { 0 };
    std::vector<std::thread> workers;

    // One request that hangs until its deadline runs alongside all the others.
    std::thread hanging ([&]
    {
        // The 3000 ms deadline is the ceiling for the elapsed check below: workers queued behind
        // this request would take at least that long.
        HttpClient::Request request { "GET", Simulator::deviceUrl (concurrentDevices[1], "devel/trace"), getHeaders() };
        request.timeoutMs = 3000;
        const auto r = HttpClient::get().perform (request);
        if (r.failure != Failure::timeout)
            ++wrong;
    });

    // Timing starts after the hanging request has been launched. It stops once the workers are
    // joined, before the hanging thread is joined.
    const auto start = std::chrono::steady_clock::now();

    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back ([&, t]
        {
            for (int i = 0; i < perThread; ++i)
            {
                // Alternating on the parity of t + i gives both devices requests from every thread
                // at the same time.
                const auto& ip = (t + i) % 2 == 0 ? concurrentDevices[0] : concurrentDevices[1];
                HttpClient::Request request;
                request.url = Simulator::deviceUrl (ip, "api/v1/audio/volume");
                request.headers = getHeaders();

                // Every third request (i = 0, 3, 6, 9) is a PUT with a level unique to its thread
                // and index. For example, t = 2 and i = 3 sends -203. PUTs and GETs alike must
                // come back with a level that parses as a double.
                if (i % 3 == 0)
                {
                    request.method = "PUT";
                    request.headers << "\r\nContent-Type: application/json";
                    request.body = utf8 ("{\"level\": " + juce::String (-(t * 100 + i)) + "}");
                }

                const auto r = HttpClient::get().perform (request);
                const auto reply = juce::JSON::parse (r.bodyAsText());

                if (r.complete() && r.status == 200 && reply["level"].isDouble())
                    ++completed;
                else
                    ++wrong;
            }
        });
    }

    for (auto& w : workers)
        w.join();

    const auto elapsed = std::chrono::steady_clock::now() - start;
    hanging.join();

    EXPECT_EQ (completed.load(), threads * perThread);
    EXPECT_EQ (wrong.load(), 0);
    // The others finished well before the hanging request's deadline.
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count(), 3000);
    // The per-endpoint logs of both devices must add up to exactly 96 entries, so no request was
    // lost or repeated. The endpoint filter leaves out the hanging devel/trace request.
    EXPECT_EQ (sim.requestLog (concurrentDevices[0], "audio/volume").size() + sim.requestLog (concurrentDevices[1], "audio/volume").size(),
               threads * perThread);
}

// A listener that never accepts, with its queue full, drops new connection attempts: the
// connect phase runs out, on the shorter of the two time-outs.
TEST (HttpClient, ConnectTimeoutWhenNoConnectionIsAccepted)
{
    std::vector<int> sockets;
    // Closer closes every socket when the test leaves this scope, including when a failing ASSERT
    // returns early.
    struct Closer { std::vector<int>& fds; ~Closer() { for (auto fd : fds) ::close (fd); } } closer { sockets };

    sockaddr_in address {};
    address.sin_family = AF_INET;
    ASSERT_EQ (::inet_pton (AF_INET, fullHost.toRawUTF8(), &address.sin_addr), 1);

    const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
    sockets.push_back (listener);
    // Port 0 lets the kernel choose; getsockname below reads the chosen port back into address.
    ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (listener, 0), 0);
    socklen_t length = sizeof (address);
    ASSERT_EQ (::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length), 0);

    // Three non-blocking connects that are never accepted fill the zero-length backlog, so the
    // client's own connect is dropped.
    for (int i = 0; i < 3; ++i)
    {
        const int filler = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockets.push_back (filler);
        ::connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    const auto url = "http://" + fullHost + ":" + juce::String (ntohs (address.sin_port)) + "/device/info";
    // The first case makes the connect limit the short one, the second makes the overall limit the
    // short one. Both must end with connectTimeout after about 300 ms, so whichever limit is
    // shorter governs the connect phase.
    const std::pair<int, int> cases[] = { { 2000, 300 }, { 300, 2000 } }; // overall, connect

    for (const auto& [overall, connect] : cases)
    {
        SCOPED_TRACE ("timeout " + std::to_string (overall) + " ms, connect " + std::to_string (connect) + " ms");
        HttpClient::Request request { "GET", url, getHeaders() };
        request.timeoutMs = overall;
        request.connectTimeoutMs = connect;

        const auto [response, elapsedMs] = timedPerform (request);
        EXPECT_EQ (name (response.failure), name (Failure::connectTimeout)) << response.error;
        EXPECT_EQ (response.status, 0);
        EXPECT_GE (elapsedMs, 300 - 50);
        EXPECT_LE (elapsedMs, 300 + 600);
    }
}

// HTTPS with a private CA: trusted only when the client is given that CA; redirects are
// followed only as far as allowed.
TEST (HttpClient, HttpsTrustAndRedirects)
{
    const auto dir = testsupport::testHome().getChildFile ("tls");
    ASSERT_TRUE (dir.createDirectory());
    auto path = [&] (const char* file) { return dir.getChildFile (file).getFullPathName(); };

    // The extension gives the server certificate an IP subjectAltName equal to tlsHost, so
    // verification can succeed for a URL that uses that IP. It also marks the certificate as not
    // being a CA.
    dir.getChildFile ("server.ext").replaceWithText ("subjectAltName=IP:" + tlsHost + "\nbasicConstraints=CA:FALSE\n");
    // A self-signed P-256 CA valid for two days, with an unencrypted key (-nodes) so no passphrase
    // is needed.
    run ({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", path ("ca.key"), "-out", path ("ca.pem"), "-days", "2", "-subj", "/CN=Corvali Test CA" });
    run ({ "openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", path ("server.key"), "-out", path ("server.csr"), "-subj", "/CN=" + tlsHost });
    // Signs the server request with the CA and applies the extension file. -CAcreateserial creates
    // the serial file the CA needs on first use.
    run ({ "openssl", "x509", "-req", "-in", path ("server.csr"), "-CA", path ("ca.pem"), "-CAkey", path ("ca.key"),
           "-CAcreateserial", "-out", path ("server.pem"), "-days", "2", "-extfile", path ("server.ext") });

    // The helper serves HTTPS on tlsHost at a port the system chooses (":0"). Its ready line
    // carries the base URL after "READY ".
    testsupport::ToolProcess server ("tools/tlsserver.py", { "--bind", tlsHost + ":0", "--cert", path ("server.pem"),
                                                             "--key", path ("server.key"), "--lifetime", "300" });
    ASSERT_TRUE (server.ready()) << server.startError();
    const auto base = server.readyText().fromFirstOccurrenceOf ("READY ", false, false); // https://host:port

    struct Case
    {
        const char* label;
        bool withCa;
        juce::String path;
        int maxRedirects;
        Failure failure;
        int status;
    };

    // Without the CA the handshake fails as Failure::tls with no status. From these cases, /hop/2
    // reaches the final page within two redirects while /hop/3 needs more. With no redirects
    // allowed the 302 itself is the result; past the limit the client reports Failure::other while
    // keeping the 302.
    const Case cases[] = {
        { "trusted CA",                 true,  "/",      0, Failure::none,  200 },
        { "system CAs only",            false, "/",      0, Failure::tls,   0 },
        { "redirect not followed",      true,  "/hop/2", 0, Failure::none,  302 },
        { "redirects within the limit", true,  "/hop/2", 2, Failure::none,  200 },
        { "too many redirects",         true,  "/hop/3", 2, Failure::other, 302 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        HttpClient::Request request;
        request.url = base + c.path;
        request.maxRedirects = c.maxRedirects;
        // caFile is set only for the trusted cases. Otherwise the client relies on the system CAs,
        // which do not include this freshly made CA.
        if (c.withCa)
            request.caFile = dir.getChildFile ("ca.pem");

        const auto response = HttpClient::get().perform (request);
        EXPECT_EQ (name (response.failure), name (c.failure)) << response.error;
        EXPECT_EQ (response.status, c.status);

        if (c.status == 200)
        {
            EXPECT_EQ (response.bodyAsText(), "hello over tls\n");
        }
    }
}

// A cloud request's time-out limits connecting and every pause, not the transfer: a slow but
// steady upload or download runs well past it, a peer that stops sending fails once it has been
// silent that long, and only the bound in all cuts a transfer that keeps moving. Devices keep
// their real deadline.
TEST (HttpClient, CloudTimeOutIsAStallLimit)
{
    testsupport::FakeCloud cloud (cloudHost);
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    const auto settings = cloud.settings();

    constexpr int partMs = 1000;                   // the time-out each request is given
    constexpr int uploadBytes = 1 << 20;           // at 256 KiB/s: about 4 s
    const juce::String bigAnswer = juce::String::repeatedString ("0123456789abcdef", 12 * 1024); // 192 KiB, at 64 KiB/s: 3 s
    using Limit = HttpClient::Request::Limit;

    // From the cases, readRate throttles what the fake cloud reads and pairs with the upload,
    // while writeRate throttles what it sends back. A maxTotalMs of 0 leaves the request's own
    // bound in place.
    struct Case
    {
        const char* label;
        juce::var script;         // for the route "qserverstatus.php"; void: none
        int readRate, writeRate;  // bytes per second, 0: unlimited
        bool upload;
        Limit limit;
        int maxTotalMs;
        Failure failure;
        int minMs, maxMs;
    };

    using testsupport::object;
    // The throttled upload must take at least 3 s against a 1 s limit, which shows that steady
    // progress is not cut. The silent cases must end about partMs after the silence begins. "bound
    // in all" cuts the 3 s download at about 1.5 s through maxTotalMs. "device deadline" switches
    // to Limit::total, which cuts the same download at partMs.
    const Case cases[] = {
        { "throttled upload",           {}, 256 << 10, 0, true, Limit::stall, 0, Failure::none, 3 * partMs, 20000 },
        { "slow, steady download",      object ({ { "answer", bigAnswer } }), 0, 64 << 10, false, Limit::stall, 0, Failure::none, 2 * partMs, 20000 },
        { "silent before answering",    object ({ { "action", "delay" }, { "ms", 6000 } }), 0, 0, false, Limit::stall, 0, Failure::timeout, partMs - 50, partMs + 2500 },
        { "silent halfway",             object ({ { "action", "stall" }, { "answer", bigAnswer }, { "ms", 6000 } }), 0, 0, false, Limit::stall, 0, Failure::timeout, partMs - 50, partMs + 2500 },
        { "upload silently swallowed",  object ({ { "action", "delay" }, { "ms", 6000 } }), 0, 0, true, Limit::stall, 0, Failure::timeout, partMs - 50, partMs + 2500 },
        { "bound in all",               object ({ { "answer", bigAnswer } }), 0, 64 << 10, false, Limit::stall, 1500, Failure::timeout, 1500 - 50, 1500 + 1500 },
        { "device deadline",            object ({ { "answer", bigAnswer } }), 0, 64 << 10, false, Limit::total, 0, Failure::timeout, partMs - 50, partMs + 1500 },
    };

    juce::MemoryBlock uploadBody;
    // Passing true zero-fills the 1 MiB upload body.
    uploadBody.setSize (uploadBytes, true);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        cloud.control ("POST", "/calibration/script/clear");
        // The throttle is set for every case, so rates left from an earlier case never carry over;
        // a rate of 0 means unlimited.
        cloud.control ("POST", "/throttle", testsupport::object ({ { "readBytesPerSecond", c.readRate }, { "writeBytesPerSecond", c.writeRate } }));

        const auto route = c.upload ? juce::String ("uploaduserdata.php") : juce::String ("qserverstatus.php");
        if (! c.script.isVoid())
        {
            // The route is added to the case's script object before it is posted, so the script
            // applies only to the route this case calls.
            c.script.getDynamicObject()->setProperty ("route", route);
            cloud.control ("POST", "/calibration/script", c.script);
        }

        // partMs is passed as the request's time-out. The check on the next line confirms that
        // cloud requests default to the stall limit before a case overrides it.
        auto request = settings.get (settings.url (juce::String (CalibrationApi::servicePath) + route), partMs, 1 << 20);
        EXPECT_EQ (request.limit, Limit::stall); // what every cloud request gets
        request.limit = c.limit;
        if (c.maxTotalMs > 0)
            request.maxTotalMs = c.maxTotalMs;

        if (c.upload)
        {
            request.method = "POST";
            request.headers = "Content-Type: application/octet-stream";
            request.body = uploadBody;
        }

        const auto [response, elapsedMs] = timedPerform (request);
        EXPECT_EQ (name (response.failure), name (c.failure)) << response.error;
        EXPECT_GE (elapsedMs, c.minMs);
        EXPECT_LE (elapsedMs, c.maxMs);

        if (c.failure == Failure::none)
        {
            EXPECT_EQ (response.status, 200);
            // On success the upload route answers "success", and a download must arrive as the
            // whole 192 KiB answer.
            EXPECT_EQ (response.bodyAsText(), c.upload ? juce::String ("success") : bigAnswer);
        }
    }

}

// A request ends within about a second when the worker that makes it is asked to stop (its
// juce::Thread, or its ThreadPoolJob), whatever its own time limit, and a stopped worker sends
// nothing more; a request that must see its end, or one on a thread JUCE does not know, goes on.
TEST (HttpClient, AStoppedWorkerEndsItsRequest)
{
    Simulator sim ({ stopDevice });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // Only device/info hangs, so the request either ends through the stop or runs to its own 4000
    // ms time-out.
    ASSERT_TRUE (sim.setFault (stopDevice, "hang", { { "path", "device/info" } }).isObject());
    // The full listener provides a target that never finishes connecting, so a stop must also work
    // during the connect phase.
    FullListener full (stopFullHost);
    ASSERT_GT (full.port, 0);

    enum class Worker { thread, poolJob, stdThread };
    enum class Target { hangingDevice, noConnection };

    struct Case
    {
        const char* label;
        Worker worker;
        Target target;
        bool stopsWithWorker;
        bool ownHook;           // the request's isCancelled follows the stop instead
        int stopAfterMs;        // -1: stopped before the request
        Failure failure;
        int maxMsAfterStop;
    };

    // The std::thread case without a hook has no worker JUCE can signal, so it runs to its 4000 ms
    // time-out, about 3700 ms after the stop at 300 ms and within the 6000 ms bound. A request
    // with stopsWithWorker false also ignores the stop. The already-stopped pool job must end
    // within 200 ms of its stop.
    const Case cases[] = {
        { "thread, hanging device",          Worker::thread,    Target::hangingDevice, true,  false, 300, Failure::cancelled, 1500 },
        { "thread, still connecting",        Worker::thread,    Target::noConnection,  true,  false, 300, Failure::cancelled, 1500 },
        { "pool job, hanging device",        Worker::poolJob,   Target::hangingDevice, true,  false, 300, Failure::cancelled, 1500 },
        { "pool job, already stopped",       Worker::poolJob,   Target::hangingDevice, true,  false, -1,  Failure::cancelled, 200 },
        { "std::thread with its own hook",   Worker::stdThread, Target::hangingDevice, true,  true,  300, Failure::cancelled, 1500 },
        { "std::thread: no worker to stop",  Worker::stdThread, Target::hangingDevice, true,  false, 300, Failure::timeout,   6000 },
        { "must see its end",                Worker::thread,    Target::hangingDevice, false, false, 300, Failure::timeout,   6000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        sim.clearLog();

        HttpClient::Request request;
        request.url = c.target == Target::hangingDevice ? Simulator::deviceUrl (stopDevice, "device/info")
                                                        : "http://" + stopFullHost + ":" + juce::String (full.port) + "/device/info";
        request.headers = getHeaders();
        // Both limits are 4000 ms, so an end caused by the stop, a few hundred milliseconds in, is
        // clearly told apart from a time-out.
        request.timeoutMs = request.connectTimeoutMs = 4000;
        request.stopsWithWorker = c.stopsWithWorker;

        // stop is atomic because the test thread writes it while the worker's isCancelled hook
        // reads it.
        std::atomic<bool> stop { false };
        if (c.ownHook)
            request.isCancelled = [&stop] { return stop.load(); };

        HttpClient::Response response;
        std::atomic<int> endedAtMs { -1 };
        const auto start = std::chrono::steady_clock::now();
        // work writes response and endedAtMs on the worker. response is read only after the worker
        // has been waited for or joined below.
        auto work = [&]
        {
            response = HttpClient::get().perform (request);
            endedAtMs = millisecondsSince (start);
        };

        std::unique_ptr<juce::Thread> thread;
        std::unique_ptr<juce::ThreadPool> pool;
        std::thread other;
        juce::WaitableEvent go;

        if (c.worker == Worker::thread)
        {
            // A juce::Thread subclass, so that signalThreadShouldExit reaches the thread making
            // the request.
            struct Runner : juce::Thread
            {
                explicit Runner (std::function<void()> b) : juce::Thread ("request"), body (std::move (b)) {}
                void run() override { body(); }
                std::function<void()> body;
            };
            thread = std::make_unique<Runner> (work);
            thread->startThread();
        }
        else if (c.worker == Worker::poolJob)
        {
            pool = std::make_unique<juce::ThreadPool> (1);
            pool->addJob ([&]
            {
                // In the already-stopped case the job holds here until askToStop has asked it to
                // stop and go is signalled. perform therefore starts on a job that is already
                // stopping.
                if (c.stopAfterMs < 0)
                    go.wait (5000); // until the job has been asked to stop
                work();
            });
        }
        else
        {
            other = std::thread (work);
        }

        int stoppedAtMs = 0;
        // Records the stop time, sets the hook's flag, then signals whichever JUCE worker exists.
        // removeAllJobs interrupts the running job here; the real wait for it comes later, with a
        // 20 s limit.
        auto askToStop = [&]
        {
            stoppedAtMs = millisecondsSince (start);
            stop = true;
            if (thread != nullptr)
                thread->signalThreadShouldExit();
            if (pool != nullptr)
                pool->removeAllJobs (true, 0);
        };

        // For the already-stopped case the stop comes 200 ms in, and only then is the job released
        // into its request.
        if (c.stopAfterMs < 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            askToStop();
            go.signal();
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (c.stopAfterMs));
            askToStop();
        }

        // Waits that never run out: no thread is ever cancelled here.
        if (thread != nullptr)
        {
            EXPECT_TRUE (thread->waitForThreadToExit (20000));
        }
        if (pool != nullptr)
        {
            EXPECT_TRUE (pool->removeAllJobs (true, 20000));
        }
        if (other.joinable())
            other.join();

        EXPECT_EQ (name (response.failure), name (c.failure)) << response.error;
        // The request must end after the stop and within maxMsAfterStop of it.
        EXPECT_GE (endedAtMs.load(), stoppedAtMs);
        EXPECT_LE (endedAtMs.load() - stoppedAtMs, c.maxMsAfterStop);

        // A worker stopped before its request sends nothing.
        if (c.stopAfterMs < 0)
        {
            // An empty log on the hanging device shows that a worker stopped before its request
            // opened no connection to the device.
            EXPECT_EQ (sim.requestLog (stopDevice).size(), 0);
        }
    }
}

TEST (HttpClient, RedactHeadersHidesOnlyAuthorizationValues)
{
    // Names match case-insensitively and with spaces before the colon, and a missing space after
    // the colon becomes ": <redacted>". Only a name at the start of a line counts. Every repeated
    // Authorization line is hidden, and empty input stays empty.
    const std::pair<juce::String, juce::String> cases[] = {
        { "Authorization: Basic YWRtaW46cXVpbHQ=\r\nConnection: close",
          "Authorization: <redacted>\r\nConnection: close" },
        { "Connection: close\r\nauthorization:Basic abc\r\nContent-Type: application/json",
          "Connection: close\r\nauthorization: <redacted>\r\nContent-Type: application/json" },
        { "AUTHORIZATION : Bearer x.y.z", "AUTHORIZATION : <redacted>" },
        { "X-Authorization-Hint: keep\r\nConnection: Authorization: not a header name",
          "X-Authorization-Hint: keep\r\nConnection: Authorization: not a header name" },
        { "Authorization: a\r\nAuthorization: b", "Authorization: <redacted>\r\nAuthorization: <redacted>" },
        { "", "" },
    };

    for (const auto& [input, expected] : cases)
    {
        const auto redacted = HttpClient::redactHeaders (input);
        EXPECT_EQ (redacted, expected);
        // Beyond matching the expected text, neither the scheme nor the credential of the first
        // case may survive anywhere in the output.
        EXPECT_FALSE (redacted.contains ("YWRtaW46cXVpbHQ=") || redacted.contains ("Basic"));
    }
}

TEST (HttpClient, InstalledClientReplacesTheRealOneUntilRemoved)
{
    // A client that answers 200 without any network traffic and counts its calls, so the test can
    // tell whether it or the real client handled a request.
    struct Fake : HttpClient
    {
        std::atomic<int> calls { 0 };
        Response perform (const Request&) override
        {
            ++calls;
            Response r;
            r.status = 200;
            r.failure = Failure::none;
            return r;
        }
    };

    auto fake = std::make_shared<Fake>();
    HttpClient::install (fake);
    auto& installed = HttpClient::get();
    EXPECT_EQ (&installed, fake.get());

    // Only the fake can answer: nothing listens on this address.
    const HttpClient::Request request { "GET", Simulator::deviceUrl (silentHost, "device/info") };
    // The request succeeds only because the fake answers: nothing listens on silentHost.
    EXPECT_TRUE (installed.perform (request).complete());
    EXPECT_EQ (fake->calls.load(), 1);

    // install(nullptr) removes the fake, after which get() returns a different client that reaches
    // the network.
    HttpClient::install (nullptr);
    EXPECT_NE (&HttpClient::get(), fake.get());
    // The real client finds no listener on silentHost, so the request is refused.
    EXPECT_EQ (HttpClient::get().perform (request).failure, Failure::refused);
    // The reference stays usable because the test's shared_ptr still owns the fake.
    EXPECT_EQ (installed.perform (request).status, 200); // a reference handed out earlier stays valid
}
