#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// The one HTTP client of the system: every request to a device or to the cloud service goes
// through it. It runs on libcurl's easy interface with a real overall deadline, a connect
// time-out, a cap on the reply size, exactly the header lines it is given, and TLS
// verification always on. Tests replace the default client with their own to observe or
// fake traffic.
class HttpClient
{
public:
    struct Request
    {
        juce::String method { "GET" };     // "GET", "PUT", "POST"
        juce::String url;                  // full URL with any query
        juce::String headers;              // header lines separated by "\r\n", no trailing break
        juce::MemoryBlock body;            // sent for PUT/POST
        int timeoutMs = 2000;              // overall deadline: connect, send and receive
        int connectTimeoutMs = 2000;       // connect phase alone (never longer than timeoutMs)
        int maxRedirects = 0;              // redirects followed; those of an HTTPS request stay on HTTPS
        juce::int64 maxReplyBytes = 4 * 1024 * 1024; // a longer kept reply fails with replyTooLarge
        bool discardBody = false;          // read the reply in chunks, count and drop it (throughput
                                           // tests); not capped by maxReplyBytes, only by the deadline
        juce::File caFile;                 // CA bundle trusted for HTTPS in place of the default bundle file (tests' private CA)

        // When set, the body is handed over piece by piece as it arrives instead of being kept
        // (still capped by maxReplyBytes); returning false ends the transfer as cancelled.
        std::function<bool (const void* data, size_t size)> onBody;
        // Asked while the transfer runs (at least about once a second, also while waiting);
        // true ends it as cancelled.
        std::function<bool()> isCancelled;
    };

    enum class Failure
    {
        none,           // the whole reply arrived
        refused,        // connection refused or no route
        connectTimeout, // no connection within the connect time-out
        timeout,        // the overall deadline passed before the reply was complete
        replyTooLarge,  // the reply passed maxReplyBytes
        truncated,      // the peer closed before the announced length arrived
        tls,            // certificate or handshake failure
        cancelled,      // onBody or isCancelled ended it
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

    // Blocks the calling thread until the reply is complete or the deadline passes.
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
