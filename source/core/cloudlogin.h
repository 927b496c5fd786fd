#pragma once

#include "core/cloudsettings.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class AppConfig;

// Whether the user is logged in to the maker's cloud service, and under which login id. Start-up
// restores it from the configuration; login and logout save it there (keys "cloudLoginId" and
// "cloudUser").
//
// The login request carries the password in its query, as the cloud service expects, so it is
// sent over HTTPS only, and no log line ever holds the query. It runs on a thread of its own
// and its result comes back on the message thread, so a slow cloud never stalls the window.
//
// Threads: every member function runs on the message thread.
class CloudLogin
{
public:
    static constexpr const char* loginPath = "/SorvaneCloud/CloudServices/1.2/login/sorvanecommunity/userlogin.php";

    explicit CloudLogin (AppConfig& config, CloudSettings settings = CloudSettings::fromEnvironment());
    // Ends a running login's request (within about a second) and waits for it; its result is
    // dropped.
    ~CloudLogin();

    // Logged in when loginId is not empty; an empty one leaves user and loginId as they were.
    bool restore (const juce::String& loginId, const juce::String& user);
    // restore() with the configuration's "cloudLoginId" and "cloudUser" (start-up).
    bool restoreFrom (const AppConfig& configuration);

    // Forgets the login and starts the request; done (message thread) gets true when the user
    // is logged in and the configuration was written. False, with done never called, while
    // another login is still under way.
    bool login (const juce::String& emailAddress, const juce::String& password, std::function<void (bool)> done = {});
    bool isLoggingIn() const noexcept { return pending != nullptr; }

    // Forgets the login and saves the configuration; the result of the save.
    bool logout();

    bool isLoggedIn() const noexcept { return loggedIn; }
    juce::String getUser() const     { return user; }
    juce::String getLoginId() const  { return loginId; }

    const CloudSettings& getCloudSettings() const noexcept { return cloud; }
    void setCloudSettings (CloudSettings settings) { cloud = std::move (settings); }

    // What the cloud answered to one login request.
    struct Answer
    {
        bool ok = false;          // a reply with a login id
        juce::String loginId;
        juce::String emailAddress;
    };

    // The request itself, blocking the calling thread; failures are logged (never the query).
    // isCancelled, when given, ends it early (nothing logged).
    static Answer request (const CloudSettings& cloud, const juce::String& emailAddress, const juce::String& password,
                           std::function<bool()> isCancelled = {});

private:
    struct Attempt;
    void finish (Attempt& attempt);

    AppConfig& config;
    CloudSettings cloud;

    bool loggedIn = false;
    juce::String user, loginId;

    std::shared_ptr<Attempt> pending;
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (CloudLogin)
};
