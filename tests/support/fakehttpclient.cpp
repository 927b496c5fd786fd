/*
 * Stands in for the HTTP client by answering each request from a table keyed by upper-cased method
 * and path with leading slashes removed, so "get" with "/device/info" and "GET" with "device/info"
 * share one entry. perform logs the request, takes the matching reply maker under the lock, runs
 * it outside the lock, and then treats the body as the real client would: counting it, dropping
 * it, capping its size or passing it to a callback. Requests with no entry fail as refused.
 */
#include "support/fakehttpclient.h"

namespace testsupport
{
    FakeHttpClient::Reply FakeHttpClient::json (const juce::var& document, int code)
    {
        return { code, juce::JSON::toString (document), Failure::none };
    }

    FakeHttpClient::Reply FakeHttpClient::status (int code, const juce::String& body)
    {
        return { code, body, Failure::none };
    }

    FakeHttpClient::Reply FakeHttpClient::failed (Failure failure)
    {
        return { 0, {}, failure };
    }

    FakeHttpClient::Key FakeHttpClient::keyOf (const juce::String& method, const juce::String& pathOrUrl, bool isUrl)
    {
        // A URL's sub-path is used, so a request for a URL whose path is "/device/info" keys as
        // ("GET", "device/info") whatever the host.
        const auto path = isUrl ? juce::URL (pathOrUrl).getSubPath() : pathOrUrl;
        return { method.toUpperCase(), path.trimCharactersAtStart ("/") };
    }

    void FakeHttpClient::answer (const juce::String& method, const juce::String& path, Reply reply)
    {
        // The reply is copied into the lambda, so every matching request gets the same status and
        // body.
        answer (method, path, [reply] (const Request&) { return reply; });
    }

    void FakeHttpClient::answer (const juce::String& method, const juce::String& path, std::function<Reply (const Request&)> make)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Assigning to the map replaces any earlier answer for the same key.
        table[keyOf (method, path, false)] = std::move (make);
    }

    std::vector<FakeHttpClient::Seen> FakeHttpClient::requests() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return seen;
    }

    int FakeHttpClient::count (const juce::String& method, const juce::String& path) const
    {
        // The same normalisation as perform, so the caller's spelling of method and path need not
        // match the one that was recorded.
        const auto key = keyOf (method, path, false);
        int n = 0;
        for (auto& s : requests())
            n += (s.method == key.first && s.path == key.second) ? 1 : 0;
        return n;
    }

    void FakeHttpClient::forgetRequests()
    {
        const std::lock_guard<std::mutex> guard (lock);
        seen.clear();
        // clear alone keeps the capacity, so shrink_to_fit is what gives the memory back over a
        // long run.
        seen.shrink_to_fit();
    }

    HttpClient::Response FakeHttpClient::perform (const Request& request)
    {
        const auto key = keyOf (request.method, request.url, true);
        std::function<Reply (const Request&)> make;

        {
            const std::lock_guard<std::mutex> guard (lock);
            // Recorded before the lookup, so requests that end up refused still appear in
            // requests() and count().
            seen.push_back ({ key.first, key.second, request.body });
            if (auto found = table.find (key); found != table.end())
                make = found->second;
        }

        // Made outside the lock: a reply that waits for the test holds no other request up.
        const auto reply = make != nullptr ? make (request) : failed (Failure::refused);

        Response response;
        response.status = reply.status;
        response.failure = reply.failure;

        if (reply.failure != Failure::none)
        {
            response.error = "fake client: failed";
            return response;
        }

        // The body as the real client hands it over: kept, counted and dropped, or given piece
        // by piece (here in one piece).
        const auto size = reply.body.getNumBytesAsUTF8();
        // Set before the discard and size checks, so a discarded or oversized body is still
        // counted as received.
        response.bytesReceived = (juce::int64) size;

        if (size == 0 || request.discardBody)
            return response;

        // The reply carries no body here, but bytesReceived still holds the full size.
        if ((juce::int64) size > request.maxReplyBytes)
        {
            response.failure = Failure::replyTooLarge;
            return response;
        }

        if (request.onBody != nullptr)
        {
            // One call with the whole body; a false return marks the response cancelled.
            if (! request.onBody (reply.body.toRawUTF8(), size))
                response.failure = Failure::cancelled;
            return response;
        }

        response.body.append (reply.body.toRawUTF8(), size);
        return response;
    }
}
