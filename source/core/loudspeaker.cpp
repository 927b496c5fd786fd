#include "core/loudspeaker.h"

#include "core/appconfig.h"
#include "core/globals.h"
#include "core/httpclient.h"
#include "core/jsonutil.h"
#include "core/logtext.h"

namespace
{
    using SharedLock = std::shared_lock<std::shared_mutex>;
    using ExclusiveLock = std::unique_lock<std::shared_mutex>;

    constexpr int maxEventLogEntries = 101;

    // Outside text in log lines and event entries: a MAC address, a URL, a device's reply.
    constexpr int maxMacChars = 64;
    constexpr int maxUrlChars = 300;
    constexpr int maxReplyChars = 200;
    constexpr int maxEventChars = 500;
}

//==================================================================================================
juce::String Loudspeaker::Credentials::encode (const juce::String& user, const juce::String& password)
{
    const auto pair = user + ":" + password;
    return juce::Base64::toBase64 (pair.toRawUTF8(), pair.getNumBytesAsUTF8());
}

//==================================================================================================
class Loudspeaker::WriteBackJob : public juce::ThreadPoolJob
{
public:
    explicit WriteBackJob (Loudspeaker& l) : ThreadPoolJob ("write-back"), owner (l) {}

    JobStatus runJob() override
    {
        // Whatever happens, the mark comes off, so the loudspeaker is never stalled for good.
        struct ClearRunning
        {
            std::atomic<bool>& flag;
            ~ClearRunning() { flag = false; }
        } clearRunning { owner.jobRunning };

        ExceptionReport::guard ("loudspeaker", __LINE__, [this] { owner.runPendingWrites(); });
        return jobHasFinished;
    }

private:
    Loudspeaker& owner;
};

//==================================================================================================
Loudspeaker::Loudspeaker (const juce::String& ip, const juce::String& mac, const juce::String& type)
    : stateBroadcaster (std::make_unique<juce::ChangeBroadcaster>()),
      meterBroadcaster (std::make_unique<juce::ChangeBroadcaster>()),
      zoneBroadcaster (std::make_unique<juce::ChangeBroadcaster>()),
      danteIdentity (std::make_unique<DanteIdentity>()),
      writeBackJob (std::make_unique<WriteBackJob> (*this))
{
    const auto config = appConfig.get();

    ExclusiveLock lock (dataLock);
    settings.mac = mac;
    settings.ip = ip;
    settings.type = type;
    setConnectionStatus ("Offline");

    credentials.user = config.username;
    credentials.password = config.password;
    credentials.encoded = Credentials::encode (config.username, config.password);
    lock.unlock();

    startTimer (0, 100);
    startTimer (2, 20000);
}

Loudspeaker::~Loudspeaker()
{
    stopTimer (0);
    stopTimer (1);
    stopTimer (2);

    // The job refers to this object: take it out of the pool, or wait until it has ended.
    // Jobs of other loudspeakers stay where they are.
    threadPool.removeJob (writeBackJob.get(), true, -1);

    writeHeldRepeats (true);
}

void Loudspeaker::initialize (const juce::String& ip)
{
    {
        ExclusiveLock lock (dataLock);
        updateStatus = {};
        setConnectionStatus ("Initializing");

        if (ip.isNotEmpty())
        {
            settings.ip = ip;
            baseUrl = "http://" + ip + ":9000/";
        }
    }

    openNetworkLog();
    fullRefresh.set();
}

void Loudspeaker::openNetworkLog()
{
    // Only the MAC's hex digits name the file; a device without a usable MAC gets no log.
    const auto stem = macForFileName (getMac());

    // The job may be writing to the log while the message thread initialises again.
    std::lock_guard<std::mutex> lock (logLock);

    if (networkLog != nullptr || stem.isEmpty())
        return;

    networkLog.reset (juce::FileLogger::createDateStampedLogger (logFile.getParentDirectory().getFullPathName(),
                                                                 stem + "_network", ".log", "Connected!"));
}

bool Loudspeaker::hasPendingWork() const noexcept
{
    for (auto* flag : { &fullRefresh, &eventsPoll, &eventsSetup, &audioRefresh, &volumePending, &profileRestore,
                        &inputsPending, &delayPending, &sensitivityPending, &ledPending, &firmwareUpload,
                        &powerPending, &issPending, &roomFiltersPending })
        if (flag->isSet())
            return true;

    return false;
}

void Loudspeaker::timerCallback (int timerId)
{
    if (timerId == 1)
    {
        eventsPoll.set();
        return;
    }

    if (timerId == 2)
    {
        eventsSetup.set();
        writeHeldRepeats (false);
        return;
    }

    if (jobRunning || ! hasPendingWork())
        return;

    {
        SharedLock lock (dataLock);
        if (connectionStatus == "Offline" || connectionStatus == "Unauthorized")
            return;
    }

    // The pool lets go of a finished job just after it returns: wait for that tick.
    if (threadPool.contains (writeBackJob.get()))
        return;

    jobRunning = true;
    threadPool.addJob (writeBackJob.get(), false);
}

//==================================================================================================
Loudspeaker::Settings Loudspeaker::getSettings() const
{
    SharedLock lock (dataLock);
    return settings;
}

Loudspeaker::AcousticSettings Loudspeaker::getAcousticSettings() const
{
    SharedLock lock (dataLock);
    AcousticSettings a;
    a.inputMode = inputMode;
    a.inputFlags = inputFlags;
    a.mute = mute;
    a.level = level;
    a.filters = filters;
    a.delay = delay;
    a.sensitivity = sensitivity;
    return a;
}

Filter Loudspeaker::getFilter (int slot) const
{
    if (slot < 0 || slot >= (int) filters.size())
        return {};

    SharedLock lock (dataLock);
    return filters[(size_t) slot];
}

Loudspeaker::MeterValues Loudspeaker::getMeterValues() const
{
    SharedLock lock (dataLock);
    return meters;
}

Loudspeaker::Status Loudspeaker::getStatus() const
{
    SharedLock lock (dataLock);
    Status s;
    s.errorSeverity = errorSeverity;
    s.connectionStatus = connectionStatus;
    s.powerState = powerState;
    s.poeAllocatedPwr = poeAllocatedPwr;
    s.poePd15W = poePd15W;
    s.availableUpdate = availableUpdate;
    s.updateStatus = updateStatus;
    s.releaseNote = releaseNote;
    s.updateFile = updateFile;
    s.clipDetected = clipDetected;
    return s;
}

Loudspeaker::DeviceInfo Loudspeaker::getDeviceInfo() const
{
    SharedLock lock (dataLock);
    return deviceInfo;
}

DanteIdentity Loudspeaker::getDanteIdentityCopy() const
{
    SharedLock lock (dataLock);
    return danteIdentity != nullptr ? *danteIdentity : DanteIdentity {};
}

Loudspeaker::Credentials Loudspeaker::getCredentials() const
{
    SharedLock lock (dataLock);
    return credentials;
}

Loudspeaker::FrequencyResponse Loudspeaker::getFrequencyResponse() const
{
    SharedLock lock (dataLock);
    return frequencyResponse;
}

Loudspeaker::LedSettings Loudspeaker::getLed() const
{
    SharedLock lock (dataLock);
    return led;
}

Loudspeaker::Features Loudspeaker::getFeatures() const
{
    SharedLock lock (dataLock);
    return features;
}

Loudspeaker::SleepSettings Loudspeaker::getSleepSettings() const
{
    SharedLock lock (dataLock);
    return sleep;
}

juce::StringArray Loudspeaker::getEventLog() const
{
    SharedLock lock (dataLock);
    return eventLog;
}

juce::String Loudspeaker::getEventLogText() const
{
    SharedLock lock (dataLock);
    juce::String text;

    for (auto& entry : eventLog)
        text << entry.substring (0, 100) << "\n";

    return text;
}

juce::String Loudspeaker::getStatusText() const
{
    SharedLock lock (dataLock);

    if (connectionStatus == "Offline")                     return "Offline";
    if (powerState == "ISS_SLEEP" || powerState == "SLEEP") return "Sleep";
    if (powerState == "STANDBY")                           return "Standby";
    if (updateStatus == "Confirm")                         return "Confirm update";
    if (updateStatus == "Updating")                        return "Updating";
    if (availableUpdate.isNotEmpty())                      return "Update available";
    if (errorSeverity.isNotEmpty())                        return errorSeverity;
    if (connectionStatus == "Online")                      return "Online";
    if (connectionStatus == "Unauthorized")                return "Unauthorized";
    return "unknown status...";
}

juce::String Loudspeaker::getInputModeText() const
{
    SharedLock lock (dataLock);

    if (inputMode == "DIGITAL")  return "AoIP";
    if (inputMode == "NO_INPUT") return "No input";
    if (inputMode == "MIX")      return "Mix";
    if (inputMode == "ANALOG")   return "Analog";
    return inputMode;
}

juce::String Loudspeaker::getBaseUrl() const
{
    SharedLock lock (dataLock);
    return baseUrl;
}

juce::String Loudspeaker::getApiVersion() const
{
    SharedLock lock (dataLock);
    return apiVer;
}

juce::String Loudspeaker::getIp() const
{
    SharedLock lock (dataLock);
    return settings.ip;
}

juce::String Loudspeaker::getMac() const
{
    SharedLock lock (dataLock);
    return settings.mac;
}

//==================================================================================================
bool Loudspeaker::setVolume (bool newMute, float newLevel)
{
    ExclusiveLock lock (dataLock);
    mute = newMute;
    level = newLevel;
    volumePending.set();
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::setSensitivity (float newSensitivity)
{
    ExclusiveLock lock (dataLock);
    sensitivity = newSensitivity;
    sensitivityPending.set();
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::setDelay (float newDelay)
{
    ExclusiveLock lock (dataLock);
    delay = newDelay;
    delayPending.set();
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::setCredentials (const juce::String& user, const juce::String& password)
{
    ExclusiveLock lock (dataLock);
    credentials.user = user;
    credentials.password = password;
    credentials.encoded = Credentials::encode (user, password);
    return true;
}

bool Loudspeaker::startFirmwareUpdate()
{
    // A new update gets all its attempts, whatever an earlier one used up.
    failedUploads = 0;

    ExclusiveLock lock (dataLock);
    firmwareUpload.set();
    return true;
}

//==================================================================================================
juce::String Loudspeaker::timeStamp()
{
    return juce::Time::getCurrentTime().toString (true, true, true, true);
}

void Loudspeaker::addEvent (const juce::String& text)
{
    // Entries carry device and cloud text (names, versions, replies): one line each, bounded.
    const auto entry = LogText::clean (text, maxEventChars);
    const auto time = timeStamp();
    writeAppLog (LogText::clean (settings.mac, maxMacChars) + " " + entry, true);

    if (eventLog.size() >= maxEventLogEntries)
        eventLog.removeRange (maxEventLogEntries - 1, eventLog.size());

    eventLog.insert (0, time + " " + entry);
}

void Loudspeaker::addError (const juce::String& severity, const juce::String& message)
{
    if (severity.isEmpty())
    {
        errorSeverity = {};
        eventLog.clear();
    }
    else if (errorSeverity != "Error")
    {
        errorSeverity = severity;
    }

    addEvent (severity + ": " + message);
    stateBroadcaster->sendChangeMessage();
}

void Loudspeaker::setConnectionStatus (const juce::String& status)
{
    connectionStatus = status;
    addEvent ("Connection status: " + status);
    stateBroadcaster->sendChangeMessage();
}

void Loudspeaker::addErrorLocked (const juce::String& severity, const juce::String& message)
{
    ExclusiveLock lock (dataLock);
    addError (severity, message);
}

void Loudspeaker::setConnectionStatusLocked (const juce::String& status)
{
    ExclusiveLock lock (dataLock);
    setConnectionStatus (status);
}

//==================================================================================================
juce::String Loudspeaker::macForFileName (const juce::String& mac)
{
    const auto digits = mac.retainCharacters ("0123456789abcdefABCDEF");
    return digits.length() == 12 ? digits : juce::String();
}

juce::String Loudspeaker::redactForLog (const juce::String& text)
{
    // Masks the string value of any "auth" or "password" member and any Authorization
    // header value, whatever else the text holds; it need not be valid JSON.
    juce::String result;
    auto rest = text;

    for (;;)
    {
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

        if (best < 0)
            break;

        auto afterKey = best + key.length();
        result << rest.substring (0, afterKey);
        rest = rest.substring (afterKey);

        // Skip blanks and the colon, then mask a quoted value.
        auto p = rest.getCharPointer();
        int skipped = 0;
        while (! p.isEmpty() && (juce::CharacterFunctions::isWhitespace (*p) || *p == ':'))
        {
            ++p;
            ++skipped;
        }

        if (*p != '"')
            continue;

        int end = skipped + 1;
        for (auto q = p + 1; ! q.isEmpty() && *q != '"'; ++q, ++end)
            if (*q == '\\' && ! (q + 1).isEmpty())
            {
                ++q;
                ++end;
            }

        result << rest.substring (0, skipped) << "\"***\"";
        rest = rest.substring (end + 1);
    }

    result << rest;
    return HttpClient::redactHeaders (result);
}

juce::String Loudspeaker::jsonBody (juce::DynamicObject* object)
{
    return juce::JSON::toString (juce::var (object), false, 10);
}

bool Loudspeaker::parseReply (const juce::String& body, juce::var& parsed)
{
    // An empty reply parses "successfully" to void: treat it as the failed read it is.
    if (body.isEmpty())
        return false;

    return JsonUtil::parse (body, parsed).wasOk();
}

juce::URL Loudspeaker::endpointUrl (const juce::String& path) const
{
    SharedLock lock (dataLock);
    return juce::URL (baseUrl + path);
}

void Loudspeaker::writeAppLog (const juce::String& line, bool stamped)
{
    const auto prefix = stamped ? timeStamp() + " " : juce::String();
    std::lock_guard<std::mutex> lock (logLock);

    for (auto& l : (stamped ? stampedAppLogRepeats : appLogRepeats).pass (line, RepeatedLineFilter::now()))
        juce::Logger::writeToLog (prefix + l);
}

void Loudspeaker::writeNetworkLog (const juce::String& line, bool collapseRepeats)
{
    const auto prefix = timeStamp() + " ";
    std::lock_guard<std::mutex> lock (logLock);

    if (networkLog == nullptr)
        return;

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

    auto take = [all, now] (RepeatedLineFilter& filter) { return all ? filter.flush() : filter.expire (now); };

    for (auto& l : take (appLogRepeats))
        juce::Logger::writeToLog (l);

    for (auto& l : take (stampedAppLogRepeats))
        juce::Logger::writeToLog (prefix + l);

    const auto network = take (networkLogRepeats);
    if (networkLog != nullptr)
        for (auto& l : network)
            networkLog->logMessage (prefix + l);
}

void Loudspeaker::reportFailure (const juce::String& severity, const juce::String& message)
{
    if (! lastRequestRefused)
        addErrorLocked (severity, message);
}

juce::String Loudspeaker::requestHeaders (bool withContentType) const
{
    const auto connection = appConfig.getConnectionType();
    juce::String encoded;

    {
        SharedLock lock (dataLock);
        encoded = credentials.encoded;
    }

    auto headers = "Authorization: Basic " + encoded + "\r\nConnection: " + connection;

    if (withContentType)
        headers << "\r\nContent-Type: application/json";

    return headers;
}

int Loudspeaker::putRequest (const juce::URL& url, const juce::String& body)
{
    const auto urlText = url.toString (true);

    {
        SharedLock lock (dataLock);
        lastRequestRefused = connectionStatus != "Online" && ! urlText.contains ("device/pwr");

        if (lastRequestRefused)
            return -1;
    }

    HttpClient::Request request;
    request.method = "PUT";
    request.url = urlText;
    request.headers = requestHeaders (true);
    request.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    request.timeoutMs = putTimeoutMs;
    request.connectTimeoutMs = putTimeoutMs;
    request.maxRedirects = 5;

    const auto response = HttpClient::get().perform (request);

    if (response.status == 200)
    {
        failureCount = 0;

        if (! response.complete())
        {
            const auto shownUrl = LogText::clean (urlText, maxUrlChars);
            const auto logged = redactForLog (body);
            writeAppLog ("Failed to connect " + shownUrl + " , status code = " + juce::String (response.status));
            writeAppLog ("Postdata : " + logged);
            writeNetworkLog ("Failed in PUT " + shownUrl + " " + logged);
        }

        return 200;
    }

    handleFailedStatus (Method::put, url, body, response.status);
    return response.status;
}

juce::String Loudspeaker::getRequest (const juce::URL& url, int timeoutMs)
{
    const auto urlText = url.toString (true);
    const auto path = url.toString (false);

    {
        SharedLock lock (dataLock);
        lastRequestRefused = connectionStatus != "Online" && ! path.contains ("device/info");

        if (lastRequestRefused)
            return {};
    }

    const bool download = urlText.contains ("test/download");

    HttpClient::Request request;
    request.method = "GET";
    request.url = urlText;
    request.headers = requestHeaders (false);
    request.timeoutMs = timeoutMs;
    request.connectTimeoutMs = juce::jmin (timeoutMs, readTimeoutMs);
    request.maxRedirects = 5;
    request.discardBody = download; // a throughput test: count the bytes, keep none

    const auto response = HttpClient::get().perform (request);

    if (response.status == 200 && response.complete())
    {
        failureCount = 0;
        return download ? juce::String() : response.bodyAsText();
    }

    if (response.status == 200)
    {
        const auto shownUrl = LogText::clean (urlText, maxUrlChars);
        writeAppLog ("Failed to GET " + shownUrl + " , status code = " + juce::String (response.status));
        writeNetworkLog ("Failed to connect " + shownUrl + " , status code = " + juce::String (response.status));
        return {};
    }

    handleFailedStatus (Method::get, url, {}, response.status);
    return {};
}

void Loudspeaker::handleFailedStatus (Method method, const juce::URL& url, const juce::String& body, int status)
{
    // The address in the URL came from discovery or a device file.
    const auto urlText = LogText::clean (url.toString (true), maxUrlChars);
    const auto path = url.toString (false);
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
            addErrorLocked ("Error", "Bad request: " + urlText);
            return;

        case 404:
            if (! put && path.contains ("device/iss"))
                return; // devices without automatic sleep: not an error

            writeAppLog ("Not found: " + urlText);
            logFailedPut();
            addErrorLocked ("Error", "Not found: " + urlText);
            return;

        case 401:
        {
            if (put)
            {
                writeAppLog ("Unauthorized: " + urlText);
                ExclusiveLock lock (dataLock);
                addError ("Unauthorized", "You don't have permission to access this device! Please provide credentials.");
                setConnectionStatus ("Unauthorized");
                return;
            }

            if (path.contains ("devel/trace"))
            {
                addErrorLocked ("Warning", "Looks like devel/trace is not supported, please update firmware...");
                return;
            }

            writeAppLog ("Unauthorized: " + urlText);
            ExclusiveLock lock (dataLock);
            if (connectionStatus != "Unauthorized")
                setConnectionStatus ("Unauthorized");
            return;
        }

        case 503:
        {
            writeAppLog ("Service unavailable: " + urlText);
            addErrorLocked ("Warning", "Service unavailable: " + urlText);

            // A busy device is asked to become active.
            ExclusiveLock lock (dataLock);
            powerState = "ACTIVE";
            powerPending.set();
            stateBroadcaster->sendChangeMessage();
            return;
        }

        default:
        {
            writeAppLog ("Could not connect: " + urlText);

            if (failureCount > 3)
            {
                ExclusiveLock lock (dataLock);
                setConnectionStatus ("Offline");
                addError ("Error", "Could not connect to: " + urlText);

                if (put)
                    setConnectionStatus ("Offline");
            }

            ++failureCount;
            return;
        }
    }
}

//==================================================================================================
// Identity and capability endpoints.

namespace
{
    // An API version names a path segment: only a plain token may go into a URL.
    bool isPlainToken (const juce::String& text)
    {
        return text.isNotEmpty() && text.length() <= 32
            && text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-")
            && text != "." && text != "..";
    }
}

bool Loudspeaker::readDeviceInfo()
{
    std::lock_guard<std::mutex> request (requestLock);

    return guarded (__LINE__, [&]
    {
        juce::String ip;
        {
            SharedLock lock (dataLock);
            ip = settings.ip;
        }

        juce::var reply;
        if (! parseReply (getRequest (juce::URL ("http://" + ip + ":9000/device/info"), readTimeoutMs), reply))
            return false;

        ExclusiveLock lock (dataLock);
        deviceInfo.hwId       = reply["hwId"].toString();
        deviceInfo.model      = reply["model"].toString();
        deviceInfo.technology = reply["technology"].toString();
        deviceInfo.fwId       = reply["fwId"].toString();
        deviceInfo.baseId     = reply["baseId"].toString();
        deviceInfo.category   = reply["category"].toString();
        deviceInfo.upgradeId  = reply["upgradeId"].toString();

        if ((bool) reply["confirmFwUpdate"])
        {
            updateStatus = "Confirm";
            addEvent ("Update ready, needs confirming");
        }

        auto version = reply["apiVer"].toString();

        if (version.isNotEmpty() && ! isPlainToken (version))
        {
            addEvent ("Ignored an API version that is not a plain name");
            version = {};
        }

        apiVer = version;

        if (version.isNotEmpty())
        {
            baseUrl = "http://" + ip + ":9000/api/" + version + "/";

            if (! supportedApiVersions.contains (version))
                addError ("Error", "Api version " + version + " is not supported in application. Please update software.");
        }

        stateBroadcaster->sendChangeMessage();
        return true;
    });
}

bool Loudspeaker::confirmFirmwareUpdate()
{
    std::lock_guard<std::mutex> request (requestLock);

    juce::String ip;
    {
        SharedLock lock (dataLock);
        ip = settings.ip;
    }

    auto* body = new juce::DynamicObject();
    body->setProperty ("confirmFwUpdate", true);

    if (putRequest (juce::URL ("http://" + ip + ":9000/device/info"), jsonBody (body)) != 200)
    {
        reportFailure ("Error", "ConfirmFwUpdate failed!");
        return false;
    }

    ExclusiveLock lock (dataLock);
    updateStatus = {};
    availableUpdate = {};
    releaseNote = {};
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::readDeviceId()
{
    std::lock_guard<std::mutex> request (requestLock);

    const bool done = guarded (__LINE__, [&]
    {
        juce::var reply;
        if (parseReply (getRequest (endpointUrl ("device/id"), readTimeoutMs), reply))
        {
            ExclusiveLock lock (dataLock);
            settings.mac = reply["mac"].toString();
            deviceInfo.barcode = reply["barcode"].toString();
            return true;
        }

        return false;
    });

    if (done)
        return true;

    reportFailure ("Error", "Reading id failed...");
    return false;
}

bool Loudspeaker::readFeatures()
{
    std::lock_guard<std::mutex> request (requestLock);

    const bool done = guarded (__LINE__, [&]
    {
        juce::var reply;
        if (parseReply (getRequest (endpointUrl ("device/features"), readTimeoutMs), reply))
        {
            // Other threads copy the flags through getFeatures(), so they are stored under the lock.
            ExclusiveLock lock (dataLock);
            features.voviviv  = (bool) reply["voviviv"];
            features.rAVEzuze = (bool) reply["rAVEzuze"];
            features.digital  = (bool) reply["digital"];
            features.analog   = (bool) reply["analog"];
            return true;
        }

        return false;
    });

    if (done)
        return true;

    reportFailure ("Error", "Reading features failed...");
    return false;
}

bool Loudspeaker::readDanteIdentity()
{
    std::lock_guard<std::mutex> request (requestLock);

    const bool done = guarded (__LINE__, [&]
    {
        juce::var reply;
        if (parseReply (getRequest (endpointUrl ("aoip/dante/identity"), readTimeoutMs), reply))
        {
            ExclusiveLock lock (dataLock);
            danteIdentity->fname = reply["fname"].toString();
            danteIdentity->id = reply["id"].toString();
            return true;
        }

        return false;
    });

    if (done)
        return true;

    reportFailure ("Error", "Reading dante identity failed...");
    return false;
}

//==================================================================================================
// Power, automatic sleep and LED.

bool Loudspeaker::setPowerState (const juce::String& state)
{
    ExclusiveLock lock (dataLock);
    powerState = state;
    powerPending.set();
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::writePowerState (const juce::String& state)
{
    std::lock_guard<std::mutex> request (requestLock);

    auto* body = new juce::DynamicObject();
    body->setProperty ("state", state);

    if (putRequest (endpointUrl ("device/pwr"), jsonBody (body)) != 200)
    {
        reportFailure ("Error", "Setting power settings failed!");
        return false;
    }

    ExclusiveLock lock (dataLock);
    // While a newer wish of the user is pending it stays in place; the job sends it next.
    if (! powerPending.isSet())
        powerState = state;

    if (state == "BOOT")
    {
        errorSeverity = {};
        setConnectionStatus ("Offline");
    }

    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::readPowerState()
{
    std::lock_guard<std::mutex> request (requestLock);

    const bool done = guarded (__LINE__, [&]
    {
        juce::var reply;
        if (parseReply (getRequest (endpointUrl ("device/pwr"), readTimeoutMs), reply))
        {
            ExclusiveLock lock (dataLock);

            // A state the user asked for and the job has not sent yet is not overwritten.
            if (! powerPending.isSet())
                powerState = reply["state"].toString();

            poeAllocatedPwr = JsonUtil::toFloat (JsonUtil::toDouble (reply["poeAllocatedPwr"]));
            poePd15W = (bool) reply["poePd15W"];

            if (poePd15W)
                addEvent ("Device cannot operate on full power");

            return true;
        }

        return false;
    });

    if (done)
        return true;

    reportFailure ("Error", "Reading power state failed...");
    return false;
}

bool Loudspeaker::setIssSettings (int sleepDelay, int threshold, int ledIntensity)
{
    ExclusiveLock lock (dataLock);
    sleep.sleepDelay = sleepDelay;
    sleep.threshold = threshold;
    sleep.ledIntensity = ledIntensity;
    sleep.ledDisable = false;
    issPending.set();
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::writeIssSettings (int sleepDelay, int threshold, int ledIntensity, bool ledDisable)
{
    std::lock_guard<std::mutex> request (requestLock);

    auto* body = new juce::DynamicObject();
    body->setProperty ("sleepDelay", sleepDelay);
    body->setProperty ("threshold", threshold);
    body->setProperty ("ledIntensity", ledIntensity);
    body->setProperty ("ledDisable", ledDisable);

    if (putRequest (endpointUrl ("device/iss"), jsonBody (body)) != 200)
    {
        reportFailure ("Error", "Writing iss settings failed!");
        return false;
    }

    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::readIssSettings()
{
    std::lock_guard<std::mutex> request (requestLock);

    return guarded (__LINE__, [&]
    {
        juce::var reply;
        if (! parseReply (getRequest (endpointUrl ("device/iss"), readTimeoutMs), reply))
            return false;

        ExclusiveLock lock (dataLock);

        // Values the user changed and the job has not sent yet stay as the user set them.
        if (! issPending.isSet())
        {
            sleep.ledDisable   = (bool) reply["ledDisable"];
            sleep.ledIntensity = JsonUtil::toInt (reply["ledIntensity"]);
            sleep.sleepDelay   = JsonUtil::toInt (reply["sleepDelay"]);
            sleep.threshold    = JsonUtil::toInt (reply["threshold"]);
        }

        sleep.meas      = JsonUtil::toFloat (JsonUtil::toDouble (reply["meas"]));
        sleep.supported = (bool) reply["supported"];
        return true;
    });
}

bool Loudspeaker::setLed (bool takeControl, bool flashing, const juce::String& colour, int intensity, int ledIntensity)
{
    ExclusiveLock lock (dataLock);
    led.takeControl = takeControl;
    led.flashing = flashing;
    led.colour = colour;
    led.intensity = intensity;
    led.ledIntensity = ledIntensity;
    ledPending.set();
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::writeLed (bool takeControl, bool flashing, const juce::String& colour, int intensity, int ledIntensity)
{
    std::lock_guard<std::mutex> request (requestLock);

    const bool done = guarded (__LINE__, [&]
    {
        auto* body = new juce::DynamicObject();
        body->setProperty ("take", takeControl);
        body->setProperty ("flash", flashing);
        body->setProperty ("color", colour);
        body->setProperty ("intensity", intensity);
        body->setProperty ("ledIntensity", ledIntensity);

        if (putRequest (endpointUrl ("device/led"), jsonBody (body)) == 200)
        {
            ExclusiveLock lock (dataLock);
            if (! ledPending.isSet())
                led.takeControl = takeControl;
            stateBroadcaster->sendChangeMessage();
            return true;
        }

        return false;
    });

    if (done)
        return true;

    reportFailure ("Error", "Setting led failed!");
    return false;
}

bool Loudspeaker::readLed()
{
    std::lock_guard<std::mutex> request (requestLock);

    return guarded (__LINE__, [&]
    {
        juce::var reply;
        if (! parseReply (getRequest (endpointUrl ("device/led"), readTimeoutMs), reply))
            return false;

        ExclusiveLock lock (dataLock);

        if (! ledPending.isSet())
        {
            led.colour       = reply["color"].toString();
            led.flashing     = (bool) reply["flashing"];
            led.intensity    = JsonUtil::toInt (reply["intensity"]);
            led.ledIntensity = JsonUtil::toInt (reply["ledIntensity"]);
            led.takeControl  = (bool) reply["takeControl"];
        }

        return true;
    });
}

//==================================================================================================
// Event subscription, polled meters, traces and throughput tests.

bool Loudspeaker::setupEvents()
{
    std::lock_guard<std::mutex> request (requestLock);
    const auto config = appConfig.get();

    auto* body = new juce::DynamicObject();
    body->setProperty ("ip", config.networkInterfaceIp);
    body->setProperty ("port", config.monitorport);
    body->setProperty ("duration", 60);

    const auto status = putRequest (endpointUrl ("events/setup"), jsonBody (body));

    if (status == 200)
        return true;

    if (status != 503) // the request layer has already asked the device to wake up
        reportFailure ("Error", "Enabling event tracking failed!");

    return false;
}

bool Loudspeaker::pollEvents()
{
    std::lock_guard<std::mutex> request (requestLock);

    return guarded (__LINE__, [&]
    {
        {
            SharedLock lock (dataLock);
            if (powerState != "ACTIVE")
                return false;
        }

        const auto body = getRequest (endpointUrl ("events"), readTimeoutMs);
        if (body.isEmpty())
            return false;

        juce::var reply;
        if (JsonUtil::parse (body, reply).failed())
        {
            addErrorLocked ("Warning", "Reading events failed: " + LogText::clean (body, maxReplyChars));
            return false;
        }

        auto number = [&reply] (const char* key) { return JsonUtil::toFloat (JsonUtil::toDouble (reply[key])); };

        ExclusiveLock lock (dataLock);
        meters.psuAmp    = number ("psuAmp");
        meters.psuMains  = number ("psuMains");
        meters.pot       = (bool) reply["pot"];
        meters.mic       = (bool) reply["mic"];
        meters.locked    = (bool) reply["locked"];
        meters.cpuT      = number ("cpuT");
        meters.cpuLoad   = number ("cpuLoad");
        meters.inLevel   = number ("inLevel");
        meters.twLevel   = number ("twLevel");
        meters.mdLevel   = number ("mdLevel");
        meters.bsLevel   = number ("bsLevel");
        meters.meanLevel = (meters.bsLevel + meters.twLevel) * 0.5f;
        meters.lfeLevel  = number ("lfeevel"); // the device's own spelling
        meters.twCoilT   = number ("twCoilT");
        meters.mdCoilT   = number ("mdCoilT");
        meters.bsCoilT   = number ("bsCoilT");
        meters.fanSpeed  = number ("fanSpeed");
        meters.micLevel  = number ("micLevel");
        meters.potLevel  = number ("potLevel");
        meters.prot      = number ("prot");
        meters.clip      = number ("clip");
        meterBroadcaster->sendChangeMessage();
        return true;
    });
}

bool Loudspeaker::startTrace()
{
    std::lock_guard<std::mutex> request (requestLock);

    const bool done = guarded (__LINE__, [&]
    {
        const auto config = appConfig.get();

        auto* source = new juce::DynamicObject();
        source->setProperty ("all", "info");

        auto* body = new juce::DynamicObject();
        body->setProperty ("source", juce::var (source));
        body->setProperty ("ip", config.networkInterfaceIp);
        body->setProperty ("port", config.monitorport);
        body->setProperty ("duration", 0);

        if (putRequest (endpointUrl ("devel/trace"), jsonBody (body)) == 200)
        {
            ExclusiveLock lock (dataLock);
            stateBroadcaster->sendChangeMessage();
            return true;
        }

        return false;
    });

    if (done)
        return true;

    reportFailure ("Error", "Writing traces failed!");
    return false;
}

bool Loudspeaker::readTrace()
{
    std::lock_guard<std::mutex> request (requestLock);

    return guarded (__LINE__, [&]
    {
        juce::var reply;
        return parseReply (getRequest (endpointUrl ("devel/trace"), readTimeoutMs), reply);
    });
}

int Loudspeaker::putRawBody (const juce::String& url, juce::MemoryBlock data, int timeoutMs)
{
    HttpClient::Request upload;
    upload.method = "PUT";
    upload.url = url;
    upload.headers = requestHeaders (false) + "\r\nContent-Type: application/octet-stream";
    upload.body = std::move (data);
    upload.timeoutMs = timeoutMs;
    upload.connectTimeoutMs = timeoutMs;
    upload.maxRedirects = 5;

    const auto response = HttpClient::get().perform (upload);

    // Every upload is on record, each attempt a line of its own.
    const auto shownUrl = LogText::clean (url, maxUrlChars);

    if (response.status != 0)
    {
        writeNetworkLog ("PUT " + shownUrl, false);
        return response.status;
    }

    writeAppLog ("Failed to connect " + shownUrl + " , status code = " + juce::String (response.status));
    writeNetworkLog ("Failed in PUT " + shownUrl, false);
    return 0;
}

bool Loudspeaker::testUpload (const juce::File& file)
{
    std::lock_guard<std::mutex> request (requestLock);
    const auto url = endpointUrl ("test/upload").toString (true);

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
    {
        // Never send what a stream that failed to open would give.
        ExclusiveLock lock (dataLock);
        addEvent ("Upload test failed!");
        addError ("Error", "Upload test failed!");
        return false;
    }

    const auto status = putRawBody (url, std::move (data), throughputTimeoutMs);

    if (status != 0)
    {
        if (status != 200)
            return false;

        ExclusiveLock lock (dataLock);
        addEvent ("Upload completed!");
        return true;
    }

    ExclusiveLock lock (dataLock);
    addEvent ("Upload test failed!");
    addError ("Error", "Upload test failed!");
    return false;
}

bool Loudspeaker::testDownload()
{
    std::lock_guard<std::mutex> request (requestLock);
    getRequest (endpointUrl ("test/download"), throughputTimeoutMs);
    return true;
}

//==================================================================================================
// The write-back job and the refresh sequences.

template <typename Copy, typename Send>
void Loudspeaker::sendIfPending (DirtyFlag& flag, Copy&& copy, Send&& send)
{
    if (! flag.isSet())
        return;

    // The value and the flag's generation are taken together, so a change made while the
    // request is under way keeps the flag set and goes out with the next job.
    juce::uint64 token = 0;
    decltype (copy()) values;

    {
        SharedLock lock (dataLock);
        token = flag.token();
        values = copy();
    }

    if (send (values, token))
        flag.clearIfUnchanged (token);
}

void Loudspeaker::runPendingWrites()
{
    auto stopping = [this] { return writeBackJob->shouldExit(); };
    using Token = juce::uint64;

    sendIfPending (powerPending, [this] { return powerState; },
                   [this] (const juce::String& state, Token) { return writePowerState (state); });

    if (stopping()) return;
    sendIfPending (firmwareUpload, [this] { return updateFile; },
                   [this] (const juce::String&, Token) { return uploadFirmware(); });

    if (stopping()) return;
    sendIfPending (volumePending, [this] { return std::make_pair (level, mute); },
                   [this] (const std::pair<float, bool>& v, Token t) { return writeVolume (v.first, v.second, t); });

    if (stopping()) return;
    if (profileRestore.isSet())
    {
        bool restored = false;
        sendIfPending (profileRestore, [this] { return settings.profileIndex; },
                       [this, &restored] (int index, Token t) { return restored = restoreProfile (index, t); });

        if (restored)
            audioRefresh.set();
    }

    if (stopping()) return;
    sendIfPending (inputsPending, [this] { return std::make_pair (inputMode, inputFlags); },
                   [this] (const std::pair<juce::String, std::array<bool, 8>>& v, Token t) { return writeInputs (v.first, v.second, t); });

    if (stopping()) return;
    sendIfPending (delayPending, [this] { return delay; },
                   [this] (float v, Token t) { return writeDelay (v, t); });

    if (stopping()) return;
    sendIfPending (sensitivityPending, [this] { return sensitivity; },
                   [this] (float v, Token t) { return writeSensitivity (v, t); });

    if (stopping()) return;
    sendIfPending (ledPending, [this] { return led; },
                   [this] (const LedSettings& v, Token) { return writeLed (v.takeControl, v.flashing, v.colour, v.intensity, v.ledIntensity); });

    if (stopping()) return;
    sendIfPending (issPending, [this] { return sleep; },
                   [this] (const SleepSettings& v, Token) { return writeIssSettings (v.sleepDelay, v.threshold, v.ledIntensity, v.ledDisable); });

    if (stopping()) return;
    if (roomFiltersPending.isSet())
    {
        // Every slot marked changed, in slot order; the flag goes only when all of them went
        // out and no slot was marked again meanwhile.
        const auto pending = getChangedFilters();
        bool allWritten = true;

        for (auto& slot : pending.slots)
        {
            allWritten = writeRoomFilter (slot.filter, slot.generation) && allWritten;

            if (stopping())
                return;
        }

        if (allWritten)
            roomFiltersPending.clearIfUnchanged (pending.flagToken);
    }

    if (stopping()) return;
    sendIfPending (fullRefresh, [] { return 0; }, [this] (int, Token) { return refreshAll(); });

    if (stopping()) return;
    if (eventsPoll.isSet())
    {
        const auto token = eventsPoll.token();
        pollEvents();
        eventsPoll.clearIfUnchanged (token); // one poll, whatever its result
    }

    if (stopping()) return;
    sendIfPending (audioRefresh, [] { return 0; }, [this] (int, Token) { return refreshAudio(); });

    if (stopping()) return;
    sendIfPending (eventsSetup, [] { return 0; }, [this] (int, Token) { return setupEvents(); });
}

bool Loudspeaker::checkConnection()
{
    if (readDeviceInfo())
    {
        setConnectionStatusLocked ("Online");
        readPowerState();
        return true;
    }

    ExclusiveLock lock (dataLock);

    if (connectionStatus == "Unauthorized")
        return false;

    setConnectionStatus ("Offline");
    zoneBroadcaster->sendChangeMessage();
    return false;
}

bool Loudspeaker::refreshAll()
{
    if (! checkConnection())
        return false;

    auto sequence = [this]
    {
        if (! (readDeviceId() && readNetworkSettings() && readZone() && readVolume()))
            return false;

        if (getSettings().type != "loudspeaker")
            return true;

        // With the Dante flag set (by this read or an earlier one) the identity read decides,
        // so a device whose features read fails still gets its identity read.
        bool capabilities = readFeatures();

        if (getFeatures().voviviv)
            capabilities = readDanteIdentity();

        if (! capabilities)
            return false;

        if (! (readProfileList() && readInputs() && readPowerState()))
            return false;

        if (getStatus().powerState != "ACTIVE")
            return true;

        if (! readLed())
            return false;

        readIssSettings();
        setupEvents();
        readTrace();
        refreshAudio();
        return true;
    };

    const bool result = sequence();
    stateBroadcaster->sendChangeMessage();
    return result;
}

bool Loudspeaker::refreshAudio()
{
    const bool result = readInputs() && readRoomFilters() && readSensitivity() && readDelay();
    stateBroadcaster->sendChangeMessage();
    return result;
}
