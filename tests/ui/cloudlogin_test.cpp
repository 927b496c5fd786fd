// The cloud login dialog in a window of its own, against the fake cloud: what each press does to
// the window, the login and the configuration file, and a window closed while the cloud answers.

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/cloudlogin.h"
#include "support/fakecloud.h"
#include "support/testaddress.h"
#include "support/testsupport.h"
#include "support/ui/controls.h"
#include "support/ui/xerrors.h"
#include "ui/cloudlogincomponent.h"
#include "ui/componentids.h"
#include "ui/windowwrapper.h"

using testsupport::control;
using testsupport::ignoreXErrors;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    // The fake cloud in both tests is started with "--user" and this pair, so only this email with
    // this password logs in.
    const juce::String email ("ana@example.test"), password ("secret");

    // The fake cloud's log is cleared at the top of each case, so this count covers only the
    // current case's requests.
    int cloudRequests (const testsupport::FakeCloud& cloud)
    {
        return cloud.log().size();
    }
}

TEST (CloudLoginDialog, PressesAgainstWindowLoginAndFile)
{
    ignoreXErrors();
    testsupport::FakeCloud cloud (testsupport::deviceAddress (1), { "--user", email + "=" + password });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();

    // Each row gives the state before the press, what is typed and pressed, and the expected
    // window, login and request count afterwards.
    struct Case
    {
        const char* label;
        bool loggedInBefore;
        juce::String typedPassword;
        bool pressCancel;
        bool closed, loggedInAfter;
        int requests;       // to the cloud
    };

    // For example, "rejected login" sends one request with "wrong", leaves the window open and the
    // user logged out, while a logout or a cancel sends nothing.
    const Case cases[] = {
        { "logout while logged in", true, {}, false, true, false, 0 },
        { "good login", false, password, false, true, true, 1 },
        { "rejected login", false, "wrong", false, false, false, 1 },
        { "cancel", true, {}, true, true, true, 0 },
    };

    int row = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        cloud.clearLog();
        // The row counter gives each case its own directory, so a file written by an earlier case
        // can never satisfy the file check of a later one.
        const auto file = testsupport::testHome().getChildFile ("dialog-" + juce::String (row++)).getChildFile ("AppConfig.txt");
        AppConfig config (file);
        CloudLogin login (config, cloud.settings());
        if (c.loggedInBefore)
            login.restore ("id-before", "before@example.test");

        // The window wrapper takes the dialog, and the SafePointer turns null once the dialog is
        // deleted; that null is how the test sees the window closed.
        auto* dialog = new CloudLoginComponent (login);
        juce::Component::SafePointer<CloudLoginComponent> alive (dialog);
        new WindowWrapper (dialog, "Cloud login", juce::Colours::black);

        EXPECT_EQ (control<juce::TextButton> (*dialog, ids::cloudLogin::login).getButtonText(), c.loggedInBefore ? "logout" : "login");
        control<juce::TextEditor> (*dialog, ids::cloudLogin::email).setText (email);
        control<juce::TextEditor> (*dialog, ids::cloudLogin::password).setText (c.typedPassword);
        (c.pressCancel ? control<juce::TextButton> (*dialog, ids::cloudLogin::cancel) : control<juce::TextButton> (*dialog, ids::cloudLogin::login)).triggerClick();
        testsupport::flushMessages(); // the click itself

        // This waits up to 10 s until either the window is gone or the login has finished and
        // re-enabled its button, which covers both closing and staying outcomes.
        pumpUntil ([&] { return alive == nullptr || (! login.isLoggingIn() && control<juce::TextButton> (*dialog, ids::cloudLogin::login).isEnabled()); }, 10000);
        testsupport::flushMessages();

        EXPECT_EQ (alive == nullptr, c.closed);
        EXPECT_EQ (login.isLoggedIn(), c.loggedInAfter);
        EXPECT_EQ (cloudRequests (cloud), c.requests);

        // When the dialog stays open, the test deletes its window wrapper so the next case starts
        // with no dialog left on screen.
        if (! c.closed && alive != nullptr)
        {
            // A failed login leaves the texts as they were.
            EXPECT_EQ (control<juce::TextEditor> (*alive, ids::cloudLogin::email).getText(), email);
            EXPECT_EQ (control<juce::TextEditor> (*alive, ids::cloudLogin::password).getText(), c.typedPassword);
            EXPECT_EQ (control<juce::TextButton> (*alive, ids::cloudLogin::login).getButtonText(), "login");
            delete alive->findParentComponentOfClass<WindowWrapper>();
        }

        // What the file holds: written by a login or a logout, untouched otherwise.
        const auto saved = config.get();
        // The file is written only when the dialog closed without Cancel, which means after a
        // successful login or a logout.
        EXPECT_EQ (file.existsAsFile(), c.closed && ! c.pressCancel);
        // cloudUser holds the email only after a new login; for "logout while logged in",
        // loggedInAfter is false, so an empty string is expected.
        EXPECT_EQ (saved.cloudUser, c.loggedInAfter && ! c.loggedInBefore ? email : juce::String());
        if (file.existsAsFile())
        {
            EXPECT_TRUE (file.loadFileAsString().contains ("\"cloudUser\": \"" + saved.cloudUser + "\""));
        }
    }
}

TEST (CloudLoginDialog, ClosedWhileTheCloudAnswers)
{
    ignoreXErrors();
    testsupport::FakeCloud cloud (testsupport::deviceAddress (2), { "--user", email + "=" + password });
    ASSERT_TRUE (cloud.ready()) << cloud.startError();
    // In this mode the fake cloud does not answer the login, so the request stays pending.
    cloud.mode (R"({"login": "hang"})");

    AppConfig config (testsupport::testHome().getChildFile ("closed").getChildFile ("AppConfig.txt"));
    CloudLogin login (config, cloud.settings());

    auto* dialog = new CloudLoginComponent (login);
    juce::Component::SafePointer<CloudLoginComponent> alive (dialog);
    new WindowWrapper (dialog, "Cloud login", juce::Colours::black);
    control<juce::TextEditor> (*dialog, ids::cloudLogin::email).setText (email);
    control<juce::TextEditor> (*dialog, ids::cloudLogin::password).setText (password);
    control<juce::TextButton> (*dialog, ids::cloudLogin::login).triggerClick();

    ASSERT_TRUE (pumpUntil ([&] { return login.isLoggingIn(); }, 5000));
    // While the request is pending the login button is disabled, so a second press cannot start
    // another request.
    EXPECT_FALSE (control<juce::TextButton> (*dialog, ids::cloudLogin::login).isEnabled()); // one request at a time
    control<juce::TextButton> (*dialog, ids::cloudLogin::cancel).triggerClick();
    // Cancel closes the window even though the request is still pending.
    ASSERT_TRUE (pumpUntil ([&] { return alive == nullptr; }, 5000));

    // The cloud's silence ends at the request's deadline; the answer finds no dialog.
    EXPECT_TRUE (pumpUntil ([&] { return ! login.isLoggingIn(); }, 10000));
    // The request ends at its deadline with no answer, so the user stays logged out and no dialog
    // is left to update.
    EXPECT_FALSE (login.isLoggedIn());
}
