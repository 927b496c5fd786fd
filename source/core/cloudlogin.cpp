/*
 * Runs a cloud login on a worker thread of its own and brings its answer back to the message
 * thread. login fills an Attempt shared by the object, the thread and the posted callback, and
 * starts the worker. The worker performs the blocking request and posts a call to finish. finish
 * records the login in the configuration and reports to done. Whichever holder ends last frees the
 * Attempt, and the destructor clears owner and sets dropped, so a late result is ignored and the
 * request is cancelled.
 */
#include "core/cloudlogin.h"

#include "core/appconfig.h"
#include "core/jsonutil.h"
#include "core/logtext.h"

#include <juce_events/juce_events.h>

// One login request: filled on the message thread, worked on by the worker, read back on the
// message thread. owner is cleared when the CloudLogin goes, so a late result is dropped, and
// dropped ends the request that would bring it.
struct CloudLogin::Attempt
{
    juce::String emailAddress, password;
    Answer answer;
    std::function<void (bool)> done;
    CloudLogin* owner = nullptr; // message thread only
    std::atomic<bool> dropped { false };
};

CloudLogin::CloudLogin (AppConfig& configToUse, CloudSettings settings)
    : config (configToUse), cloud (std::move (settings))
{
}

CloudLogin::~CloudLogin()
{
    if (pending != nullptr)
    {
        // Cleared on the message thread, the same thread on which the posted callback checks
        // owner, so finish never runs on a destroyed object.
        pending->owner = nullptr;
        pending->dropped = true;
    }

    // dropped makes the request's isCancelled return true, so this join waits only for the request
    // to end early.
    if (worker.joinable())
        worker.join();
}

bool CloudLogin::restore (const juce::String& id, const juce::String& userName)
{
    loggedIn = false;

    if (id.isNotEmpty())
    {
        loginId = id;
        user = userName;
        loggedIn = true;
    }

    return loggedIn;
}

bool CloudLogin::restoreFrom (const AppConfig& configuration)
{
    const auto values = configuration.get();
    return restore (values.cloudLoginId, values.cloudUser);
}

bool CloudLogin::login (const juce::String& emailAddress, const juce::String& password, std::function<void (bool)> done)
{
    if (pending != nullptr)
        return false;

    // The old login is forgotten before the request starts, so a failed attempt leaves the user
    // logged out.
    loginId = {};
    loggedIn = false;

    if (worker.joinable())
        worker.join(); // the last one has posted its result already

    auto attempt = std::make_shared<Attempt>();
    attempt->emailAddress = emailAddress;
    attempt->password = password;
    attempt->done = std::move (done);
    attempt->owner = this;
    pending = attempt;

    // The settings are captured as a copy, so setCloudSettings during a running request does not
    // change it.
    worker = std::thread ([attempt, settings = cloud]
    {
        attempt->answer = request (settings, attempt->emailAddress, attempt->password,
                                   [&dropped = attempt->dropped] { return dropped.load(); });
        // The password is cleared as soon as the request returns, before the attempt is passed
        // through the message queue.
        attempt->password = {};

        juce::MessageManager::callAsync ([attempt]
        {
            // owner is null once the CloudLogin has gone: the result is then dropped and done is
            // never called.
            if (attempt->owner != nullptr)
                attempt->owner->finish (*attempt);
        });
    });

    return true;
}

void CloudLogin::finish (Attempt& attempt)
{
    // Cleared first, so a login started from inside done is accepted.
    pending = nullptr;
    bool result = false;

    if (attempt.answer.ok)
    {
        // The values before the change; they are restored when the save fails, so memory and file
        // keep the same login.
        const auto before = config.get();
        loginId = attempt.answer.loginId;
        user = attempt.answer.emailAddress;
        loggedIn = true;

        config.update ([this] (AppConfig::Values& v) { v.cloudLoginId = loginId; v.cloudUser = user; });
        result = config.save();

        // A login that is not on disk would be gone at the next start: it failed.
        if (! result)
        {
            config.update ([&before] (AppConfig::Values& v) { v.cloudLoginId = before.cloudLoginId; v.cloudUser = before.cloudUser; });
            loginId = {};
            loggedIn = false;
            juce::Logger::writeToLog ("Cloud login not kept: the configuration could not be saved");
        }
    }

    // Also called when the login failed, with false.
    if (attempt.done)
        attempt.done (result);
}

bool CloudLogin::logout()
{
    loggedIn = false;
    loginId = {};
    user = {};

    config.update ([] (AppConfig::Values& v) { v.cloudLoginId = {}; v.cloudUser = {}; });
    return config.save();
}

CloudLogin::Answer CloudLogin::request (const CloudSettings& cloud, const juce::String& emailAddress, const juce::String& password,
                                        std::function<bool()> isCancelled)
{
    Answer answer;
    const auto url = cloud.url (loginPath).withParameter ("emailAddress", emailAddress).withParameter ("password", password);
    // The address as logged: never the query, which holds the password.
    const auto address = LogText::clean (url.toString (false));

    // Checked before anything is sent, because the password travels in the query: any other scheme
    // logs only the address and returns a failed answer.
    if (! url.getScheme().equalsIgnoreCase ("https"))
    {
        juce::Logger::writeToLog ("Using URL " + address + " failed! The login is only sent over HTTPS");
        return answer;
    }

    auto loginRequest = cloud.get (url, cloud.requestTimeoutMs, cloud.maxReplyBytes);
    loginRequest.isCancelled = std::move (isCancelled);
    const auto response = HttpClient::get().perform (loginRequest);

    // A cancelled request and status 400 both return a failed answer without any log line; every
    // other non-200 status is logged with its code.
    if (response.failure == HttpClient::Failure::cancelled || response.status == 400)
        return answer;

    if (response.status != 200)
    {
        juce::Logger::writeToLog ("Using URL " + address + " failed with status code: " + juce::String (response.status));
        return answer;
    }

    if (! response.complete())
    {
        juce::Logger::writeToLog ("Using URL " + address + " failed!");
        return answer;
    }

    juce::var reply;
    if (JsonUtil::parse (response.bodyAsText(), reply).failed())
        return answer;

    const auto userRecord = reply["user"];
    answer.loginId = userRecord["loginId"].toString();
    answer.emailAddress = userRecord["emailAddress"].toString();
    // Success rests only on a non-empty user.loginId: a reply that lacks it, or is not an object,
    // gives ok false with empty fields.
    answer.ok = answer.loginId.isNotEmpty();
    return answer;
}
