// The command panel against simulated devices: the requests of each command, which devices
// they reach, the standby button's texts, the blink jobs the panel waits for when it goes, and
// an LED move made during a blink.

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "services/udptester.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "support/ui/windowclick.h"
#include "ui/commandscomponent.h"
#include "ui/componentids.h"
#include "ui/deviceinfocomponent.h"
#include "ui/uitestsupport.h"

using testsupport::control;
using testsupport::ledText;
using testsupport::onlineDevice;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    // The requests of one method an endpoint received.
    juce::Array<juce::var> requests (const testsupport::Simulator& sim, const juce::String& ip,
                                     const juce::String& endpoint, const juce::String& method)
    {
        juce::Array<juce::var> found;
        const auto log = sim.requestLog (ip, endpoint);
        if (auto* entries = log.getArray())
            for (auto& e : *entries)
                if (e["method"].toString() == method)
                    found.add (e);
        return found;
    }

    juce::var body (const juce::var& request) { return juce::JSON::parse (request["body"].toString()); }

    juce::String powerState (const testsupport::Simulator& sim, const juce::String& ip)
    {
        return sim.state (ip, "device/pwr")["state"].toString();
    }

    bool ledTaken (const testsupport::Simulator& sim, const juce::String& ip)
    {
        return (bool) sim.state (ip, "device/led")["takeControl"];
    }
}

TEST (CommandPanel, EachCommandsRequestsReachTheRightDevices)
{
    const auto a = testsupport::deviceAddress (1), b = testsupport::deviceAddress (2);
    testsupport::Simulator sim ({ "ip=" + a + ",name=North", "ip=" + b + ",name=South" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.clearLog();

    auto north = onlineDevice (a, "02:00:7f:01:00:01");
    auto south = onlineDevice (b, "02:00:7f:01:00:02");
    ASSERT_EQ (north->getStatus().connectionStatus, ConnectionStatus::online);
    ASSERT_EQ (south->getStatus().connectionStatus, ConnectionStatus::online);

    DeviceTreeView::Selection selection;
    CommandsComponent panel (selection);
    EXPECT_EQ (control<juce::TextButton> (panel, ids::commands::standby).getButtonText(), "Sleep");

    // North shown; a zone node's empty entry between them is no device.
    selection.addToSelection (north);
    selection.addToSelection (nullptr);
    selection.addToSelection (south);
    ASSERT_TRUE (pumpUntil ([&] { return panel.getShownDevice() == north; }, 2000));
    sim.clearLog();

    // The standby button: "ACTIVE" first (its text was "Sleep"), then "STANDBY", then "ACTIVE",
    // on every selected device, the text always naming the next request.
    struct Step { PowerState state; const char* sent; const char* textAfter; };
    for (auto& step : { Step { PowerState::active, "ACTIVE", "Standby" }, Step { PowerState::standby, "STANDBY", "Wake up" },
                        Step { PowerState::active, "ACTIVE", "Standby" } })
    {
        SCOPED_TRACE (step.sent);
        const auto before = requests (sim, a, "device/pwr", "PUT").size();
        control<juce::TextButton> (panel, ids::commands::standby).triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return control<juce::TextButton> (panel, ids::commands::standby).getButtonText() == step.textAfter; }, 2000));
        EXPECT_EQ (north->getStatus().powerState, step.state);
        EXPECT_EQ (south->getStatus().powerState, step.state);
        ASSERT_TRUE (pumpUntil ([&] { return requests (sim, a, "device/pwr", "PUT").size() > before
                                             && powerState (sim, a) == step.sent && powerState (sim, b) == step.sent; }, 5000))
            << powerState (sim, a) << " / " << powerState (sim, b);
    }

    // The shown device only: the download test, the trace request, the upload of the chosen
    // file's bytes; a cancelled choice sends nothing.
    const auto upload = testsupport::testHome().getChildFile ("upload.bin");
    juce::MemoryBlock bytes;
    for (int i = 0; i < 3000; ++i)
        bytes.append ("payload-", 8);
    ASSERT_TRUE (upload.replaceWithData (bytes.getData(), bytes.getSize()));
    juce::File choice;
    int chooserCalls = 0;
    panel.setFileChooser ([&] (std::function<void (const juce::File&)> chosen) { ++chooserCalls; chosen (choice); });

    sim.clearLog();
    control<juce::TextButton> (panel, ids::commands::download).triggerClick();
    control<juce::TextButton> (panel, ids::commands::traces).triggerClick();
    control<juce::TextButton> (panel, ids::commands::upload).triggerClick(); // cancelled
    testsupport::flushMessages(); // a click is delivered as a message
    choice = upload;
    control<juce::TextButton> (panel, ids::commands::upload).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return requests (sim, a, "test/upload", "PUT").size() == 1; }, 5000));
    testsupport::flushMessages();

    EXPECT_EQ (chooserCalls, 2);
    EXPECT_EQ (requests (sim, a, "test/download", "GET").size(), 1);
    const auto trace = requests (sim, a, "devel/trace", "PUT");
    ASSERT_EQ (trace.size(), 1);
    EXPECT_EQ ((int) body (trace[0])["port"], appConfig->getMonitorPort());
    const auto uploads = requests (sim, a, "test/upload", "PUT");
    ASSERT_EQ (uploads.size(), 1);
    EXPECT_EQ ((int) uploads[0]["bodyLength"], (int) bytes.getSize());
    for (auto* endpoint : { "test/download", "devel/trace", "test/upload" })
        EXPECT_EQ (sim.requestLog (b, endpoint).size(), 0) << endpoint;

    // The timing test: its datagrams reach the shown device's control port, and the moments
    // of their sends are in "times.txt".
    juce::DatagramSocket controlPort;
    ASSERT_TRUE (controlPort.bindToPort (UDPTester::controlPort, a));
    UDPTester::timesFile().deleteFile();
    control<juce::TextButton> (panel, ids::commands::timing).triggerClick();
    testsupport::flushMessages(); // the click, which blocks for the test's 1.5 s
    int datagrams = 0;
    char buffer[200];
    while (controlPort.waitUntilReady (true, 300) == 1 && controlPort.read (buffer, (int) sizeof (buffer), false) > 0)
        ++datagrams;
    EXPECT_GE (datagrams, 50); // about 150; fewer on a busy machine
    const auto times = juce::JSON::parse (UDPTester::timesFile())["times"];
    ASSERT_TRUE (times.isArray());
    EXPECT_EQ (times.size(), datagrams);

    // "Boot" last: every selected device is asked to restart (and goes silent for a while).
    sim.clearLog();
    control<juce::TextButton> (panel, ids::commands::boot).triggerClick();
    testsupport::flushMessages();
    for (auto& ip : { a, b })
    {
        const auto boots = requests (sim, ip, "device/boot", "PUT");
        ASSERT_EQ (boots.size(), 1) << ip;
        EXPECT_TRUE (body (boots[0])["boot"].isBool() && (bool) body (boots[0])["boot"]);
    }
    EXPECT_EQ (north->getStatus().connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ (south->getStatus().connectionStatus, ConnectionStatus::offline);
}

TEST (CommandPanel, WithoutADeviceNothingIsSent)
{
    const auto a = testsupport::deviceAddress (3);
    testsupport::Simulator sim ({ "ip=" + a + ",name=Idle" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    auto idle = onlineDevice (a, "02:00:7f:01:00:03");
    ASSERT_EQ (idle->getStatus().connectionStatus, ConnectionStatus::online);

    DeviceTreeView::Selection selection;
    selection.addToSelection (nullptr); // a zone node only
    CommandsComponent panel (selection);
    EXPECT_EQ (panel.getShownDevice(), nullptr);

    int chooserCalls = 0;
    panel.setFileChooser ([&] (std::function<void (const juce::File&)>) { ++chooserCalls; });
    UDPTester::timesFile().deleteFile();
    sim.clearLog();

    for (auto* id : { ids::commands::boot, ids::commands::blink, ids::commands::standby, ids::commands::upload,
                      ids::commands::download, ids::commands::traces, ids::commands::timing })
        control<juce::TextButton> (panel, id).triggerClick();

    testsupport::flushMessages();
    EXPECT_EQ (panel.getRunningBlinkJobs(), 0);
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ idle.get() }));

    EXPECT_EQ (chooserCalls, 0);
    EXPECT_FALSE (UDPTester::timesFile().exists());
    EXPECT_EQ (control<juce::TextButton> (panel, ids::commands::standby).getButtonText(), "Standby");
    for (auto* endpoint : { "device/boot", "device/led", "device/pwr", "test/upload", "test/download", "devel/trace" })
        EXPECT_EQ (sim.requestLog (a, endpoint).size(), 0) << endpoint;
}

TEST (CommandPanel, ClosingWaitsForEveryRunningBlink)
{
    const auto a = testsupport::deviceAddress (4), b = testsupport::deviceAddress (5);
    testsupport::Simulator sim ({ "ip=" + a + ",name=First", "ip=" + b + ",name=Second" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    auto first = onlineDevice (a, "02:00:7f:01:00:04");
    auto second = onlineDevice (b, "02:00:7f:01:00:05");
    ASSERT_EQ (first->getStatus().connectionStatus, ConnectionStatus::online);
    ASSERT_EQ (second->getStatus().connectionStatus, ConnectionStatus::online);

    DeviceTreeView::Selection selection;
    auto panel = std::make_unique<CommandsComponent> (selection);

    // One blink on the first device, a second one two seconds later on the second device.
    selection.addToSelection (first);
    control<juce::TextButton> (*panel, ids::commands::blink).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ledTaken (sim, a); }, 3000));
    const auto led = first->getLed();
    EXPECT_TRUE (led.flashing);
    EXPECT_EQ (led.colour, "YELLOW");
    EXPECT_EQ (led.intensity, 20);
    EXPECT_EQ (led.ledIntensity, 100);
    testsupport::pumpMessages (2000);

    selection.deselectAll();
    selection.addToSelection (second);
    const auto secondClicked = juce::Time::getMillisecondCounterHiRes();
    control<juce::TextButton> (*panel, ids::commands::blink).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ledTaken (sim, b); }, 3000));
    EXPECT_EQ (panel->getRunningBlinkJobs(), 2);
    testsupport::pumpMessages (800);

    // Closed about 3 s into the first blink and 1 s into the second: it waits past the end of
    // the first (which must not count as the end of both) until the second has handed the LED
    // back. The second blink began after its click, so closing ends no earlier than a whole
    // blink after that click, however late a loaded machine ran the steps before.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    panel.reset();
    const auto closed = juce::Time::getMillisecondCounterHiRes();
    EXPECT_GE (closed - secondClicked, CommandsComponent::blinkMs - 50.0);
    EXPECT_LT (closed - start, (double) (CommandsComponent::blinkWaitSteps + 1) * CommandsComponent::blinkWaitStepMs);
    EXPECT_FALSE (first->getLed().takeControl);
    EXPECT_FALSE (second->getLed().takeControl);

    // And the devices hear it.
    EXPECT_TRUE (pumpUntil ([&] { return ! ledTaken (sim, a) && ! ledTaken (sim, b); }, 5000));
}

// The panel's blink on two devices, and the Info tab's LED slider moved during it with the first
// device alone selected: that device keeps the user's LED, the other ends its blink as with
// nothing moved. Clicked and typed as the user does, the panel and the tab side by side.
TEST (CommandPanel, BlinkEndsWithoutUndoingAnLedMoveMadeDuringIt)
{
    const auto a = testsupport::deviceAddress (10), b = testsupport::deviceAddress (11);
    testsupport::Simulator sim ({ "ip=" + a + ",name=First", "ip=" + b + ",name=Second" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    const std::vector<std::shared_ptr<Loudspeaker>> devices { onlineDevice (a, "02:00:7f:01:00:10"), onlineDevice (b, "02:00:7f:01:00:11") };
    for (auto& d : devices)
        ASSERT_EQ (d->getStatus().connectionStatus, ConnectionStatus::online);

    DeviceTreeView::Selection selection;
    CommandsComponent panel (selection);
    DeviceInfoComponent info (selection);
    juce::Component both;
    both.addAndMakeVisible (panel);
    both.addAndMakeVisible (info);
    info.setBounds (panel.getRight(), 0, 700, 520); // as the Info tab's tests: room for its sliders
    both.setSize (info.getRight(), juce::jmax (panel.getHeight(), info.getHeight()));
    testsupport::ShownWindow window (both);
    ASSERT_TRUE (window.shown());

    for (auto& d : devices)
        selection.addToSelection (d);
    ASSERT_TRUE (pumpUntil ([&] { return panel.getShownDevice() == devices[0] && info.getShownDevice() == devices[0]; }, 2000));
    sim.clearLog();

    ASSERT_TRUE (testsupport::clickThroughX (control<juce::TextButton> (panel, ids::commands::blink)));
    const auto blinking = ledText (true, true, "YELLOW", 20, 100);
    for (auto& ip : { a, b })
        ASSERT_TRUE (pumpUntil ([&] { return ledText (sim.state (ip, "device/led")) == blinking; }, 10000)) << ip;

    selection.selectOnly (devices[0]);
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::typeIntoSliderBox (control<juce::Slider> (info, ids::info::ledIntensity), "35"));
    ASSERT_GT (panel.getRunningBlinkJobs(), 0) << "the move came after the blink had ended";
    const auto moved = ledText (false, false, "GREEN", 100, 35);
    ASSERT_TRUE (pumpUntil ([&] { return ledText (sim.state (a, "device/led")) == moved; }, 10000));

    ASSERT_TRUE (pumpUntil ([&] { return panel.getRunningBlinkJobs() == 0; }, 20000));
    ASSERT_TRUE (testsupport::flushMessages());
    ASSERT_TRUE (testsupport::sendWhatIsMarked (devices));

    // After the blink's own write, one more each: the slider's, or the blink's usual end.
    const std::pair<juce::String, juce::String> after[] = { { a, moved }, { b, ledText (false, false, "YELLOW", 20, 100) } };
    for (auto& [ip, led] : after)
    {
        SCOPED_TRACE (ip);
        EXPECT_EQ (ledText (sim.state (ip, "device/led")), led);
        const auto sent = requests (sim, ip, "device/led", "PUT");
        EXPECT_EQ (sent.size(), 2);
        EXPECT_EQ (ledText (body (sent.getFirst())), blinking);
        EXPECT_EQ (ledText (body (sent.getLast())), led);
    }
}

// At quit the pool asks its jobs to stop: a blink then hands the LED back at once instead of
// holding the quit for the rest of its five seconds.
TEST (CommandPanel, QuitEndsARunningBlinkAtOnce)
{
    const auto a = testsupport::deviceAddress (6);
    testsupport::Simulator sim ({ "ip=" + a + ",name=First" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    auto first = onlineDevice (a, "02:00:7f:01:00:06");
    ASSERT_EQ (first->getStatus().connectionStatus, ConnectionStatus::online);

    DeviceTreeView::Selection selection;
    CommandsComponent panel (selection);
    selection.addToSelection (first);
    control<juce::TextButton> (panel, ids::commands::blink).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ledTaken (sim, a); }, 3000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (threadPool->removeAllJobs (true, 20000)); // as shutdown drains the pool
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    EXPECT_EQ (panel.getRunningBlinkJobs(), 0);
    EXPECT_FALSE (first->getLed().takeControl);
}
