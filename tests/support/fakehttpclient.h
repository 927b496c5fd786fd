#pragma once

// An HTTP client in place of the real one (HttpClient::install), for tests that need a device's
// or the cloud's replies but not what goes on the wire: it answers from a table by method and
// path, records what it was asked, and opens no socket. What a request looks like on the wire
// (request lines, headers, bodies, timing, sockets) is for the simulator and the fake cloud.

#include "core/httpclient.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace testsupport
{
    class FakeHttpClient : public HttpClient
    {
    public:
        // A whole reply with this status and body, or a failure without one.
        struct Reply
        {
            int status = 200;
            juce::String body;
            Failure failure = Failure::none;
        };

        static Reply json (const juce::var& document, int status = 200);
        static Reply status (int code, const juce::String& body = {});
        static Reply failed (Failure failure);

        // The reply to every request of this method and path (the URL's path without its query;
        // a leading "/" may be left out: "device/info"), in place of an earlier one. Anything
        // not in the table is refused, as by an address where nothing listens.
        void answer (const juce::String& method, const juce::String& path, Reply reply);
        // A reply made when the request comes (on the requesting thread): for one that depends
        // on the request, or that waits for the test.
        void answer (const juce::String& method, const juce::String& path, std::function<Reply (const Request&)> make);

        struct Seen
        {
            juce::String method, path;
            juce::MemoryBlock body;
        };

        // The requests made so far, oldest first, and how many there were of a method and path.
        std::vector<Seen> requests() const;
        int count (const juce::String& method, const juce::String& path) const;
        // Forgets the requests made so far: a client that lives for a whole fuzzing run would
        // otherwise keep every one.
        void forgetRequests();

        Response perform (const Request& request) override;

    private:
        using Key = std::pair<juce::String, juce::String>;
        static Key keyOf (const juce::String& method, const juce::String& pathOrUrl, bool isUrl);

        mutable std::mutex lock;
        std::map<Key, std::function<Reply (const Request&)>> table;
        std::vector<Seen> seen;
    };

    // The client every request goes through while this object lives; the real one afterwards.
    class InstalledClient
    {
    public:
        explicit InstalledClient (std::shared_ptr<HttpClient> client) { HttpClient::install (std::move (client)); }
        ~InstalledClient() { HttpClient::install (nullptr); }

        InstalledClient (const InstalledClient&) = delete;
        InstalledClient& operator= (const InstalledClient&) = delete;
    };
}
