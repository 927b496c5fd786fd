#include "core/httpclient.h"

#include "core/jsonutil.h"
#include "core/workerstop.h"

#include <curl/curl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if __has_include (<linux/sockios.h>)
 #include <linux/sockios.h>
#endif

#include <mutex>
#include <optional>
#include <vector>

namespace
{
    // curl_global_init is not safe to race with itself on older libcurl; a function-local
    // static makes the first caller do it exactly once.
    void initialiseCurlOnce()
    {
        static const CURLcode result = curl_global_init (CURL_GLOBAL_DEFAULT);
        juce::ignoreUnused (result);
    }

    struct HandleDeleter { void operator() (CURL* h) const { curl_easy_cleanup (h); } };
    struct ListDeleter   { void operator() (curl_slist* l) const { curl_slist_free_all (l); } };

    // Bytes handed to the socket that the peer has not acknowledged yet (0 where unknown).
    curl_off_t unacknowledged (curl_socket_t socket)
    {
       #ifdef SIOCOUTQ
        int queued = 0;
        if (socket != CURL_SOCKET_BAD && ::ioctl (socket, SIOCOUTQ, &queued) == 0)
            return queued;
       #else
        juce::ignoreUnused (socket);
       #endif
        return 0;
    }

    struct Transfer
    {
        const HttpClient::Request& request;
        HttpClient::Response& response;
        bool tooLarge = false;
        bool cancelled = false;

        // Limit::stall: when a byte last moved; the clock starts once the connection stands,
        // as the connect time-out covers what comes before.
        int stallMs = 0;
        curl_socket_t socket = CURL_SOCKET_BAD; // the connection's, while it is open
        bool stalled = false;
        bool connected = false;
        double lastMoveMs = 0.0;
        std::optional<curl_off_t> lastBytes; // as last seen since the clock started

        size_t kept = 0; // bytes of response.body in use; the rest is room to grow

        // The body grows by half its size at a time rather than by each piece, so a long reply is
        // copied a few times instead of once for every piece that arrives.
        void keep (const char* data, size_t n)
        {
            auto& body = response.body;

            if (kept + n > body.getSize())
            {
                const auto roomy = juce::jmin (body.getSize() + body.getSize() / 2, (size_t) juce::jmax ((juce::int64) 0, request.maxReplyBytes));
                body.setSize (juce::jmax (kept + n, roomy), false);
            }

            body.copyFrom (data, (int) kept, n);
            kept += n;
        }

        bool stopRequested() const
        {
            return (request.isCancelled != nullptr && request.isCancelled())
                || (request.stopsWithWorker && WorkerStop::requested());
        }

        void startStallClock()
        {
            connected = true;
            lastMoveMs = juce::Time::getMillisecondCounterHiRes();
            lastBytes.reset();
        }
    };

    size_t receive (char* data, size_t size, size_t count, void* userData)
    {
        auto& t = *static_cast<Transfer*> (userData);
        const auto n = size * count;
        t.response.bytesReceived += (juce::int64) n;

        // Only a kept body costs memory, so only a kept body is capped; a discarded one is
        // bounded by the time limits instead.
        if (t.request.discardBody)
            return n;

        if (t.response.bytesReceived > t.request.maxReplyBytes)
        {
            t.tooLarge = true;
            return 0; // anything but n makes curl stop with CURLE_WRITE_ERROR
        }

        if (t.request.onBody != nullptr)
        {
            if (! t.request.onBody (data, n))
            {
                t.cancelled = true;
                return 0;
            }

            return n;
        }

        t.keep (data, n);
        return n;
    }

    int progress (void* userData, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
    {
        auto& t = *static_cast<Transfer*> (userData);
        if (t.stopRequested())
        {
            t.cancelled = true;
            return 1; // curl stops with CURLE_ABORTED_BY_CALLBACK
        }

        if (t.stallMs <= 0 || ! t.connected)
            return 0;

        // An upload that fits the socket's buffer counts as sent at once, long before it has
        // crossed a slow link: only what the peer acknowledged has moved.
        const auto moved = downloaded + uploaded - unacknowledged (t.socket);
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (moved != t.lastBytes)
        {
            if (t.lastBytes.has_value())
                t.lastMoveMs = now;
            t.lastBytes = moved;
        }
        else if (now - t.lastMoveMs >= t.stallMs)
        {
            t.stalled = true;
            return 1;
        }

        return 0;
    }

    // The connection's socket, for the stall limit's count of acknowledged bytes.
    int socketOpened (void* userData, curl_socket_t socket, curlsocktype)
    {
        static_cast<Transfer*> (userData)->socket = socket;
        return CURL_SOCKOPT_OK;
    }

    // Also called when the handle goes, after the transfer's record (userData null by then).
    int closeSocket (void* userData, curl_socket_t socket)
    {
        if (auto* t = static_cast<Transfer*> (userData); t != nullptr && t->socket == socket)
            t->socket = CURL_SOCKET_BAD;
        return ::close (socket);
    }

   #if LIBCURL_VERSION_NUM >= 0x075000
    // Called once the connection (TLS included) stands, before the request goes out; again
    // for each redirect.
    int connectionReady (void* userData, char*, char*, int, int)
    {
        static_cast<Transfer*> (userData)->startStallClock();
        return CURL_PREREQFUNC_OK;
    }
   #endif

    bool hasHeader (const juce::StringArray& lines, const juce::String& name)
    {
        for (auto& line : lines)
            if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
                return true;

        return false;
    }

    HttpClient::Failure classify (CURLcode code, bool tooLarge, bool cancelled, bool stalled, bool connected)
    {
        using F = HttpClient::Failure;

        if (code != CURLE_OK && cancelled)
            return F::cancelled;

        if (code != CURLE_OK && stalled)
            return F::timeout;

        switch (code)
        {
            case CURLE_OK:                   return F::none;
            case CURLE_COULDNT_CONNECT:      return F::refused;
            case CURLE_OPERATION_TIMEDOUT:   return connected ? F::timeout : F::connectTimeout;
            case CURLE_FILESIZE_EXCEEDED:    return F::replyTooLarge;
            case CURLE_WRITE_ERROR:          return tooLarge ? F::replyTooLarge : F::other;
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:          return F::truncated;
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
            case CURLE_SSL_CRL_BADFILE:
            case CURLE_SSL_ENGINE_NOTFOUND:
            case CURLE_SSL_ENGINE_SETFAILED:
            case CURLE_SSL_ENGINE_INITFAILED:
            case CURLE_SSL_SHUTDOWN_FAILED:
            case CURLE_SSL_CLIENTCERT:
            case CURLE_USE_SSL_FAILED:       return F::tls;
            default:                         return F::other;
        }
    }

    // Exactly the caller's lines; the blank entries remove what curl would add itself.
    std::unique_ptr<curl_slist, ListDeleter> headerLines (const juce::String& headers, bool sendsBody)
    {
        juce::StringArray lines;
        lines.addTokens (headers, "\r\n", {});
        lines.removeEmptyStrings();

        std::unique_ptr<curl_slist, ListDeleter> headerList;
        auto appendHeader = [&headerList] (const juce::String& line)
        {
            if (auto* extended = curl_slist_append (headerList.get(), line.toRawUTF8()))
            {
                headerList.release();
                headerList.reset (extended);
            }
        };

        for (auto& line : lines)
            appendHeader (line);

        if (! hasHeader (lines, "Accept"))
            appendHeader ("Accept:");
        appendHeader ("Expect:");
        if (sendsBody && ! hasHeader (lines, "Content-Type"))
            appendHeader ("Content-Type:"); // curl would otherwise claim a form upload

        return headerList;
    }

    // Where the request may go: its URL, the protocols, no proxy, and only a peer whose
    // certificate checks out.
    void setDestination (CURL* h, const HttpClient::Request& request)
    {
        const auto url = request.url.toStdString();
        curl_easy_setopt (h, CURLOPT_URL, url.c_str());

        // A redirect never takes an HTTPS request to plain HTTP, where anyone on the path could
        // answer in the server's place.
        const bool secure = request.url.trimStart().startsWithIgnoreCase ("https:");
       #if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt (h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt (h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
       #else
        curl_easy_setopt (h, CURLOPT_PROTOCOLS, (long) (CURLPROTO_HTTP | CURLPROTO_HTTPS));
        curl_easy_setopt (h, CURLOPT_REDIR_PROTOCOLS, secure ? (long) CURLPROTO_HTTPS : (long) (CURLPROTO_HTTP | CURLPROTO_HTTPS));
       #endif
        curl_easy_setopt (h, CURLOPT_PROXY, ""); // devices are on the local network: never via a proxy from the environment

        curl_easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt (h, CURLOPT_SSL_VERIFYHOST, 2L);
        const auto caPath = request.caFile.getFullPathName().toStdString();
        if (request.caFile != juce::File())
            curl_easy_setopt (h, CURLOPT_CAINFO, caPath.c_str());
    }

    // The time limits, the stops, the redirects followed and the reply cap.
    void setLimits (CURL* h, Transfer& transfer)
    {
        const auto& request = transfer.request;
        const auto timeoutMs = juce::jmax (1, request.timeoutMs); // 0 would mean "no deadline" to curl
        const auto connectTimeoutMs = juce::jlimit (1, timeoutMs, request.connectTimeoutMs);
        const bool stallLimit = request.limit == HttpClient::Request::Limit::stall;

        curl_easy_setopt (h, CURLOPT_TIMEOUT_MS, (long) (stallLimit ? juce::jmax (0, request.maxTotalMs) : timeoutMs));
        curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, (long) connectTimeoutMs);

        // The progress callback asks about stops and, with a stall limit, watches the bytes move.
        curl_easy_setopt (h, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt (h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt (h, CURLOPT_NOPROGRESS, 0L);

        if (stallLimit)
        {
            transfer.stallMs = timeoutMs;
            curl_easy_setopt (h, CURLOPT_SOCKOPTFUNCTION, socketOpened);
            curl_easy_setopt (h, CURLOPT_SOCKOPTDATA, &transfer);
            curl_easy_setopt (h, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
            curl_easy_setopt (h, CURLOPT_CLOSESOCKETDATA, &transfer);
           #if LIBCURL_VERSION_NUM >= 0x075000
            curl_easy_setopt (h, CURLOPT_PREREQFUNCTION, connectionReady);
            curl_easy_setopt (h, CURLOPT_PREREQDATA, &transfer);
           #else
            transfer.startStallClock(); // the connect phase counts as a stall too
           #endif
        }

        if (request.maxRedirects > 0)
        {
            curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt (h, CURLOPT_MAXREDIRS, (long) request.maxRedirects);
        }

        // Refuse an announced length over the cap before any of the body is read.
        if (! request.discardBody && request.maxReplyBytes > 0)
            curl_easy_setopt (h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) request.maxReplyBytes);
    }

    // The request's method, and its body when it sends one.
    void setMethodAndBody (CURL* h, const juce::String& method, const juce::MemoryBlock& body, bool sendsBody)
    {
        const auto methodText = method.toStdString();
        if (method == "GET")
            curl_easy_setopt (h, CURLOPT_HTTPGET, 1L);
        else if (method == "HEAD")
            curl_easy_setopt (h, CURLOPT_NOBODY, 1L);

        if (sendsBody)
        {
            // POSTFIELDS sends the body with Content-Length in one go (no chunking, no Expect).
            curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.getSize());
            curl_easy_setopt (h, CURLOPT_POSTFIELDS, body.isEmpty() ? "" : static_cast<const char*> (body.getData()));
        }

        if (method != "GET" && method != "HEAD" && method != "POST")
            curl_easy_setopt (h, CURLOPT_CUSTOMREQUEST, methodText.c_str());
    }

    // The finished transfer's status, failure and error text into its response.
    void fillOutcome (CURL* h, CURLcode code, const Transfer& transfer, const char* errorText)
    {
        auto& response = transfer.response;

        long status = 0;
        curl_easy_getinfo (h, CURLINFO_RESPONSE_CODE, &status);
        response.status = (int) status;

        curl_off_t connectTime = 0;
        curl_easy_getinfo (h, CURLINFO_CONNECT_TIME_T, &connectTime);

        response.failure = classify (code, transfer.tooLarge, transfer.cancelled, transfer.stalled, connectTime > 0 || status != 0);

        if (code != CURLE_OK)
            response.error = transfer.stalled ? "no data moved for " + juce::String (transfer.stallMs) + " ms"
                           : errorText[0] != 0 ? juce::String (errorText) : juce::String (curl_easy_strerror (code));

        if (response.failure == HttpClient::Failure::replyTooLarge)
            response.body.reset(); // a part of a reply is no reply
    }

    // Keeps every client that was ever installed alive until the process ends, so that a
    // reference handed out by get() never dangles when a test installs another one.
    struct Registry
    {
        std::mutex lock;
        std::shared_ptr<HttpClient> current;
        std::vector<std::shared_ptr<HttpClient>> retired;
    };

    Registry& registry()
    {
        static Registry r;
        return r;
    }
}

juce::String HttpClient::Response::bodyAsText() const
{
    // A reply that is not UTF-8 gives no text at all: JUCE's conversions misread such bytes.
    return JsonUtil::textFromUtf8 (body.getData(), body.getSize());
}

HttpClient::Response HttpClient::perform (const Request& request)
{
    initialiseCurlOnce();

    Response response;
    std::unique_ptr<CURL, HandleDeleter> handle (curl_easy_init());

    if (handle == nullptr)
    {
        response.error = "curl_easy_init failed";
        return response;
    }

    auto* h = handle.get();
    Transfer transfer { request, response };
    char errorText[CURL_ERROR_SIZE] = {};

    // A worker that is stopping sends nothing more.
    if (transfer.stopRequested())
    {
        response.failure = Failure::cancelled;
        response.error = "stopped before the request was sent";
        return response;
    }

    const auto method = request.method.toUpperCase();
    const bool sendsBody = method == "PUT" || method == "POST" || ! request.body.isEmpty();
    const auto headerList = headerLines (request.headers, sendsBody);

    setDestination (h, request);
    curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (h, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);
    curl_easy_setopt (h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt (h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt (h, CURLOPT_WRITEDATA, &transfer);
    setLimits (h, transfer);
    setMethodAndBody (h, method, request.body, sendsBody);

    const auto code = curl_easy_perform (h);
    curl_easy_setopt (h, CURLOPT_CLOSESOCKETDATA, static_cast<void*> (nullptr)); // transfer goes before the handle
    response.body.setSize (transfer.kept);

    fillOutcome (h, code, transfer, errorText);
    return response;
}

HttpClient& HttpClient::get()
{
    auto& r = registry();
    std::lock_guard<std::mutex> guard (r.lock);

    if (r.current == nullptr)
        r.current = std::make_shared<HttpClient>();

    return *r.current;
}

void HttpClient::install (std::shared_ptr<HttpClient> client)
{
    auto& r = registry();
    std::lock_guard<std::mutex> guard (r.lock);

    if (r.current != nullptr)
        r.retired.push_back (std::move (r.current));

    r.current = std::move (client);
}

juce::String HttpClient::redactHeaders (const juce::String& headers)
{
    juce::StringArray lines;
    lines.addTokens (headers, "\n", {});

    for (auto& line : lines)
    {
        const auto name = line.upToFirstOccurrenceOf (":", false, false);

        if (line.containsChar (':') && name.trim().equalsIgnoreCase ("Authorization"))
            line = name + ": <redacted>" + (line.endsWithChar ('\r') ? "\r" : "");
    }

    return lines.joinIntoString ("\n");
}
