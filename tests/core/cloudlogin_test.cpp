// The cloud login against the fake cloud (tools/fakecloud) over HTTPS with a private test CA:
// the cloud's replies against the result, the record, the log and the configuration file; the
// request itself; a login the configuration cannot keep (an installed client answers); restore
// from the configuration.

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/cloudlogin.h"
#include "support/fakecloud.h"
#include "support/fakehttpclient.h"
#include "support/loudspeakertestsupport.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

using testsupport::pumpUntil;

namespace
{
    const juce::String email ("ana+test@example.test");
    const juce::String password (juce::CharPointer_UTF8 ("p&ss w=rd/\xc3\xbc?#"));

    // The fake cloud with one user.
    struct FakeCloud : testsupport::FakeCloud
    {
        explicit FakeCloud (const juce::String& host) : testsupport::FakeCloud (host, { "--user", email + "=" + password }) {}
    };

    // The login id the fake cloud gives a user: "login-" and the first 12 hex digits of the
    // SHA-256 of the address.
    juce::String loginIdOf (const juce::String& user)
    {
        return user == email ? juce::String ("login-b247eb28c10a") : juce::String ("unknown user");
    }

    // A configuration file that already holds a login.
    struct SavedConfig
    {
        explicit SavedConfig (const juce::String& name)
            : file (testsupport::testHome().getChildFile (name).getChildFile ("AppConfig.txt")), config (file)
        {
            config.update ([] (AppConfig::Values& v) { v.cloudLoginId = "old-id"; v.cloudUser = "old@example.test"; });
            config.save();
            before = file.loadFileAsString();
        }

        juce::File file;
        AppConfig config;
        juce::String before;
    };

    // Runs one login to its end on the message loop; -1 when it did not end in time.
    int runLogin (CloudLogin& login, const juce::String& user, const juce::String& pass)
    {
        int result = -1;
        if (! login.login (user, pass, [&result] (bool ok) { result = ok ? 1 : 0; }))
            return -2;
        pumpUntil ([&] { return result >= 0; }, 15000);
        return result;
    }
}

TEST (CloudLogin, RepliesAgainstResultRecordLogAndFile)
{
    FakeCloud cloud (testsupport::deviceAddress (1));
    ASSERT_TRUE (cloud.ready());
    const auto address = cloud.base + CloudLogin::loginPath;

    struct Case
    {
        const char* label;
        const char* mode;       // the fake cloud's modes for this row
        juce::String user, pass;
        bool loggedIn;
        juce::String logLine;   // the one line logged, or none
        juce::String baseUrl;   // another cloud address, or the fake cloud's
    };

    const Case cases[] = {
        { "good", R"({"login": "normal"})", email, password, true, {}, {} },
        { "wrong password: 400", R"({"login": "normal"})", email, "nope", false, {}, {} },
        { "rejected: 400", R"({"login": "reject"})", email, password, false, {}, {} },
        { "empty reply", R"({"login": "empty"})", email, password, false, {}, {} },
        { "no loginId", R"({"login": "nologinid"})", email, password, false, {}, {} },
        { "not JSON", R"({"login": "garbage"})", email, password, false, {}, {} },
        { "500", R"({"login": "status", "statusCode": 500})", email, password, false, "Using URL " + address + " failed with status code: 500", {} },
        { "hanging", R"({"login": "hang"})", email, password, false, "Using URL " + address + " failed with status code: 0", {} },
        { "redirect on HTTPS", R"({"login": "normal", "redirect": "https"})", email, password, true, {}, {} },
        { "redirect to plain HTTP", R"({"login": "normal", "redirect": "http"})", email, password, false, "Using URL " + address + " failed with status code: 302", {} },
        { "refused", R"({"redirect": "none"})", email, password, false,
          "Using URL https://" + testsupport::deviceAddress (2) + ":9" + CloudLogin::loginPath + " failed with status code: 0",
          "https://" + testsupport::deviceAddress (2) + ":9" },
        { "plain HTTP address: never sent", R"({"redirect": "none"})", email, password, false,
          "Using URL http://" + testsupport::deviceAddress (2) + ":9" + CloudLogin::loginPath + " failed! The login is only sent over HTTPS",
          "http://" + testsupport::deviceAddress (2) + ":9" },
    };

    int row = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        cloud.mode (R"({"login": "normal", "redirect": "none"})");
        cloud.mode (c.mode);

        SavedConfig saved ("login-" + juce::String (row++));
        auto settings = cloud.settings();
        if (c.baseUrl.isNotEmpty())
            settings.baseUrl = c.baseUrl;
        CloudLogin login (saved.config, settings);
        login.restoreFrom (saved.config);

        testsupport::CapturingLogger log;
        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_EQ (runLogin (login, c.user, c.pass), c.loggedIn ? 1 : 0);
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 8000u);

        EXPECT_EQ (login.isLoggedIn(), c.loggedIn);
        EXPECT_EQ (login.getLoginId(), c.loggedIn ? loginIdOf (email) : juce::String());
        // The user is kept from before when the login fails.
        EXPECT_EQ (login.getUser(), c.loggedIn ? email : juce::String ("old@example.test"));

        EXPECT_EQ (log.get(), c.logLine.isEmpty() ? juce::StringArray() : juce::StringArray (c.logLine));
        EXPECT_EQ (log.countContaining ("password"), 0);
        EXPECT_EQ (log.countContaining ("?"), 0);

        const auto values = saved.config.get();
        if (c.loggedIn)
        {
            EXPECT_EQ (values.cloudLoginId, loginIdOf (email));
            EXPECT_EQ (values.cloudUser, email);
            EXPECT_TRUE (saved.file.loadFileAsString().contains ("\"cloudLoginId\": \"" + loginIdOf (email) + "\""));
        }
        else
        {
            EXPECT_EQ (values.cloudLoginId, "old-id");
            EXPECT_EQ (saved.file.loadFileAsString(), saved.before);
        }
    }
}

TEST (CloudLogin, RequestPathAndEncoding)
{
    FakeCloud cloud (testsupport::deviceAddress (3));
    ASSERT_TRUE (cloud.ready());
    cloud.clearLog();

    SavedConfig saved ("encoding");
    CloudLogin login (saved.config, cloud.settings());
    EXPECT_EQ (runLogin (login, email, password), 1);

    const auto log = cloud.log();
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0]["scheme"].toString(), "https");
    EXPECT_EQ (log[0]["method"].toString(), "GET");
    EXPECT_EQ (log[0]["path"].toString(), CloudLogin::loginPath);
    EXPECT_EQ (log[0]["query"].toString(),
               "emailAddress=ana%2Btest%40example.test&password=p%26ss%20w%3Drd%2F%C3%BC%3F%23");
}

// On a slow link the answer may take longer than the login's 2000 ms, which limit connecting
// and silence only: a steady answer logs the user in. A login still under way when its owner
// goes ends at once rather than holding it (and the application's exit) for the answer.
TEST (CloudLogin, SlowAnswerAndOwnerGoingMidAnswer)
{
    FakeCloud cloud (testsupport::deviceAddress (5));
    ASSERT_TRUE (cloud.ready());

    struct Case
    {
        const char* label;
        int bytesPerSecond;   // the answer's pace (about 150 bytes)
        int destroyAfterMs;   // -1: wait for the answer
    };

    const Case cases[] = {
        { "steady answer of about 4 s",            40, -1 },
        { "owner gone while the answer trickles",  1,  500 },
    };

    int row = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        cloud.control ("POST", "/throttle", testsupport::object ({ { "writeBytesPerSecond", c.bytesPerSecond } }));
        SavedConfig saved ("slow-" + juce::String (row++));
        testsupport::CapturingLogger log;

        if (c.destroyAfterMs < 0)
        {
            CloudLogin login (saved.config, cloud.settings());
            const auto started = juce::Time::getMillisecondCounter();
            EXPECT_EQ (runLogin (login, email, password), 1);
            EXPECT_GT (juce::Time::getMillisecondCounter() - started, 2500u);
            EXPECT_EQ (login.getLoginId(), loginIdOf (email));
        }
        else
        {
            auto login = std::make_unique<CloudLogin> (saved.config, cloud.settings());
            ASSERT_TRUE (login->login (email, password, [] (bool) { ADD_FAILURE() << "a dropped login reported"; }));
            testsupport::pumpMessages (c.destroyAfterMs);

            const auto started = juce::Time::getMillisecondCounter();
            login.reset();
            EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1500u);
            testsupport::flushMessages();
            EXPECT_EQ (saved.config.get().cloudLoginId, "old-id");
        }

        EXPECT_EQ (log.get(), juce::StringArray());
    }
}

// Only the cloud's answer matters here: an installed client gives it.
TEST (CloudLogin, FailedSaveIsAFailedLogin)
{
    auto cloud = std::make_shared<testsupport::FakeHttpClient>();
    testsupport::InstalledClient installed (cloud);
    cloud->answer ("GET", CloudLogin::loginPath, testsupport::FakeHttpClient::json (testsupport::object ({
        { "user", testsupport::object ({ { "loginId", loginIdOf (email) }, { "emailAddress", email } }) } })));
    CloudSettings settings;
    settings.baseUrl = "https://" + testsupport::deviceAddress (4);

    // The configuration's folder is a file: nothing can be written there.
    const auto blocker = testsupport::testHome().getChildFile ("blocked");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    AppConfig config (blocker.getChildFile ("AppConfig.txt"));
    config.update ([] (AppConfig::Values& v) { v.cloudLoginId = "old-id"; v.cloudUser = "old@example.test"; });

    CloudLogin login (config, settings);
    testsupport::CapturingLogger log;
    EXPECT_EQ (runLogin (login, email, password), 0);
    EXPECT_FALSE (login.isLoggedIn());
    EXPECT_EQ (login.getLoginId(), "");
    EXPECT_EQ (config.get().cloudLoginId, "old-id");
    EXPECT_EQ (config.get().cloudUser, "old@example.test");
    EXPECT_EQ (log.countContaining ("Cloud login not kept"), 1);
}

TEST (CloudLogin, RestoreAndLogout)
{
    struct Case { const char* id; const char* user; bool loggedIn; const char* keptUser; };
    const Case cases[] = {
        { "id-1", "ana@example.test", true, "ana@example.test" },
        { "", "ana@example.test", false, "" },   // an empty id: logged out, whatever the user
        { "id-2", "", true, "" },
    };

    int row = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto file = testsupport::testHome().getChildFile ("restore-" + juce::String (row++)).getChildFile ("AppConfig.txt");
        file.create();
        file.replaceWithText (juce::String ("{\"cloudLoginId\": \"") + c.id + "\", \"cloudUser\": \"" + c.user + "\"}");
        AppConfig config (file);
        ASSERT_TRUE (config.load());

        CloudLogin login (config, {});
        EXPECT_EQ (login.restoreFrom (config), c.loggedIn);
        EXPECT_EQ (login.isLoggedIn(), c.loggedIn);
        EXPECT_EQ (login.getLoginId(), juce::String (c.id));
        EXPECT_EQ (login.getUser(), juce::String (c.keptUser));

        // Logout empties both keys in the file, without asking the cloud.
        EXPECT_TRUE (login.logout());
        EXPECT_FALSE (login.isLoggedIn());
        const auto text = file.loadFileAsString();
        EXPECT_TRUE (text.contains ("\"cloudLoginId\": \"\"")) << text;
        EXPECT_TRUE (text.contains ("\"cloudUser\": \"\"")) << text;
    }
}
