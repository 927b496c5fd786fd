#include "core/httpclient.h"

#include "core/jsonutil.h"

#include <curl/curl.h>

#include <mutex>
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

    struct Transfer
    {
        const HttpClient::Request& request;
        HttpClient::Response& response;
        bool tooLarge = false;
        bool cancelled = false;
    };

    size_t receive (char* data, size_t size, size_t count, void* userData)
    {
        auto& t = *static_cast<Transfer*> (userData);
        const auto n = size * count;
        t.response.bytesReceived += (juce::int64) n;

        // Only a kept body costs memory, so only a kept body is capped; a discarded one is
        // bounded by the deadline instead.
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

        t.response.body.append (data, n);
        return n;
    }

    int progress (void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& t = *static_cast<Transfer*> (userData);
        if (t.request.isCancelled != nullptr && t.request.isCancelled())
        {
            t.cancelled = true;
            return 1; // curl stops with CURLE_ABORTED_BY_CALLBACK
        }

        return 0;
    }

    bool hasHeader (const juce::StringArray& lines, const juce::String& name)
    {
        for (auto& line : lines)
            if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
                return true;

        return false;
    }

    HttpClient::Failure classify (CURLcode code, bool tooLarge, bool cancelled, bool connected)
    {
        using F = HttpClient::Failure;

        if (code != CURLE_OK && cancelled)
            return F::cancelled;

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

    const auto timeoutMs = juce::jmax (1, request.timeoutMs); // 0 would mean "no deadline" to curl
    const auto connectTimeoutMs = juce::jlimit (1, timeoutMs, request.connectTimeoutMs);
    const auto method = request.method.toUpperCase();

    // Exactly the caller's lines; the blank entries below remove what curl would add itself.
    juce::StringArray lines;
    lines.addTokens (request.headers, "\r\n", {});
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

    const bool sendsBody = method == "PUT" || method == "POST" || ! request.body.isEmpty();

    if (! hasHeader (lines, "Accept"))
        appendHeader ("Accept:");
    appendHeader ("Expect:");
    if (sendsBody && ! hasHeader (lines, "Content-Type"))
        appendHeader ("Content-Type:"); // curl would otherwise claim a form upload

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
    curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (h, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);
    curl_easy_setopt (h, CURLOPT_TIMEOUT_MS, (long) timeoutMs);
    curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, (long) connectTimeoutMs);
    curl_easy_setopt (h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt (h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt (h, CURLOPT_WRITEDATA, &transfer);

    if (request.isCancelled != nullptr)
    {
        curl_easy_setopt (h, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt (h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt (h, CURLOPT_NOPROGRESS, 0L);
    }

    if (request.maxRedirects > 0)
    {
        curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (h, CURLOPT_MAXREDIRS, (long) request.maxRedirects);
    }

    // Refuse an announced length over the cap before any of the body is read.
    if (! request.discardBody && request.maxReplyBytes > 0)
        curl_easy_setopt (h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) request.maxReplyBytes);

    curl_easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (h, CURLOPT_SSL_VERIFYHOST, 2L);
    const auto caPath = request.caFile.getFullPathName().toStdString();
    if (request.caFile != juce::File())
        curl_easy_setopt (h, CURLOPT_CAINFO, caPath.c_str());

    const auto methodText = method.toStdString();
    if (method == "GET")
        curl_easy_setopt (h, CURLOPT_HTTPGET, 1L);
    else if (method == "HEAD")
        curl_easy_setopt (h, CURLOPT_NOBODY, 1L);

    if (sendsBody)
    {
        // POSTFIELDS sends the body with Content-Length in one go (no chunking, no Expect).
        curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.getSize());
        curl_easy_setopt (h, CURLOPT_POSTFIELDS, request.body.isEmpty() ? "" : static_cast<const char*> (request.body.getData()));
    }

    if (method != "GET" && method != "HEAD" && method != "POST")
        curl_easy_setopt (h, CURLOPT_CUSTOMREQUEST, methodText.c_str());

    const auto code = curl_easy_perform (h);

    long status = 0;
    curl_easy_getinfo (h, CURLINFO_RESPONSE_CODE, &status);
    response.status = (int) status;

    curl_off_t connectTime = 0;
    curl_easy_getinfo (h, CURLINFO_CONNECT_TIME_T, &connectTime);

    response.failure = classify (code, transfer.tooLarge, transfer.cancelled, connectTime > 0 || status != 0);

    if (code != CURLE_OK)
        response.error = errorText[0] != 0 ? juce::String (errorText) : juce::String (curl_easy_strerror (code));

    if (response.failure == Failure::replyTooLarge)
        response.body.reset(); // a part of a reply is no reply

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
