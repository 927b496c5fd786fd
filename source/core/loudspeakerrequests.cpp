// The loudspeaker's request layer: device URLs, headers, the one HTTP path to the device, what a
// failed status does, and this device's log lines.

#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include "core/appconfig.h"
#include "core/globals.h"
#include "core/httpclient.h"
#include "core/jsonutil.h"
#include "core/logtext.h"

using namespace loudspeakerinternal;

//==================================================================================================
juce::String Loudspeaker::redactForLog (const juce::String& text)
{
    // Masks the string value of any "auth" or "password" member and any Authorization
    // header value, whatever else the text holds; it need not be valid JSON.
    juce::String result;
    // rest holds the text not yet scanned and result the text already scanned, with values masked;
    // each pass of the loop moves one key and its value from rest to result.
    auto rest = text;

    for (;;)
    {
        // Finds the earliest of the two keys, ignoring case, so the keys are masked in the order
        // they appear in the text.
        int best = -1;
        juce::String key;

        for (auto candidate : { "\"auth\"", "\"password\"" })
        {
            const auto at = rest.indexOfIgnoreCase (candidate);
            if (at >= 0 && (best < 0 || at < best))
            {
                best = at;
                key = candidate;
            }
        }

        // No key is left, so the remaining tail is appended unchanged after the loop.
        if (best < 0)
            break;

        // The key itself stays visible; only the quoted value that follows it is replaced.
        auto afterKey = best + key.length();
        result << rest.substring (0, afterKey);
        rest = rest.substring (afterKey);

        // Skip blanks and the colon, then mask a quoted value.
        auto p = rest.getCharPointer();
        // skipped counts the blanks and colons passed over, so the substring offsets below stay in
        // characters of rest.
        int skipped = 0;
        while (! p.isEmpty() && (juce::CharacterFunctions::isWhitespace (*p) || *p == ':'))
        {
            ++p;
            ++skipped;
        }

        // A value that is not quoted (a number, or the key text used as a value) stays visible;
        // the search for the next key goes on from here.
        if (*p != '"')
            continue;

        // end counts characters from the start of rest up to the closing quote. It starts with the
        // skipped characters plus the opening quote, then adds one per value character. A
        // backslash adds two, so an escaped quote does not end the value.
        int end = skipped + 1;
        for (auto q = p + 1; ! q.isEmpty() && *q != '"'; ++q, ++end)
            if (*q == '\\' && ! (q + 1).isEmpty())
            {
                ++q;
                ++end;
            }

        // Example: for rest `: "a:b"}`, skipped is 2 and end stops at 6, the closing quote. This
        // appends `: "***"` and leaves `}` in rest.
        result << rest.substring (0, skipped) << "\"***\"";
        // If the quote never closes, end reaches the length of rest and rest becomes empty, so the
        // whole tail is masked.
        rest = rest.substring (end + 1);
    }

    result << rest;
    // Authorization headers are masked by HttpClient after this, on text whose members are already
    // masked.
    return HttpClient::redactHeaders (result);
}

juce::String Loudspeaker::jsonBody (const juce::var& body)
{
    // The false gives the multi-line layout, and numbers keep at most ten decimal places.
    return juce::JSON::toString (body, false, 10);
}

bool Loudspeaker::parseReply (const juce::String& body, juce::var& parsed)
{
    // An empty reply parses "successfully" to void: treat it as the failed read it is.
    if (body.isEmpty())
        return false;

    // Success is only the parse result; a reply that parses to something other than an object
    // still passes here.
    return JsonUtil::parse (body, parsed).wasOk();
}

juce::URL Loudspeaker::endpointUrl (const juce::String& path) const
{
    // baseUrl is read under the shared data lock, like the other fields the writers change.
    SharedLock lock (dataLock);
    return juce::URL (baseUrl + path);
}

juce::String Loudspeaker::deviceUrl (const juce::String& ip, const juce::String& path)
{
    return "http://" + ip + ":9000/" + path;
}

juce::URL Loudspeaker::urlOf (const Endpoint& endpoint) const
{
    // Most endpoints go under baseUrl; those at the device root are built from the current
    // settings.ip instead.
    if (! endpoint.atDeviceRoot)
        return endpointUrl (endpoint.path);

    SharedLock lock (dataLock);
    return juce::URL (deviceUrl (settings.ip, endpoint.path));
}

void Loudspeaker::writeAppLog (const juce::String& line, bool stamped)
{
    // The time stamp is made before logLock is taken, so the lock covers only the filtering and
    // the writing.
    const auto prefix = stamped ? timeStamp() + " " : juce::String();
    std::lock_guard<std::mutex> lock (logLock);

    // Stamped and unstamped lines have separate repeat filters; each line pass hands back is
    // written with the same prefix.
    for (auto& l : (stamped ? stampedAppLogRepeats : appLogRepeats).pass (line, RepeatedLineFilter::now()))
        juce::Logger::writeToLog (prefix + l);
}

void Loudspeaker::writeNetworkLog (const juce::String& line, bool collapseRepeats)
{
    const auto prefix = timeStamp() + " ";
    std::lock_guard<std::mutex> lock (logLock);

    // Before openNetworkLog succeeds, or for a device with no usable MAC, network lines are
    // dropped.
    if (networkLog == nullptr)
        return;

    // A line written without collapsing skips the filter, so a repeat of it is never held back.
    if (! collapseRepeats)
    {
        networkLog->logMessage (prefix + line);
        return;
    }

    for (auto& l : networkLogRepeats.pass (line, RepeatedLineFilter::now()))
        networkLog->logMessage (prefix + l);
}

void Loudspeaker::writeHeldRepeats (bool all)
{
    const auto prefix = timeStamp() + " ";
    const auto now = RepeatedLineFilter::now();
    std::lock_guard<std::mutex> lock (logLock);

    // With all, every held line is taken; otherwise only the lines expire returns for this moment.
    auto take = [all, now] (RepeatedLineFilter& filter) { return all ? filter.flush() : filter.expire (now); };

    // Unstamped app lines get no prefix here either, as in writeAppLog.
    for (auto& l : take (appLogRepeats))
        juce::Logger::writeToLog (l);

    for (auto& l : take (stampedAppLogRepeats))
        juce::Logger::writeToLog (prefix + l);

    // Held network lines are taken even when no log is open, and are then discarded.
    const auto network = take (networkLogRepeats);
    if (networkLog != nullptr)
        for (auto& l : network)
            networkLog->logMessage (prefix + l);
}

void Loudspeaker::reportFailure (Severity severity, const juce::String& message, bool reportRefusal)
{
    // lastRequestRefused is set by refusedNow: a failure caused by not sending to a device that is
    // not online stays silent unless the caller asks for it.
    if (! lastRequestRefused || reportRefusal)
        addError (severity, message);
}

juce::String Loudspeaker::requestHeaders (bool withContentType) const
{
    const auto connection = appConfig->getConnectionType();
    juce::String encoded;

    {
        SharedLock lock (dataLock);
        encoded = credentials.encoded;
    }

    // Example: "Authorization: Basic <encoded>\r\nConnection: <type>", with no CRLF at the end;
    // the caller appends further headers with a leading CRLF.
    auto headers = "Authorization: Basic " + encoded + "\r\nConnection: " + connection;

    if (withContentType)
        headers << "\r\nContent-Type: application/json";

    return headers;
}

HttpClient::Request Loudspeaker::deviceRequest (const char* method, const juce::URL& url, int timeoutMs,
                                                int connectTimeoutMs, bool withContentType) const
{
    HttpClient::Request request;
    request.method = method;
    request.url = url.toString (true);
    request.headers = requestHeaders (withContentType);
    request.timeoutMs = timeoutMs;
    request.connectTimeoutMs = connectTimeoutMs;
    request.maxRedirects = 5;
    return request;
}

bool Loudspeaker::refusedNow (const RequestOptions& options)
{
    SharedLock lock (dataLock);
    // The result is kept in lastRequestRefused, so reportFailure can tell a refused request from a
    // failed one.
    lastRequestRefused = deviceStatus.connectionStatus != ConnectionStatus::online && ! options.evenWhenNotOnline;
    return lastRequestRefused;
}

int Loudspeaker::putRequest (const juce::URL& url, const juce::String& body, const RequestOptions& options)
{
    // -1 means nothing was sent; no status handling or log line follows.
    if (refusedNow (options))
        return -1;

    auto request = deviceRequest ("PUT", url, putTimeoutMs, putTimeoutMs, true);
    request.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());

    const auto response = HttpClient::get().perform (request);

    // A 200 counts as a success even when the reply is incomplete: failureCount resets and 200 is
    // returned, and the shortfall is only logged.
    if (response.status == 200)
    {
        failureCount = 0;

        if (! response.complete())
        {
            const auto shownUrl = LogText::clean (request.url, maxUrlChars);
            // The body is masked because a write such as the network settings carries "auth" in
            // plain text.
            const auto logged = redactForLog (body);
            writeAppLog ("Failed to connect " + shownUrl + " , status code = " + juce::String (response.status));
            writeAppLog ("Postdata : " + logged);
            writeNetworkLog ("Failed in PUT " + shownUrl + " " + logged);
        }

        return 200;
    }

    handleFailedStatus (Method::put, url, body, response.status, options);
    return response.status;
}

int& loudspeakerinternal::lastGetStatusOfThisThread()
{
    // Each thread keeps its own status, so concurrent GETs on other threads do not overwrite the
    // one a caller reads after its own request.
    thread_local int status = 0;
    return status;
}

juce::String Loudspeaker::getRequest (const juce::URL& url, int timeoutMs, const RequestOptions& options)
{
    auto& status = lastGetStatusOfThisThread();
    // -1 stands for a refused request and stays in place if refusedNow stops the GET.
    status = -1;

    if (refusedNow (options))
        return {};

    const bool download = options.discardBody;

    // The connect timeout is the smaller of the two values; a timeout below readTimeoutMs is used
    // for both.
    auto request = deviceRequest ("GET", url, timeoutMs, juce::jmin (timeoutMs, readTimeoutMs), false);
    request.discardBody = download; // a throughput test: count the bytes, keep none

    const auto response = HttpClient::get().perform (request);
    status = response.status;

    // Only a complete 200 resets failureCount. An incomplete 200 returns empty, is logged, and
    // skips handleFailedStatus, so it is not counted as a failure.
    if (response.status == 200 && response.complete())
    {
        failureCount = 0;
        // A download returns an empty string even on success; the caller reads the status instead.
        return download ? juce::String() : response.bodyAsText();
    }

    if (response.status == 200)
    {
        const auto shownUrl = LogText::clean (request.url, maxUrlChars);
        writeAppLog ("Failed to GET " + shownUrl + " , status code = " + juce::String (response.status));
        writeNetworkLog ("Failed to connect " + shownUrl + " , status code = " + juce::String (response.status));
        return {};
    }

    handleFailedStatus (Method::get, url, {}, response.status, options);
    return {};
}

bool Loudspeaker::downloadTo (const Endpoint& endpoint, const juce::File& destination, juce::int64 maxBytes)
{
    auto startEmpty = [&destination]
    {
        // The file is deleted and created again empty, so bytes from an earlier download never
        // remain in front of new ones.
        destination.deleteFile();
        return destination.create().wasOk();
    };

    startEmpty();

    // The callback returns true only after a complete 200 whose bytes all reached the file; every
    // other outcome is nullopt.
    const bool done = exchange (endpoint, [&]() -> std::optional<bool>
    {
        if (refusedNow (endpoint.options))
            return std::nullopt;

        juce::FileOutputStream out (destination);
        if (! out.openedOk())
            return std::nullopt;

        auto request = deviceRequest ("GET", urlOf (endpoint), endpoint.timeoutMs, endpoint.timeoutMs, false);
        // maxReplyBytes limits the reply that is written to the file.
        request.maxReplyBytes = maxBytes;
        // The body is streamed into the file as it arrives, and the result of each write is passed
        // back to the client.
        request.onBody = [&out] (const void* data, size_t size) { return out.write (data, size); };

        const auto response = HttpClient::get().perform (request);
        // Flushing before the check lets a failure while writing buffered bytes show up in
        // getStatus.
        out.flush();

        if (out.getStatus().wasOk() && response.complete() && response.status == 200)
            return true;

        return std::nullopt;
    });

    // An error page or a partial reply must not pass for the file.
    if (! done)
        startEmpty();

    return done;
}

void Loudspeaker::handleFailedStatus (Method method, const juce::URL& url, const juce::String& body, int status,
                                      const RequestOptions& options)
{
    // The address in the URL came from discovery or a device file.
    const auto urlText = LogText::clean (url.toString (true), maxUrlChars);
    // Only a failed PUT has a body to log, and it is masked first.
    const bool put = method == Method::put;

    auto logFailedPut = [&]
    {
        if (put)
            writeNetworkLog ("Failed in PUT " + urlText + " " + redactForLog (body));
    };

    switch (status)
    {
        case 400:
            writeAppLog ("Bad request: " + urlText);
            logFailedPut();
            addError (Severity::error, "Bad request: " + urlText);
            return;

        case 404:
            // A GET marked notFoundIsAnswer treats 404 as a reply: no log line, no error, and
            // failureCount stays unchanged.
            if (! put && options.notFoundIsAnswer)
                return; // devices without automatic sleep: not an error

            writeAppLog ("Not found: " + urlText);
            logFailedPut();
            addError (Severity::error, "Not found: " + urlText);
            return;

        case 401:
        {
            // An unauthorized PUT always adds an error and sets the status; the GET path below
            // adds no error.
            if (put)
            {
                writeAppLog ("Unauthorized: " + urlText);
                ExclusiveLock lock (dataLock);
                addErrorLocked (Severity::unauthorized, "You don't have permission to access this device! Please provide credentials.");
                setConnectionStatusLocked (ConnectionStatus::unauthorized);
                return;
            }

            // With this option a 401 gives only a warning and leaves the connection status as it
            // was.
            if (options.unauthorizedMeansUnsupported)
            {
                addError (Severity::warning, "Looks like devel/trace is not supported, please update firmware...");
                return;
            }

            writeAppLog ("Unauthorized: " + urlText);
            ExclusiveLock lock (dataLock);
            // The status is set only when it changes, so repeated GET 401s do not set it again.
            if (deviceStatus.connectionStatus != ConnectionStatus::unauthorized)
                setConnectionStatusLocked (ConnectionStatus::unauthorized);
            return;
        }

        case 503:
        {
            writeAppLog ("Service unavailable: " + urlText);
            addError (Severity::warning, "Service unavailable: " + urlText);

            // A busy device is asked to become active.
            ExclusiveLock lock (dataLock);
            // Marks power active as a pending choice for writing, under the data lock like the
            // other setting changes.
            power.choose ({ PowerState::active }, PendingValue<PowerState>::allFields);
            stateBroadcaster->sendChangeMessage();
            return;
        }

        default:
        {
            writeAppLog ("Could not connect: " + urlText);

            // failureCount resets on a 200 and is raised after this check, so offline is set only
            // from the fifth failure in a row on, when the count is 4.
            if (failureCount > 3)
            {
                ExclusiveLock lock (dataLock);
                setConnectionStatusLocked (ConnectionStatus::offline);
                addErrorLocked (Severity::error, "Could not connect to: " + urlText);

                // Twice on purpose: after a failed write the status entry follows the error
                // entry too, so the device's event log ends with the status it was left in.
                if (put)
                    setConnectionStatusLocked (ConnectionStatus::offline);
            }

            ++failureCount;
            return;
        }
    }
}

int Loudspeaker::putBytes (const Endpoint& endpoint, juce::MemoryBlock data)
{
    // withContentType is false because this upload sends an octet-stream type instead of JSON.
    auto upload = deviceRequest ("PUT", urlOf (endpoint), endpoint.timeoutMs, endpoint.timeoutMs, false);
    upload.headers << "\r\nContent-Type: application/octet-stream";
    upload.body = std::move (data);
    // Unless the endpoint asks to finish when stopped, stopping the worker ends the upload.
    upload.stopsWithWorker = ! endpoint.options.finishWhenStopped;

    const auto response = HttpClient::get().perform (upload);

    // Every upload is on record, each attempt a line of its own.
    const auto shownUrl = LogText::clean (upload.url, maxUrlChars);

    // Status 0 means no reply at all; any other status, an error status included, is logged as a
    // plain PUT and returned without handleFailedStatus.
    if (response.status != 0)
    {
        writeNetworkLog ("PUT " + shownUrl, false);
        return response.status;
    }

    writeAppLog ("Failed to connect " + shownUrl + " , status code = " + juce::String (response.status));
    writeNetworkLog ("Failed in PUT " + shownUrl, false);
    return 0;
}

void Loudspeaker::openNetworkLog()
{
    // Only the MAC's hex digits name the file; a device without a usable MAC gets no log.
    const auto stem = macForFileName (getMac());

    // The job may be writing to the log while the message thread initialises again.
    std::lock_guard<std::mutex> lock (logLock);

    // The log is opened once; a later call keeps the open logger.
    if (networkLog != nullptr || stem.isEmpty())
        return;

    // The date-stamped file goes in the folder of logFile, named after the MAC digits with
    // "_network", and starts with "Connected!".
    networkLog.reset (juce::FileLogger::createDateStampedLogger (logFile.getParentDirectory().getFullPathName(),
                                                                 stem + "_network", ".log", "Connected!"));
}
