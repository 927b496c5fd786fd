/*
 * Drives the cloud calibration conversation as a chain of blocking HTTP calls. endpoint builds
 * each address from the service path and an encoded query, request adds the cloud settings and the
 * stop hook, and perform or download sends it through the shared HttpClient. Each public call then
 * tests the reply text against an expected value and passes the outcome through check, which logs
 * a failed reply. The calls share sessionId: upsertMachineAndSession sets it and most later calls
 * send it, so runCloudCalibration must make them in its fixed order.
 */
#include "services/calibrationapi.h"

#include "core/logtext.h"

namespace
{
    // Time-out in milliseconds for the quick status calls; ping, the form posts, the upload and
    // runAutocal pass their own.
    constexpr int shortMs = 1000;

    // The request address as the logs show it: without its query (which holds the session id).
    juce::String shownAddress (const juce::URL& url)
    {
        // toString (false) leaves out the query, and the rest goes through LogText::clean with a
        // limit of 300.
        return LogText::clean (url.toString (false), 300);
    }
}

// shouldStop is stored unchanged and later copied into every request as its cancel hook.
CalibrationApi::CalibrationApi (Settings s, std::function<bool()> stop)
    : settings (std::move (s)), shouldStop (std::move (stop)) {}

//==================================================================================================
juce::URL CalibrationApi::endpoint (const juce::String& name, const Parameters& query) const
{
    // servicePath ends with '/', so a name such as "ping.php" is appended directly, giving
    // ".../CloudAutocal/ping.php" before cloud.url turns the path into a URL.
    auto url = settings.cloud.url (juce::String (servicePath) + name);

    // URL encodes names and values, so no value can end its parameter and start another.
    for (auto& key : query.getAllKeys())
        url = url.withParameter (key, query[key]);

    return url;
}

HttpClient::Request CalibrationApi::request (const juce::URL& url, int timeoutMs, juce::int64 maxBytes) const
{
    // The byte cap is what sets download apart: it passes settings.maxArchiveBytes, while get and
    // post pass cloud.maxReplyBytes.
    auto r = settings.cloud.get (url, timeoutMs, maxBytes);
    // Copying the hook into the request is what lets a stop end a call that is still waiting,
    // instead of only at its time-out.
    r.isCancelled = shouldStop;
    return r;
}

CalibrationApi::Answer CalibrationApi::perform (HttpClient::Request request, const juce::URL& url)
{
    // toString (true) keeps the query, so the session id is sent with the request; only the log
    // lines use the address without it.
    request.url = url.toString (true);
    const auto response = HttpClient::get().perform (request);

    Answer answer;
    // received only means the transfer completed, whatever its HTTP status; the callers test the
    // text, not the status.
    answer.received = response.complete();
    answer.status = response.status;
    // stopped separates a cancel from a network failure, so neither this function nor check logs a
    // stop.
    answer.stopped = response.failure == HttpClient::Failure::cancelled;

    if (! answer.received)
    {
        if (! answer.stopped)
            logNoAnswer (url);
        // text stays empty here, so a test that compares it with a non-empty value fails.
        return answer;
    }

    answer.text = response.bodyAsText();
    return answer;
}

CalibrationApi::Answer CalibrationApi::get (const juce::URL& url, int timeoutMs)
{
    // A plain GET capped at the general reply size.
    return perform (request (url, timeoutMs, settings.cloud.maxReplyBytes), url);
}

CalibrationApi::Answer CalibrationApi::post (const juce::URL& url, const juce::String& contentType,
                                             juce::MemoryBlock body, int timeoutMs)
{
    auto r = request (url, timeoutMs, settings.cloud.maxReplyBytes);
    r.method = "POST";
    // headers holds exactly one header line, the content type.
    r.headers = "Content-Type: " + contentType;
    r.body = std::move (body);
    return perform (std::move (r), url);
}

bool CalibrationApi::download (const juce::URL& url, int timeoutMs, const juce::File& target)
{
    // Deleting first matters because FileOutputStream appends to an existing file; without it, new
    // bytes would follow an older copy.
    target.deleteFile();

    HttpClient::Response response;
    {
        // The stream lives in this inner block, so it is closed before the file is deleted again
        // below.
        juce::FileOutputStream out (target);
        if (! out.openedOk())
        {
            juce::Logger::writeToLog ("Writing " + target.getFullPathName() + " failed!");
            return false;
        }

        auto r = request (url, timeoutMs, settings.maxArchiveBytes);
        // Each body chunk is written to disk as it arrives instead of being held in memory, and
        // the write's result is passed back to HttpClient.
        r.onBody = [&out] (const void* data, size_t size) { return out.write (data, size); };
        response = HttpClient::get().perform (r);
        // Flushed before the check, so a write error from the last buffered bytes shows in
        // getStatus.
        out.flush();

        // All three must hold: a complete transfer, status 200 and no write error; a 404 page that
        // arrives in full still fails here.
        if (response.complete() && response.status == 200 && out.getStatus().wasOk())
            return true;
    }

    // A cut or refused download leaves no file that could pass for the real one.
    target.deleteFile();

    if (response.failure == HttpClient::Failure::cancelled)
        return false; // stopped on purpose: nothing to report

    // A complete reply with the wrong status is logged with that status; an incomplete one is
    // logged as no answer.
    if (! response.complete())
        logNoAnswer (url);
    else
        logAnswer (url, "status " + juce::String (response.status));

    return false;
}

void CalibrationApi::logNoAnswer (const juce::URL& url)
{
    juce::Logger::writeToLog ("Using URL " + shownAddress (url) + " failed!");
}

void CalibrationApi::logAnswer (const juce::URL& url, const juce::String& answer)
{
    juce::Logger::writeToLog ("URL " + shownAddress (url) + " returned: " + LogText::clean (answer));
}

bool CalibrationApi::check (const juce::URL& url, const Answer& answer, bool passed)
{
    // A stopped call is not logged even though passed is false, so a cancel leaves no failure
    // line.
    if (! passed && ! answer.stopped)
        logAnswer (url, answer.text);
    return passed;
}

juce::String CalibrationApi::formBody (const Parameters& fields)
{
    juce::StringArray pairs;
    for (auto& key : fields.getAllKeys())
        pairs.add (juce::URL::addEscapeChars (key, true) + "=" + juce::URL::addEscapeChars (fields[key], true));
    return pairs.joinIntoString ("&");
}

//==================================================================================================
// The calls. An answer that never arrived reads as empty text and counts as a failure.

bool CalibrationApi::ping()
{
    const auto url = endpoint ("ping.php");
    const auto a = get (url, 5000);
    // Both a complete reply and an exact "success" body are required; "success\n" fails.
    return check (url, a, a.received && a.text == "success");
}

bool CalibrationApi::checkMicFile (const juce::String& serial)
{
    Parameters q;
    q.set ("mic_serial", serial);
    const auto url = endpoint ("checkmicfile.php", q);
    const auto a = get (url, shortMs);
    // A failed answer is logged, but the result is discarded and true is returned, so the mic
    // check never stops the run.
    check (url, a, a.text == "success");
    return true;
}

bool CalibrationApi::queryServerStatus()
{
    const auto url = endpoint ("qserverstatus.php");
    const auto a = get (url, shortMs);
    // The server counts as available only when it answers exactly "FREE".
    return check (url, a, a.received && a.text == "FREE");
}

bool CalibrationApi::queryNumberOfRequests()
{
    const auto url = endpoint ("qnumberofrequests.php");
    const auto a = get (url, shortMs);
    // Passes only when the reply is exactly "0", the count of waiting requests.
    return check (url, a, a.received && a.text == "0");
}

bool CalibrationApi::upsertMachineAndSession()
{
    Parameters form;
    form.set ("user_id", settings.userId);
    form.set ("mac_address", settings.macAddress);
    form.set ("computer", settings.computer);
    form.set ("location", settings.location);
    form.set ("cloud_version", settings.cloudVersion);
    form.set ("param1", juce::String (settings.loudspeakerCount));
    form.set ("param2", "1");

    const auto url = endpoint ("DbUpsertMachineAndCloudSession.php");
    const auto body = formBody (form);
    // The form is sent as its UTF-8 bytes without a terminating zero, with a 2000 ms time-out.
    const auto a = post (url, "application/x-www-form-urlencoded", juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()), 2000);

    if (! check (url, a, a.received && a.text.contains ("sessionid:")))
        return false;

    // replace removes every copy of the marker and keeps everything else: "sessionid:abc" gives
    // "abc", but any text around the marker stays in the id too.
    sessionId = a.text.replace ("sessionid:", "");
    return true;
}

bool CalibrationApi::startSession()
{
    Parameters form;
    form.set ("session_id", sessionId);
    form.set ("mac_address", settings.macAddress);
    form.set ("computer", settings.computer);
    form.set ("location", settings.location);
    form.set ("param1", juce::String (settings.loudspeakerCount));
    form.set ("param2", "1");
    form.set ("user_id", settings.userId);
    form.set ("login_status", settings.loginStatus);
    // login_id is sent with an empty value.
    form.set ("login_id", {});
    form.set ("user_name", settings.userName);

    const auto url = endpoint ("sessionstart.php");
    const auto body = formBody (form);
    const auto a = post (url, "application/x-www-form-urlencoded", juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()), 2000);
    // Success means the server echoes the session id back exactly.
    return check (url, a, a.received && a.text == sessionId);
}

bool CalibrationApi::createFolder()
{
    Parameters q;
    q.set ("session_id", sessionId);
    const auto url = endpoint ("createfolder.php", q);
    const auto a = get (url, shortMs);
    return check (url, a, a.received && a.text == "1");
}

bool CalibrationApi::updateStatus (const juce::String& status)
{
    Parameters q;
    q.set ("session_id", sessionId);
    q.set ("current_status", status);
    const auto url = endpoint ("DbUpdateStatus.php", q);
    const auto a = get (url, shortMs);
    // An empty body counts as success here; a reply that never arrived is also empty, which is why
    // received is tested too.
    return check (url, a, a.received && a.text.isEmpty());
}

bool CalibrationApi::uploadUserData()
{
    const auto url = endpoint ("uploaduserdata.php");

    juce::MemoryBlock archive;
    // The whole archive is read into memory before the body is built.
    if (! settings.uploadArchive.loadFileAsData (archive))
    {
        juce::Logger::writeToLog ("Reading " + settings.uploadArchive.getFullPathName() + " failed!");
        return false;
    }

    // A random 64-bit value in hex makes it very unlikely that the boundary appears inside the zip
    // bytes.
    const auto boundary = "----corvali" + juce::String::toHexString (juce::Random().nextInt64());
    // Quotes and line breaks are removed so the name can neither close the quoted filename nor
    // start a new header line.
    const auto fileName = settings.uploadArchive.getFileName().removeCharacters ("\"\r\n");

    juce::MemoryOutputStream body;
    body << "--" << boundary << "\r\n"
         << "Content-Disposition: form-data; name=\"session_id\"\r\n\r\n"
         << sessionId << "\r\n"
         << "--" << boundary << "\r\n"
         << "Content-Disposition: form-data; name=\"file\"; filename=\"" << fileName << "\"\r\n"
         << "Content-Type: application/zip\r\n\r\n";
    body.write (archive.getData(), archive.getSize());
    // The final boundary ends with "--", which closes the multipart body.
    body << "\r\n--" << boundary << "--\r\n";

    const auto a = post (url, "multipart/form-data; boundary=" + boundary, body.getMemoryBlock(), 5000);
    return check (url, a, a.received && a.text == "success");
}

bool CalibrationApi::downloadAutocalText()
{
    Parameters q;
    q.set ("session_id", sessionId);
    // Written to settings.autocalText; see download for what happens to the file on failure.
    return download (endpoint ("autocaltxt.php", q), shortMs, settings.autocalText);
}

bool CalibrationApi::runAutocal()
{
    Parameters q;
    q.set ("session_id", sessionId);
    const auto url = endpoint ("autocalrun.php", q);
    // The only call that uses calibrationTimeoutMs, since the server replies only after the
    // calibration has run.
    const auto a = get (url, settings.calibrationTimeoutMs);
    return check (url, a, a.received && a.text.contains ("AutocalDone"));
}

bool CalibrationApi::keepSessionAlive()
{
    Parameters q;
    q.set ("session_id", sessionId);
    // Only the arrival of a reply is tested; the body is not looked at, and a failure is logged
    // solely as no answer.
    return get (endpoint ("keepalive_sess.php", q), shortMs).received;
}

bool CalibrationApi::updateAutocalDuration()
{
    Parameters q;
    q.set ("session_id", sessionId);
    const auto url = endpoint ("DbUpdateAutocalDuration.php", q);
    const auto a = get (url, shortMs);
    // The duration update is logged on failure but always returns true.
    check (url, a, a.text == "1");
    return true;
}

bool CalibrationApi::downloadResults()
{
    Parameters q;
    q.set ("session_id", sessionId);
    // The server is asked for a file with the same name as the local download archive.
    q.set ("file_to_download", settings.downloadArchive.getFileName());
    return download (endpoint ("autocalDownload.php", q), shortMs, settings.downloadArchive);
}

bool CalibrationApi::destroySession()
{
    Parameters q;
    q.set ("session_id", sessionId);
    const auto url = endpoint ("sessiondestroy.php", q);
    const auto a = get (url, shortMs);
    return check (url, a, a.received && a.text.isEmpty());
}

bool CalibrationApi::updateInUseField()
{
    Parameters q;
    q.set ("mac_address", settings.macAddress);
    q.set ("yes_or_no", "no");
    // The reply is discarded; only a missing answer is logged, by perform.
    get (endpoint ("DbUpdateInuseField.php", q), shortMs);
    return true;
}

//==================================================================================================
bool CalibrationApi::runCloudCalibration (const std::function<void (const juce::String&)>& status)
{
    // status may be empty, so each progress text goes through this guard.
    auto show = [&status] (const juce::String& text) { if (status) status (text); };

    show ("Initializing cloud...");
    // && stops at the first false, so later calls are skipped; destroySession and updateInUseField
    // are reached only when every earlier call passes.
    if (! (ping() && checkMicFile (microphoneSerial) && queryServerStatus() && queryNumberOfRequests()
           && upsertMachineAndSession() && startSession() && createFolder()
           && updateStatus ("FolderCreated") && updateStatus ("DataZipped")))
        return false;

    show ("Uploading...");
    if (! (uploadUserData() && updateStatus ("Uploaded") && updateStatus ("Calibrating...")))
        return false;

    show ("Calibrating...");
    // The autocal text is fetched before and after runAutocal; each download deletes and rewrites
    // the same file, so the second copy replaces the first.
    if (! (downloadAutocalText() && runAutocal() && downloadAutocalText() && keepSessionAlive()
           && updateAutocalDuration()))
        return false;

    show ("Downloading...");
    return downloadResults() && updateStatus ("Downloaded") && updateStatus ("Completed")
        && destroySession() && updateInUseField();
}
