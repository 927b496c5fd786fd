// The device states' texts where they enter and leave: the device's power-state names, the
// event-log words, and a power state read from a device's reply.

#include <gtest/gtest.h>

#include "core/devicestates.h"
#include "core/loudspeaker.h"
#include "support/fakehttpclient.h"
#include "support/loudspeakertestsupport.h"
#include "support/testaddress.h"

using testsupport::deviceAddress;
using testsupport::FakeHttpClient;

// Names compare exactly as the device writes them; any other name is kept, not guessed at.
TEST (DeviceStates, PowerStateNamesBothWays)
{
    struct Case { const char* name; PowerState state; };
    const Case cases[] = {
        { "ACTIVE",     PowerState::active },
        { "ISS_SLEEP",  PowerState::issSleep },
        { "SLEEP",      PowerState::sleep },
        { "STANDBY",    PowerState::standby },
        { "BOOT",       PowerState::boot },
        { "",           PowerState::none },
        { "active",     PowerState::other },
        { "ACTIVE ",    PowerState::other },
        { "DEEP_SLEEP", PowerState::other },
        { "0",          PowerState::other },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto state = powerStateFromText (c.name);
        EXPECT_EQ (state, c.state);
        EXPECT_EQ (toText (state, c.name), c.name) << "shown as the device wrote it";
    }

    EXPECT_EQ (toText (PowerState::other), "") << "no name kept: nothing to send or show";
}

// The words of event-log lines ("Connection status: Online", "Error: ...") and of captions.
TEST (DeviceStates, EventLogWords)
{
    const std::pair<ConnectionStatus, const char*> connection[] = {
        { ConnectionStatus::none, "" },
        { ConnectionStatus::initializing, "Initializing" },
        { ConnectionStatus::online, "Online" },
        { ConnectionStatus::offline, "Offline" },
        { ConnectionStatus::unauthorized, "Unauthorized" },
    };
    for (auto& [status, text] : connection)
        EXPECT_EQ (toText (status), text);

    const std::pair<Severity, const char*> severities[] = {
        { Severity::none, "" },
        { Severity::error, "Error" },
        { Severity::warning, "Warning" },
        { Severity::unauthorized, "Unauthorized" },
        { Severity::configurationError, "ConfigurationError" },
    };
    for (auto& [severity, text] : severities)
        EXPECT_EQ (toText (severity), text);
}

// device/pwr's state as the loudspeaker stores it: a known name as its state, any other name
// kept for the info tab, a missing one as none; a pending wish of the user is not overwritten.
// Only the device's replies matter here: they come from an installed client.
TEST (DeviceStates, PowerStateReadFromTheDevice)
{
    const auto ip = deviceAddress (1);
    const juce::String mac = "02:00:7f:00:05:01";
    auto device = std::make_shared<FakeHttpClient>();
    testsupport::InstalledClient installed (device);
    std::unique_ptr<Loudspeaker> l;

    struct Case { juce::var state; PowerState expected; const char* shown; };
    const Case cases[] = {
        { "STANDBY",    PowerState::standby, "STANDBY" },
        { "DEEP_SLEEP", PowerState::other,   "DEEP_SLEEP" },
        { "ISS_SLEEP",  PowerState::issSleep, "ISS_SLEEP" },
        { juce::var(),  PowerState::none,    "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        l = testsupport::quietOnlineLoudspeaker (ip, mac);
        auto* document = new juce::DynamicObject();
        if (! c.state.isVoid())
            document->setProperty ("state", c.state);
        document->setProperty ("poeAllocatedPwr", 25.5);
        document->setProperty ("poePd15W", false);
        device->answer ("GET", "device/pwr", FakeHttpClient::json (document));

        ASSERT_TRUE (l->readPowerState());
        const auto status = l->getStatus();
        EXPECT_EQ (status.powerState, c.expected);
        EXPECT_EQ (toText (status.powerState, status.otherPowerState), c.shown);
    }

    l->setPowerState (PowerState::active);
    device->answer ("GET", "device/pwr", FakeHttpClient::json (juce::JSON::parse (R"({"state": "DEEP_SLEEP"})")));
    ASSERT_TRUE (l->readPowerState());
    EXPECT_EQ (l->getStatus().powerState, PowerState::active);
}
