// A zone's Operate window content, built for a zone directly (no user action opens it): the
// volume column, the profile list, the device tiles and the drop target, against a registry
// of simulated devices; and the zone node's menu that opens the window, with a picture of it.

#include <gtest/gtest.h>

#include "core/zone.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "support/ui/xerrors.h"
#include "ui/commandids.h"
#include "ui/componentids.h"
#include "ui/devicelistcomponent.h"
#include "ui/devicelistitemcomponent.h"
#include "ui/devicetreeitem.h"
#include "ui/minidevicecomponent.h"
#include "ui/operatezonecomponent.h"
#include "ui/profilescomponent.h"
#include "ui/uitestsupport.h"
#include "ui/volumecomponent.h"
#include "ui/windowwrapper.h"

using testsupport::control;
using testsupport::deviceAddress;
using testsupport::ignoreXErrors;
using testsupport::part;
using testsupport::pumpUntil;
using testsupport::putBodies;
namespace ids = componentIds;

namespace
{
    // A zone "Lobby" (id 5) with loudspeakers and a controller, each device at one of the given
    // hosts of this program's block; "Hall" (id 6) holds the last loudspeaker when asked.
    struct Installation
    {
        juce::StringArray ips;
        std::unique_ptr<testsupport::Simulator> sim;
        uitest::Registry registry;

        // names: loudspeakers of Lobby, then the controller "Rack"; hallDevice adds one in Hall.
        Installation (int firstHost, const juce::StringArray& names, bool hallDevice = false)
        {
            juce::StringArray entries, discovered;
            int host = firstHost;

            // Discovery tells a controller by its service name.
            auto add = [&] (const juce::String& fields, const juce::String& name, const juce::String& serviceName)
            {
                const auto ip = deviceAddress (host++);
                ips.add (ip);
                entries.add ("ip=" + ip + "," + fields + ",name=" + name);
                discovered.add (serviceName);
            };

            for (auto& n : names)
                add ("zone=5,zonename=Lobby", n, n);
            add ("type=controller,zone=5,zonename=Lobby", "Rack", "Rack-ctrl");
            if (hallDevice)
                add ("zone=6,zonename=Hall", "Stage", "Stage");

            sim = std::make_unique<testsupport::Simulator> (entries);
            ready = sim->ready() && registry.discover (ips, discovered) && sent();
            sim->clearLog();
        }

        Zone* lobby() const { return registry.manager.getZone (5); }

        bool sent() { return registry.sent(); }

        bool ready = false;
    };
}

// The knob sends through the zone at most once per tick, the latest value rounded to 0.1 dB;
// presets and Dim move the knob; mute is sent with the level; a zone change sets the knob and
// sends nothing back.
TEST (ZoneVolume, KnobPresetsDimAndMute)
{
    Installation inst (1, { "Left", "Right" });
    ASSERT_TRUE (inst.ready) << inst.sim->startError();
    auto* lobby = inst.lobby();
    ASSERT_NE (lobby, nullptr);
    ASSERT_TRUE (lobby->hasKnownLevel());

    VolumeComponent volume (5);
    volume.stopTimer(); // the test ticks
    EXPECT_DOUBLE_EQ (part<juce::Slider> (volume, ids::volume::knob).getValue(), lobby->getLevel());
    EXPECT_DOUBLE_EQ (part<juce::Slider> (volume, ids::volume::knob).getMinimum(), -120.0);
    EXPECT_DOUBLE_EQ (part<juce::Slider> (volume, ids::volume::knob).getMaximum(), 0.0);
    EXPECT_EQ (part<juce::TextButton> (volume, ids::volume::preset1).getButtonText(), "-20.00 dBFS");
    EXPECT_EQ (part<juce::TextButton> (volume, ids::volume::preset2).getButtonText(), "-40.00 dBFS");
    EXPECT_EQ (part<juce::TextButton> (volume, ids::volume::mute).getButtonText(), "Mute ");
    EXPECT_EQ (part<juce::Label> (volume, ids::volume::readout).getText(), "0") << "a controller, but no meter value yet";

    const auto loudspeakers = { inst.ips[0], inst.ips[1] };
    const auto controllerIp = inst.ips[2];
    auto tick = [&]
    {
        volume.timerCallback();
        return inst.sent();
    };

    // Nothing changed: nothing sent.
    ASSERT_TRUE (tick());
    ASSERT_TRUE (testsupport::flushMessages());
    for (auto& ip : inst.ips)
        EXPECT_EQ (putBodies (*inst.sim, ip, "audio/volume").size(), 0) << ip;

    // A drag through several values between two ticks sends the last one, rounded.
    for (double v : { -10.0, -15.55, -23.46 })
        part<juce::Slider> (volume, ids::volume::knob).setValue (v, juce::sendNotificationSync);
    ASSERT_TRUE (tick());
    EXPECT_FLOAT_EQ (lobby->getLevel(), -23.5f);
    for (auto& ip : inst.ips)
    {
        SCOPED_TRACE (ip);
        const auto bodies = putBodies (*inst.sim, ip, "audio/volume");
        ASSERT_EQ (bodies.size(), 1);
        EXPECT_NEAR ((double) bodies[0]["level"], -23.5, 1e-4);
        EXPECT_FALSE ((bool) bodies[0]["mute"]);
    }
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_DOUBLE_EQ (part<juce::Slider> (volume, ids::volume::knob).getValue(), (double) -23.5f) << "snaps to the stored value";
    inst.sim->clearLog();
    ASSERT_TRUE (tick());
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (putBodies (*inst.sim, controllerIp, "audio/volume").size(), 0) << "the snap sends nothing back";

    // Presets and Dim: the knob value each click leaves.
    struct Click { const char* name; juce::Button* button; double before, after; };
    const Click clicks[] = {
        { "preset1", &part<juce::TextButton> (volume, ids::volume::preset1), -23.5, -20.0 },
        { "preset2", &part<juce::TextButton> (volume, ids::volume::preset2), -20.0, -40.0 },
        { "Dim on", &part<juce::TextButton> (volume, ids::volume::dim), -40.0, -80.0 },
        { "Dim off", &part<juce::TextButton> (volume, ids::volume::dim), -80.0, -40.0 },
        { "Dim on at -100: the range limit", &part<juce::TextButton> (volume, ids::volume::dim), -100.0, -120.0 },
        { "Dim off after the limit", &part<juce::TextButton> (volume, ids::volume::dim), -120.0, -80.0 },
    };
    for (auto& c : clicks)
    {
        SCOPED_TRACE (c.name);
        part<juce::Slider> (volume, ids::volume::knob).setValue (c.before, juce::dontSendNotification);
        c.button->triggerClick();
        ASSERT_TRUE (testsupport::flushMessages());
        EXPECT_DOUBLE_EQ (part<juce::Slider> (volume, ids::volume::knob).getValue(), c.after);
    }
    EXPECT_FALSE (part<juce::TextButton> (volume, ids::volume::dim).getToggleState());
    ASSERT_TRUE (tick());
    EXPECT_FLOAT_EQ (lobby->getLevel(), -80.0f);

    // Mute: the button says so at once; the level goes with it at the next tick; the thumb
    // turns red once the zone holds the mute.
    inst.sim->clearLog();
    part<juce::TextButton> (volume, ids::volume::mute).triggerClick();
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (part<juce::TextButton> (volume, ids::volume::mute).getButtonText(), "Mute  (ON)");
    {
        // Red on screen, pressed or not: the fill left of the text.
        auto& mute = part<juce::TextButton> (volume, ids::volume::mute);
        const auto fill = mute.createComponentSnapshot (mute.getLocalBounds(), true, 1.0f).getPixelAt (4, mute.getHeight() / 2);
        EXPECT_TRUE (fill.getRed() > 200 && fill.getGreen() < 110 && fill.getBlue() < 110) << fill.toDisplayString (true);
    }
    EXPECT_EQ (part<juce::Slider> (volume, ids::volume::knob).findColour (juce::Slider::thumbColourId), juce::Colour (0xff42a2c8)) << "not stored yet";
    ASSERT_TRUE (tick());
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_TRUE (lobby->getMute());
    EXPECT_EQ (part<juce::Slider> (volume, ids::volume::knob).findColour (juce::Slider::thumbColourId), juce::Colour (0xffff0000));
    for (auto& ip : loudspeakers)
    {
        const auto bodies = putBodies (*inst.sim, ip, "audio/volume");
        ASSERT_EQ (bodies.size(), 1) << ip;
        EXPECT_TRUE ((bool) bodies[0]["mute"]);
        EXPECT_NEAR ((double) bodies[0]["level"], -80.0, 1e-4);
    }

    // A change made elsewhere reaches the knob and is not sent again.
    inst.sim->clearLog();
    lobby->updateVolume (false, -12.0f);
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_DOUBLE_EQ (part<juce::Slider> (volume, ids::volume::knob).getValue(), -12.0);
    EXPECT_EQ (part<juce::TextButton> (volume, ids::volume::mute).getButtonText(), "Mute ");
    ASSERT_TRUE (tick());
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (putBodies (*inst.sim, inst.ips[0], "audio/volume").size(), 0);

    // The controller's microphone level.
    auto controller = lobby->getController();
    ASSERT_NE (controller, nullptr);
    controller->parseEventMessage (R"({"micLevel":-12.4})");
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (part<juce::Label> (volume, ids::volume::readout).getText(), "-12 dB");
}

TEST (ZoneVolume, RoundsToATenthHalvesAwayFromZero)
{
    struct Case { double knob; float sent; };
    const Case cases[] = { { -23.46, -23.5f }, { -23.44, -23.4f }, { -23.45, -23.5f }, { -0.04, -0.0f },
                           { -0.05, -0.1f }, { -119.99, -120.0f }, { 0.0, 0.0f }, { -7.25, -7.3f } };
    for (auto& c : cases)
        EXPECT_FLOAT_EQ (VolumeComponent::roundedLevel (c.knob), c.sent) << c.knob;
}

// A zone without a known level (its devices hold levels above its range) and without a
// controller: the knob shows its lowest value and sends nothing; the readout is empty; a mute
// click alone leaves every device at its own level (the knob's lowest would silence them all).
TEST (ZoneVolume, UnknownLevelAndNoController)
{
    const auto a = deviceAddress (21), b = deviceAddress (22);
    testsupport::Simulator sim ({ "ip=" + a + ",zone=9,zonename=Cellar,name=Left", "ip=" + b + ",zone=9,zonename=Cellar,name=Right" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    ASSERT_TRUE (sim.setState (a, "audio/volume", testsupport::object ({ { "level", 6.0 } })));
    ASSERT_TRUE (sim.setState (b, "audio/volume", testsupport::object ({ { "level", 3.5 } })));

    uitest::Registry registry;
    ASSERT_TRUE (registry.discover ({ a, b }, { "Left", "Right" }));
    auto* annex = registry.manager.createZone ("Annex", 49300);
    ASSERT_NE (annex, nullptr);
    for (auto ip : { a, b })
        ASSERT_TRUE (annex->assignLoudspeaker (registry.manager.findDeviceByIp (ip)));
    ASSERT_FALSE (annex->hasKnownLevel());
    ASSERT_TRUE (pumpUntil ([&] { return annex->getLoudspeakers().size() == 2; }, 5000));
    sim.clearLog();

    VolumeComponent volume (49300);
    volume.stopTimer();
    EXPECT_DOUBLE_EQ (part<juce::Slider> (volume, ids::volume::knob).getValue(), -120.0);
    EXPECT_EQ (part<juce::Label> (volume, ids::volume::readout).getText(), "");
    volume.timerCallback();
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_FALSE (annex->hasKnownLevel());

    part<juce::TextButton> (volume, ids::volume::mute).triggerClick();
    ASSERT_TRUE (testsupport::flushMessages());
    volume.timerCallback();
    ASSERT_TRUE (pumpUntil ([&] { return putBodies (sim, a, "audio/volume").size() == 1 && putBodies (sim, b, "audio/volume").size() == 1; }, 10000));
    EXPECT_TRUE (annex->getMute());
    EXPECT_FALSE (annex->hasKnownLevel());
    EXPECT_DOUBLE_EQ ((double) putBodies (sim, a, "audio/volume")[0]["level"], 6.0);
    EXPECT_DOUBLE_EQ ((double) putBodies (sim, b, "audio/volume")[0]["level"], 3.5);
    EXPECT_TRUE ((bool) putBodies (sim, b, "audio/volume")[0]["mute"]);
}

// Six buttons, the active one green; a click recalls that profile at every loudspeaker of the
// zone and turns its button green and the old one grey; the green one recalls again.
TEST (ZoneProfiles, ColoursAndRecall)
{
    Installation inst (31, { "Left", "Right" });
    ASSERT_TRUE (inst.ready) << inst.sim->startError();
    auto* lobby = inst.lobby();
    ASSERT_NE (lobby, nullptr);

    // The devices hold all six profiles, so each can be recalled.
    juce::Array<juce::var> stored;
    for (int p = 0; p < 6; ++p)
        stored.add (testsupport::object ({ { "name", "Stored " + juce::String (p) }, { "id", p } }));
    for (int d = 0; d < 2; ++d)
        ASSERT_TRUE (inst.sim->setState (inst.ips[d], "profile/list", testsupport::object ({ { "list", stored }, { "selected", 0 } })));

    ProfilesComponent profiles (5);
    profiles.setBounds (8, 24, 220, 500);
    auto& list = part<juce::ListBox> (profiles, ids::profiles::list);
    ASSERT_EQ (list.getModel()->getNumRows(), 6);

    const juce::Colour green (0xff008000), grey (0xff808080);
    auto row = [&] (int r) { return dynamic_cast<ProfileListItemComponent*> (list.getComponentForRowNumber (r)); };
    auto colours = [&]
    {
        juce::String s;
        for (int r = 0; r < 6; ++r)
            s << (row (r) != nullptr && part<juce::TextButton> (*row (r), ids::profile::button).findColour (juce::TextButton::buttonColourId) == green ? "G" : "-");
        return s;
    };

    for (int r = 0; r < 6; ++r)
    {
        ASSERT_NE (row (r), nullptr) << r;
        EXPECT_EQ (part<juce::TextButton> (*row (r), ids::profile::button).getButtonText(), lobby->getProfile (r)->getName());
    }
    EXPECT_EQ (part<juce::TextButton> (*row (1), ids::profile::button).getButtonText(), "Profile 1");
    EXPECT_EQ (colours(), "G-----");
    EXPECT_EQ (part<juce::TextButton> (*row (1), ids::profile::button).findColour (juce::TextButton::buttonColourId), grey);

    for (int pick : { 2, 2, 4 })
    {
        SCOPED_TRACE (pick);
        inst.sim->clearLog();
        part<juce::TextButton> (*row (pick), ids::profile::button).triggerClick();
        ASSERT_TRUE (testsupport::flushMessages());
        ASSERT_TRUE (inst.sent());

        juce::String expected ("------");
        expected = expected.replaceSection (pick, 1, "G");
        EXPECT_EQ (colours(), expected);
        EXPECT_EQ (lobby->getActiveProfileIndex(), pick);

        for (int d = 0; d < 2; ++d)
        {
            const auto bodies = putBodies (*inst.sim, inst.ips[d], "profile/restore");
            ASSERT_EQ (bodies.size(), 1) << inst.ips[d];
            EXPECT_EQ ((int) bodies[0]["id"], pick);
        }
        EXPECT_EQ (putBodies (*inst.sim, inst.ips[2], "profile/restore").size(), 0) << "the controller takes no profile";
    }

    // Wider than its limit, the column keeps to 320.
    profiles.setSize (400, 500);
    EXPECT_EQ (profiles.getWidth(), 320);
}

// The frame colour of each device state, first match wins.
TEST (DeviceTiles, StatusColours)
{
    struct Case { ConnectionStatus connection; Severity severity; juce::uint32 tile, row; };
    const Case cases[] = {
        { ConnectionStatus::online, Severity::none, 0xff008000, 0xff008000 },
        { ConnectionStatus::online, Severity::warning, 0xffffff00, 0xffffff00 },
        { ConnectionStatus::online, Severity::error, 0xffff0000, 0xffff0000 },
        { ConnectionStatus::offline, Severity::error, 0xff808080, 0xff808080 },
        { ConnectionStatus::unauthorized, Severity::error, 0xff000000, 0xffff0000 },
        { ConnectionStatus::unauthorized, Severity::none, 0xff000000, 0xff008000 },
        { ConnectionStatus::initializing, Severity::warning, 0xffffff00, 0xffffff00 },
        { ConnectionStatus::online, Severity::configurationError, 0xffff0000, 0xffff0000 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (toText (c.connection) + "/" + toText (c.severity));
        Loudspeaker::Status s;
        s.connectionStatus = c.connection;
        s.errorSeverity = c.severity;
        EXPECT_EQ (deviceStatusColour (s), juce::Colour (c.tile));
        EXPECT_EQ (deviceStatusColour (s, false), juce::Colour (c.row));
    }
}

// The Operate window content: tiles for the loudspeakers sorted by name (no controller), each
// following its device's state and meters; the width rules; a dropped MAC address moving a
// device into the zone at the simulated device; and a renamed zone's caption.
TEST (DeviceTiles, OperateWindowContent)
{
    Installation inst (41, { "Charlie", "Alpha", "Bravo" }, true);
    ASSERT_TRUE (inst.ready) << inst.sim->startError();
    ASSERT_NE (inst.lobby(), nullptr);

    OperateZoneComponent content (5);
    EXPECT_EQ (part<juce::GroupComponent> (content, ids::operate::frame).getText(), "Zone: Lobby");
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 800, 800));
    EXPECT_EQ (control<ProfilesComponent> (content, ids::profiles::id (5)).getBounds(), juce::Rectangle<int> (8, 24, 220, 500));
    EXPECT_EQ (control<VolumeComponent> (content, ids::volume::id (5)).getBounds(), juce::Rectangle<int> (300, 24, 200, 500));
    EXPECT_EQ (control<DeviceListComponent> (content, ids::devices::id (5)).getBounds(), juce::Rectangle<int> (472, 24, 320, 500));

    auto& list = part<juce::ListBox> (control<DeviceListComponent> (content, ids::devices::id (5)), ids::devices::list);
    auto tile = [&] (int r) { return dynamic_cast<MiniDeviceComponent*> (list.getComponentForRowNumber (r)); };
    ASSERT_EQ (list.getModel()->getNumRows(), 3);
    juce::StringArray names;
    for (int r = 0; r < 3; ++r)
    {
        ASSERT_NE (tile (r), nullptr) << r;
        names.add (part<juce::GroupComponent> (*tile (r), ids::tile::name).getText());
    }
    EXPECT_EQ (names.joinIntoString (","), "Alpha,Bravo,Charlie");

    auto* alpha = tile (0);
    const auto outline = [] (MiniDeviceComponent& t) { return part<juce::GroupComponent> (t, ids::tile::name).findColour (juce::GroupComponent::outlineColourId); };
    EXPECT_EQ (outline (*alpha), juce::Colour (0xff008000));
    EXPECT_EQ (part<juce::TextButton> (*alpha, ids::tile::profile).getButtonText(), "Inactive");
    EXPECT_TRUE (part<juce::TextButton> (*alpha, ids::tile::input).isVisible());
    EXPECT_EQ (part<juce::TextButton> (*alpha, ids::tile::input).findColour (juce::TextButton::buttonColourId),
               juce::Colour (alpha->getDevice()->getInputModeText() == "No input" ? 0xffff0000 : 0xff008000));

    // Meters, and a clip that turns the three levels red until it clears; a warning.
    auto device = alpha->getDevice();
    device->parseEventMessage (R"({"inLevel":-12.345,"twLevel":-20.5,"bsLevel":-9,"events":["clip"],"cpuT":95})");
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (part<juce::Label> (*alpha, ids::tile::inLevel).getText(), "-12.35 dB");
    EXPECT_EQ (part<juce::Label> (*alpha, ids::tile::twLevel).getText(), "-20.50 dB");
    EXPECT_EQ (part<juce::Label> (*alpha, ids::tile::bsLevel).getText(), "-9.00 dB");
    for (auto* l : { &part<juce::Label> (*alpha, ids::tile::inLevel), &part<juce::Label> (*alpha, ids::tile::twLevel),
                     &part<juce::Label> (*alpha, ids::tile::bsLevel) })
        EXPECT_EQ (l->findColour (juce::Label::textColourId), juce::Colour (0xffff0000));
    device->stateChanges().sendChangeMessage();
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (outline (*alpha), juce::Colour (0xffffff00)) << "a warning";
    device->addError (Severity::error, "test failure");
    device->stateChanges().sendChangeMessage();
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (outline (*alpha), juce::Colour (0xffff0000)) << "an error";

    device->parseEventMessage (R"({"inLevel":-30})");
    ASSERT_TRUE (testsupport::flushMessages());
    EXPECT_EQ (part<juce::Label> (*alpha, ids::tile::inLevel).findColour (juce::Label::textColourId), juce::Colour (0xffffffff));

    // Width rules: the bass level needs 280 pixels; a tile grows no wider than 300.
    struct Width { int set, width; bool bass; };
    for (auto w : { Width { 279, 279, false }, Width { 280, 280, true }, Width { 400, 300, true }, Width { 200, 200, false } })
    {
        SCOPED_TRACE (w.set);
        alpha->setSize (w.set, 80);
        EXPECT_EQ (alpha->getWidth(), w.width);
        EXPECT_EQ (part<juce::Label> (*alpha, ids::tile::bsLevel).isVisible(), w.bass);
        EXPECT_EQ (part<juce::Label> (*alpha, ids::tile::bsPrefix).isVisible(), w.bass);
        EXPECT_TRUE (part<juce::Label> (*alpha, ids::tile::inLevel).isVisible());
    }

    // A controller's tile shows only its name and badge.
    MiniDeviceComponent controllerTile (inst.lobby()->getController());
    controllerTile.setSize (300, 80);
    EXPECT_EQ (part<juce::GroupComponent> (controllerTile, ids::tile::name).getText(), "Rack");
    EXPECT_FALSE (part<juce::TextButton> (controllerTile, ids::tile::profile).isVisible());
    EXPECT_FALSE (part<juce::TextButton> (controllerTile, ids::tile::input).isVisible());
    EXPECT_FALSE (part<juce::Label> (controllerTile, ids::tile::bsLevel).isVisible());
    EXPECT_TRUE (part<juce::ImageButton> (controllerTile, ids::tile::image).isVisible());

    // The device list's drag description and the wide row style.
    DeviceListBoxModel wide (inst.lobby()->getLoudspeakers(), "ListItem");
    std::unique_ptr<juce::Component> row (wide.refreshComponentForRow (1, false, nullptr));
    auto* item = dynamic_cast<DeviceListItemComponent*> (row.get());
    ASSERT_NE (item, nullptr);
    EXPECT_EQ (part<juce::TextButton> (*item, ids::item::name).getButtonText(), "Bravo");
    EXPECT_EQ (part<juce::TextButton> (*item, ids::item::zone).getButtonText(), "Lobby");
    EXPECT_EQ (part<juce::Label> (*item, ids::item::type).getText(), "loudspeaker");
    EXPECT_EQ (wide.refreshComponentForRow (3, false, row.release()), nullptr) << "a row past the end";
    juce::SparseSet<int> rows;
    rows.addRange ({ 0, 2 });
    EXPECT_EQ (wide.getDragSourceDescription (rows).toString(),
               device->getMac() + ", " + inst.lobby()->getLoudspeakers()[1]->getMac());

    // Drops: an unknown MAC changes nothing; the Hall device's MAC moves it into Lobby.
    auto& target = control<DeviceListComponent> (content, ids::devices::id (5));
    juce::Component source;
    auto stage = inst.registry.manager.findDeviceByIp (inst.ips[4]);
    ASSERT_NE (stage, nullptr);
    EXPECT_TRUE (target.isInterestedInDragSource ({ "anything", &source, {} }));
    target.itemDragEnter ({ stage->getMac(), &source, {} });
    EXPECT_TRUE (target.isDragOver());
    target.itemDragExit ({ stage->getMac(), &source, {} });
    EXPECT_FALSE (target.isDragOver());

    inst.sim->clearLog();
    target.itemDropped ({ "02:00:00:00:00:7F", &source, {} });
    ASSERT_TRUE (testsupport::flushMessages());
    for (auto& ip : inst.ips)
        EXPECT_EQ (putBodies (*inst.sim, ip, "network/zone").size(), 0) << ip;

    target.itemDragEnter ({ stage->getMac().toLowerCase(), &source, {} });
    target.itemDropped ({ stage->getMac().toLowerCase(), &source, {} });
    EXPECT_FALSE (target.isDragOver());
    const auto zonePuts = putBodies (*inst.sim, inst.ips[4], "network/zone");
    ASSERT_EQ (zonePuts.size(), 1);
    EXPECT_EQ ((int) zonePuts[0]["zone"], 5);
    EXPECT_EQ (zonePuts[0]["name"].toString(), "Lobby");
    EXPECT_EQ ((int) inst.sim->state (inst.ips[4], "network/zone")["zone"], 5);
    ASSERT_TRUE (pumpUntil ([&] { return list.getModel()->getNumRows() == 4; }, 5000));
    ASSERT_TRUE (testsupport::flushMessages());
    names.clear();
    for (int r = 0; r < 4; ++r)
        if (auto* t = tile (r))
            names.add (part<juce::GroupComponent> (*t, ids::tile::name).getText());
    EXPECT_EQ (names.joinIntoString (","), "Alpha,Bravo,Charlie,Stage");
    auto* hall = inst.registry.manager.getZone (6);
    ASSERT_NE (hall, nullptr);
    EXPECT_TRUE (hall->getLoudspeakers().empty());

    // Narrower than 800: the device list moves to the right edge with width 220.
    content.setSize (700, 800);
    EXPECT_EQ (control<DeviceListComponent> (content, ids::devices::id (5)).getBounds(), juce::Rectangle<int> (472, 24, 220, 500));
    EXPECT_EQ (control<VolumeComponent> (content, ids::volume::id (5)).getBounds(), juce::Rectangle<int> (250, 24, 200, 500));
}

// The zone node's menu: "Operate" opens the content in a window titled with the zone's name;
// a picture of it is kept next to the test program (operatezone.png).
TEST (ZoneMenu, OperateOpensTheWindow)
{
    ignoreXErrors();
    Installation inst (51, { "Left", "Right", "Centre" });
    ASSERT_TRUE (inst.ready) << inst.sim->startError();
    inst.lobby()->updateVolume (false, -23.5f);
    for (auto& d : inst.lobby()->getLoudspeakers())
        d->parseEventMessage (R"({"inLevel":-18.25,"twLevel":-24.5,"bsLevel":-12})");
    inst.lobby()->getController()->parseEventMessage (R"({"micLevel":-42})");

    const auto menu = DeviceTreeItem::zoneMenu();
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.add (it.getItem().text);
    EXPECT_EQ (items.joinIntoString ("|"), "Operate|Delete|Store preset");

    DeviceTreeItem::performZoneCommand (5, CommandId::operateZone);
    ASSERT_TRUE (testsupport::flushMessages());

    WindowWrapper* window = nullptr;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<WindowWrapper*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            window = w;
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Lobby");
    auto* content = dynamic_cast<OperateZoneComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (part<juce::GroupComponent> (*content, ids::operate::frame).getText(), "Zone: Lobby");

    content->setSize (1200, 540);
    ASSERT_TRUE (testsupport::flushMessages());
    const auto picture = content->createComponentSnapshot (content->getLocalBounds(), true, 1.0f);
    const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("operatezone.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));

    // A zone that has gone: nothing opens.
    DeviceTreeItem::performZoneCommand (777, CommandId::operateZone);
    closeAllHelperWindows();
}
