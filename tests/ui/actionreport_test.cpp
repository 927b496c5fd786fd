// A user's one-off action on a device whose row shows Offline, clicked in the window that offers
// it: the request layer sends nothing, and the action says so once per click, in the device's
// events and in its window, which names the device. The write-back job, which keeps meeting the
// same refusal, adds nothing.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/zone.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "support/ui/windowclick.h"
#include "ui/componentids.h"
#include "ui/deviceinfocomponent.h"
#include "ui/devicelistcomponent.h"
#include "ui/networksettingscomponent.h"
#include "ui/storepresetcomponent.h"
#include "ui/uitestsupport.h"

using testsupport::control;
using testsupport::deviceAddress;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    enum class Action
    {
        applyAndBoot,      // the Network tab's "Apply and boot"
        applyWithAZone,    // the same with a zone chosen
        boot,              // the Info tab's Boot
        confirm,           // the Info tab's Confirm, for firmware that awaits it
        storePreset,       // "Store" in the zone's store-preset dialog
        zoneDrop           // the device dropped on another zone's list (a window no user opens)
    };

    struct ActionCase
    {
        const char* name;
        int firstHost;
        Action action;
        const char* failure;   // in the device's events after "Error: ", and in the window
        const char* windowId;  // the window's message; null where no window a user opens shows it
    };

    void PrintTo (const ActionCase& c, std::ostream* out) { *out << c.name; }

    constexpr int hallId = 49200;

    const ActionCase actionCases[] = {
        { "ApplyAndBoot",         1, Action::applyAndBoot,   Loudspeaker::ActionFailure::networkSettings, ids::network::message },
        // The zone and the reboot would be refused as well: the one click is reported once.
        { "ApplyWithAZoneChosen", 4, Action::applyWithAZone, Loudspeaker::ActionFailure::networkSettings, ids::network::message },
        { "Boot",                 7, Action::boot,           Loudspeaker::ActionFailure::boot,            ids::info::message },
        { "Confirm",             10, Action::confirm,        Loudspeaker::ActionFailure::confirmUpdate,   ids::info::message },
        { "StorePreset",         13, Action::storePreset,    Loudspeaker::ActionFailure::profileStore,    ids::storePreset::message },
        { "ZoneDrop",            16, Action::zoneDrop,       Loudspeaker::ActionFailure::zone,            nullptr },
    };

    class OneOffActionOnADeviceAway : public ::testing::TestWithParam<ActionCase> {};

    // The entries added since the log held `before` entries, newest first (the log keeps the
    // newest first).
    juce::StringArray entriesSince (const Loudspeaker& device, int before)
    {
        const auto log = device.getEventLog();
        juce::StringArray added;
        for (int n = 0; n < log.size() - before; ++n)
            added.add (testsupport::eventText (log[n]));
        return added;
    }
}

TEST_P (OneOffActionOnADeviceAway, ReportsOncePerClickInTheEventsAndItsWindow)
{
    const auto& c = GetParam();
    const auto away = deviceAddress (c.firstHost), other = deviceAddress (c.firstHost + 1);

    // Both in zone 5; discovery gives them the MAC addresses 02:00:00:00:00:10 and :11.
    testsupport::Simulator sim ({ "ip=" + away + ",mac=02:00:00:00:00:10,zone=5,zonename=Lobby,name=Away",
                                  "ip=" + other + ",mac=02:00:00:00:00:11,zone=5,zonename=Lobby,name=Other" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    uitest::Registry registry;
    ASSERT_TRUE (registry.discover ({ away, other }, { "Away", "Other" }));
    ASSERT_NE (registry.manager.createZone ("Hall", hallId), nullptr);
    const auto device = registry.manager.findDeviceByIp (away);
    ASSERT_NE (device, nullptr);

    if (c.action == Action::confirm)
    {
        ASSERT_TRUE (sim.setState (away, "device/info", testsupport::object ({ { "confirmFwUpdate", true } })));
        ASSERT_TRUE (device->readDeviceInfo()); // the device reports firmware that awaits confirmation
        ASSERT_EQ (device->getStatus().updateStatus, UpdateState::confirm);
    }

    // Away: unreachable until the loudspeaker gives up on it. Then reachable again, so that
    // anything sent would show in the device's log; the loudspeaker stays Offline until the
    // registry finds it again.
    ASSERT_TRUE (uitest::goAway (sim, away, *device));
    sim.clearFaults (away);
    ASSERT_TRUE (registry.sent());
    sim.clearLog();

    // The window that offers the action, shown on the screen, and the control the user clicks.
    DeviceTreeView::Selection selection;
    std::unique_ptr<juce::Component> window;
    juce::Component* button = nullptr;

    switch (c.action)
    {
        case Action::applyAndBoot:
        case Action::applyWithAZone:
            window = std::make_unique<NetworkSettingsComponent> (selection);
            button = &control (*window, ids::network::apply);
            break;
        case Action::boot:
            window = std::make_unique<DeviceInfoComponent> (selection);
            button = &control (*window, ids::info::boot);
            break;
        case Action::confirm:
            window = std::make_unique<DeviceInfoComponent> (selection);
            button = &control (*window, ids::info::confirm);
            break;
        case Action::storePreset:
            window = std::make_unique<StorePresetComponent> (5);
            button = &control (*window, ids::storePreset::store);
            break;
        case Action::zoneDrop:
            window = std::make_unique<DeviceListComponent> (hallId);
            window->setSize (400, 300);
            break;
    }

    testsupport::ShownWindow shown (*window);
    ASSERT_TRUE (shown.shown());
    selection.addToSelection (device);
    ASSERT_TRUE (testsupport::flushMessages());

    const bool applying = c.action == Action::applyAndBoot || c.action == Action::applyWithAZone;
    if (applying)
    {
        auto& hostName = control<juce::TextEditor> (*window, ids::network::hostName);
        ASSERT_TRUE (testsupport::clickThroughX (hostName));
        ASSERT_TRUE (testsupport::typeInto (hostName, "Renamed"));
    }

    if (c.action == Action::applyWithAZone)
        control<juce::ComboBox> (*window, ids::network::zone).setSelectedId (hallId, juce::sendNotificationSync);

    if (c.action == Action::storePreset)
    {
        control<juce::ComboBox> (*window, ids::storePreset::slot).setSelectedId (2, juce::sendNotificationSync);
        auto& name = control<juce::TextEditor> (*window, ids::storePreset::name);
        ASSERT_TRUE (testsupport::clickThroughX (name));
        ASSERT_TRUE (testsupport::typeInto (name, "Night"));
    }

    if (button != nullptr)
    {
        ASSERT_TRUE (pumpUntil ([&] { return button->isShowing() && button->isEnabled(); }, 5000));
    }

    const auto before = device->getEventLog().size();
    const auto expectedEntry = juce::String ("Error: ") + c.failure;
    const auto expectedLine = juce::String ("Away (") + away + "): " + c.failure;
    testsupport::CapturingLogger log;

    for (int click = 1; click <= 2; ++click)
    {
        SCOPED_TRACE ("click " + juce::String (click));

        if (button != nullptr)
        {
            ASSERT_TRUE (testsupport::clickThroughX (*button));
        }
        else
        {
            control<DeviceListComponent> (*window, ids::devices::id (hallId)).itemDropped ({ device->getMac(), window.get(), {} });
        }

        // The sign: the click's entry, and (for Confirm, whose request waits on the pool) its line.
        ASSERT_TRUE (pumpUntil ([&]
        {
            return entriesSince (*device, before).size() >= click
                && (c.windowId == nullptr || control<juce::Label> (*window, c.windowId).getText().isNotEmpty());
        }, 20000)) << entriesSince (*device, before).joinIntoString (" | ");
        ASSERT_TRUE (testsupport::flushMessages());

        // One entry per click, each the action's failure.
        const auto added = entriesSince (*device, before);
        ASSERT_EQ (added.size(), click) << added.joinIntoString (" | ");
        for (auto& entry : added)
            EXPECT_EQ (entry, expectedEntry);
        EXPECT_EQ (device->getStatus().errorSeverity, Severity::error);
        EXPECT_EQ (device->getStatus().connectionStatus, ConnectionStatus::offline);

        // The window names the device and the failure; on the store, the device that holds the
        // preset is not named.
        if (c.windowId != nullptr)
        {
            EXPECT_EQ (control<juce::Label> (*window, c.windowId).getText(), expectedLine);
        }
    }

    // The application log has the entry too, once; the second, the same line, is held as a
    // repeat.
    EXPECT_EQ (log.countContaining ("02:00:00:00:00:10 " + expectedEntry), 1) << log.text();

    // Nothing reached the device away, and the job's own refusals while it is away add nothing.
    ASSERT_TRUE (registry.sent());
    EXPECT_EQ (entriesSince (*device, before).size(), 2);
    EXPECT_EQ (sim.requestLog (away).size(), 0) << juce::JSON::toString (sim.requestLog (away));

    if (applying)
    {
        // What the user chose stays, to try again once the device is back.
        EXPECT_EQ (control<juce::TextEditor> (*window, ids::network::hostName).getText(), "Renamed");
        EXPECT_EQ (control<juce::ComboBox> (*window, ids::network::zone).getSelectedId(), c.action == Action::applyWithAZone ? hallId : 0);
    }

    if (c.action == Action::storePreset)
    {
        // The device that is there stored it, and the zone lists the preset for it.
        const auto stored = testsupport::putBodies (sim, other, "profile/store");
        ASSERT_EQ (stored.size(), 2);
        EXPECT_EQ (stored[0]["name"].toString(), "Night");
        EXPECT_EQ (registry.manager.getZone (5)->getProfile (2)->getName(), "Night");
        EXPECT_FALSE (registry.manager.findDeviceByIp (other)->getEventLogText().contains ("failed"));
    }

    if (c.action == Action::zoneDrop)
    {
        EXPECT_EQ (device->getSettings().zoneId, 5) << "a device that did not take the zone stays where it was";
    }
}

INSTANTIATE_TEST_SUITE_P (ActionReport, OneOffActionOnADeviceAway, ::testing::ValuesIn (actionCases),
                          [] (const ::testing::TestParamInfo<ActionCase>& p) { return std::string (p.param.name); });
