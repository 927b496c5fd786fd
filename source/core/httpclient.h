#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// The one HTTP client of the system: every request to a device or to the cloud service goes
// through it. It runs on libcurl's easy interface with a connect time-out, a time limit of the
// request's choice (a real overall deadline for devices, a stall limit for the cloud), a cap on
// the reply size, exactly the header lines it is given, and TLS verification always on. Tests
// replace the default client with their own to observe or fake traffic.
//
// Stopping: a request ends as cancelled when its isCancelled says so, or when the worker that
// makes it is asked to stop (WorkerStop::requested: the calling thread's juce::ThreadPoolJob or
// juce::Thread). Both are asked before anything is sent and then at least about once a second,
// so a stopped worker's request ends within about a second and its later ones at once; no
// stop with a time-out ever has to cancel the thread. Workers on threads JUCE does not know
// pass isCancelled.
class HttpClient
{
public:
    struct Request
    {
        juce::String method { "GET" };     // "GET", "PUT", "POST"
        juce::String url;                  // full URL with any query
        juce::String headers;              // header lines separated by "\r\n", no trailing break
        juce::MemoryBlock body;            // sent for PUT/POST
        // What timeoutMs limits.
        enum class Limit
        {
            total, // the whole request, connect, send and receive: a device that trickles must
                   // not hold a worker for ever
            stall  // connecting, and every stretch in which no byte moves (received, or sent and
                   // acknowledged by the peer): a long transfer that keeps moving is not cut
                   // (cloud requests); maxTotalMs bounds it
        };

        Limit limit = Limit::total;
        int timeoutMs = 2000;              // see limit
        int connectTimeoutMs = 2000;       // connect phase alone (never longer than timeoutMs)
        int maxTotalMs = 0;                // Limit::stall only: the whole request at most (0: no bound)
        int maxRedirects = 0;              // redirects followed; those of an HTTPS request stay on HTTPS
        juce::int64 maxReplyBytes = 4 * 1024 * 1024; // a longer kept reply fails with replyTooLarge
        bool discardBody = false;          // read the reply in chunks, count and drop it (throughput
                                           // tests); not capped by maxReplyBytes, only by the time limits
        juce::File caFile;                 // CA bundle trusted for HTTPS in place of the default bundle file (tests' private CA)

        // When set, the body is handed over piece by piece as it arrives instead of being kept
        // (still capped by maxReplyBytes); returning false ends the transfer as cancelled.
        std::function<bool (const void* data, size_t size)> onBody;
        // Asked before the request and while it runs (at least about once a second, also while
        // waiting); true ends it as cancelled.
        std::function<bool()> isCancelled;
        // False only for a request that must run to its own end even when its worker is asked
        // to stop (a firmware image half sent is worse than a wait); isCancelled still applies.
        bool stopsWithWorker = true;
    };

    enum class Failure
    {
        none,           // the whole reply arrived
        refused,        // connection refused or no route
        connectTimeout, // no connection within the connect time-out
        timeout,        // the deadline, or the stall limit, passed before the reply was complete
        replyTooLarge,  // the reply passed maxReplyBytes
        truncated,      // the peer closed before the announced length arrived
        tls,            // certificate or handshake failure
        cancelled,      // onBody, isCancelled or the worker's stop ended it
        other
    };

    struct Response
    {
        int status = 0;                    // HTTP status; 0 when no status line arrived
        Failure failure = Failure::other;
        juce::MemoryBlock body;            // empty when discardBody was set
        juce::int64 bytesReceived = 0;     // body bytes seen, kept or not
        juce::String error;                // curl's text, for logs

        bool complete() const { return failure == Failure::none; }
        juce::String bodyAsText() const;   // empty when the body is not valid UTF-8
    };

    virtual ~HttpClient() = default;

    // Blocks the calling thread until the reply is complete, a time limit passes or the request
    // is cancelled (see Stopping above).
    virtual Response perform (const Request& request);

    // The client every caller uses unless a test installed its own.
    static HttpClient& get();
    // Installs a client for tests; nullptr restores the real one. Replaced clients are kept
    // alive until the process ends, so a reference from get() stays valid; tests still
    // install before starting anything, so that every request sees the same client.
    static void install (std::shared_ptr<HttpClient> client);

    // A text safe to log: the value of every Authorization header line is replaced.
    static juce::String redactHeaders (const juce::String& headers);
};
