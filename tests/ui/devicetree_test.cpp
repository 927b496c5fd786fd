// The main layout's device tree against a real registry with simulated devices: the tree
// after registry changes, its rows, and the selection that the detail tabs act on.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "core/zone.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "ui/componentids.h"
#include "ui/devicetreecomponent.h"
#include "ui/inputscomponent.h"
#include "ui/mainsetupcomponent.h"
#include "ui/uitestsupport.h"
#include "ui/zonetreecomponent.h"

using testsupport::control;
using testsupport::deviceAddress;

using testsupport::part;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    juce::TextButton& inputButton (DeviceTreeComponent& row)
    {
        return part<juce::TextButton> (row, ids::row::input);
    }

    DeviceTreeItem* child (DeviceTreeItem* parent, int index)
    {
        return parent == nullptr ? nullptr : dynamic_cast<DeviceTreeItem*> (parent->getSubItem (index));
    }

    template <typename Row>
    Row* rowOf (MainSetupComponent& layout, DeviceTreeItem* item)
    {
        // The tree wraps each node's own component in one of its own.
        auto* wrapper = control<DeviceTreeView> (layout, ids::tree).getItemComponent (item);
        return wrapper == nullptr || wrapper->getNumChildComponents() == 0
                   ? nullptr : dynamic_cast<Row*> (wrapper->getChildComponent (0));
    }

    InputsComponent* inputTab (MainSetupComponent& layout)
    {
        return dynamic_cast<InputsComponent*> (control<juce::TabbedComponent> (layout, ids::tabs).getTabContentComponent (0));
    }

    juce::StringArray selectedIps (DeviceTreeView::Selection& selection)
    {
        juce::StringArray ips;
        for (int n = 0; n < selection.getNumSelected(); ++n)
        {
            const auto d = selection.getSelectedItem (n);
            ips.add (d == nullptr ? "(empty)" : d->getSettings().ip);
        }
        return ips;
    }
}

TEST (DeviceTree, FollowsEveryRegistryChange)
{
    testsupport::Simulator sim ({ "ip=" + deviceAddress (1) + ",zone=5,zonename=Lobby,name=Bravo",
                                  "ip=" + deviceAddress (2) + ",zone=5,zonename=Lobby,name=Alpha",
                                  "ip=" + deviceAddress (3) + ",type=controller,zone=5,zonename=Lobby,name=Rack",
                                  "ip=" + deviceAddress (4) + ",zone=7,zonename=Bar,name=Solo" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // The HTTP library initialises on the message thread, as in the other device tests (on a
    // pool thread OpenSSL would keep that thread's error state past the end).
    sim.clearLog();

    uitest::Registry registry;
    MainSetupComponent layout;
    layout.setSize (1400, 900);

    EXPECT_EQ (control<juce::Label> (layout, ids::status).getText(), "Uninitialized...");
    EXPECT_EQ (layout.getRootItem()->getNumSubItems(), 0);
    EXPECT_FALSE (control<juce::TabbedComponent> (layout, ids::tabs).isVisible());
    EXPECT_EQ (control<juce::TabbedComponent> (layout, ids::tabs).getTabNames(), juce::StringArray ({ "Input", "Acoustics", "Info", "Events", "Network" }));

    ASSERT_TRUE (registry.discover ({ deviceAddress (1), deviceAddress (2), deviceAddress (3), deviceAddress (4) },
                                    { "Bravo", "Alpha", "Rack-ctrl", "Solo" }));

    // The zones by name, each zone's loudspeakers by name; the controller is not shown.
    ASSERT_TRUE (pumpUntil ([&] { return layout.getRootItem()->getNumSubItems() == 2
                                         && child (layout.getRootItem(), 1)->getNumSubItems() == 2; }, 5000));
    EXPECT_EQ (control<juce::Label> (layout, ids::status).getText(), "Found 4 devices...");

    auto* bar = child (layout.getRootItem(), 0);
    auto* lobby = child (layout.getRootItem(), 1);
    EXPECT_EQ (bar->getUniqueName(), "Bar");
    EXPECT_EQ (lobby->getUniqueName(), "Lobby");
    EXPECT_EQ (child (lobby, 0)->getUniqueName(), "Alpha");
    EXPECT_EQ (child (lobby, 1)->getUniqueName(), "Bravo");
    EXPECT_EQ (child (bar, 0)->getUniqueName(), "Solo");
    EXPECT_TRUE (lobby->isOpen());

    // The rows show the registry's devices and zones.
    pumpUntil ([&] { return rowOf<DeviceTreeComponent> (layout, child (lobby, 0)) != nullptr; }, 2000);
    auto* lobbyRow = rowOf<ZoneTreeComponent> (layout, lobby);
    auto* alphaRow = rowOf<DeviceTreeComponent> (layout, child (lobby, 0));
    ASSERT_NE (lobbyRow, nullptr);
    ASSERT_NE (alphaRow, nullptr);
    EXPECT_EQ (part<juce::Label> (*lobbyRow, ids::zone::name).getText(), "Lobby");
    EXPECT_EQ (part<juce::Label> (*lobbyRow, ids::zone::count).getText(), "2");
    EXPECT_EQ (lobbyRow->getBounds().getHeight(), 40);
    EXPECT_EQ (part<juce::Label> (*alphaRow, ids::row::hostIp).getText(), deviceAddress (2));
    EXPECT_EQ (part<juce::Label> (*alphaRow, ids::row::status).getText(), "Online");
    EXPECT_EQ (part<juce::Label> (*alphaRow, ids::row::danteName).getText(), "Alpha");
    EXPECT_EQ (inputButton (*alphaRow).getButtonText(), "Analog");
    EXPECT_TRUE (inputButton (*alphaRow).isEnabled());
    EXPECT_FALSE (part<juce::Label> (*alphaRow, ids::row::alert).isVisible());
    EXPECT_EQ (alphaRow->getBounds().getHeight(), 24);

    // A device row follows its device: an error shows the red "!".
    child (lobby, 0)->getDevice()->addError (Severity::error, "test failure");
    ASSERT_TRUE (pumpUntil ([&] { return part<juce::Label> (*alphaRow, ids::row::alert).isVisible(); }, 2000));
    EXPECT_EQ (part<juce::Label> (*alphaRow, ids::row::status).getText(), "Error");
    EXPECT_EQ (part<juce::Label> (*alphaRow, ids::row::alert).findColour (juce::Label::textColourId), juce::Colour (0xffff0000));

    // Selected before a registry change, nothing is selected after it and the tabs hide.
    juce::Component::SafePointer<DeviceTreeComponent> oldRow (alphaRow);
    alphaRow->mouseDown (uitest::mouseEvent (*alphaRow, uitest::leftClick()));
    ASSERT_TRUE (pumpUntil ([&] { return control<juce::TabbedComponent> (layout, ids::tabs).isVisible(); }, 2000));

    ASSERT_NE (registry.manager.createZone ("Annex", 49200), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return layout.getRootItem()->getNumSubItems() == 3; }, 5000));
    pumpUntil ([&] { return ! control<juce::TabbedComponent> (layout, ids::tabs).isVisible(); }, 2000);

    EXPECT_EQ (control<DeviceTreeView> (layout, ids::tree).selectedDevices.getNumSelected(), 0);
    EXPECT_FALSE (control<juce::TabbedComponent> (layout, ids::tabs).isVisible());
    EXPECT_EQ (oldRow.getComponent(), nullptr) << "the rows are built afresh";
    EXPECT_EQ (child (layout.getRootItem(), 0)->getUniqueName(), "Annex");
    EXPECT_EQ (child (layout.getRootItem(), 0)->getNumSubItems(), 0);
    EXPECT_EQ (child (layout.getRootItem(), 2)->getNumSubItems(), 2);
    EXPECT_EQ (control<DeviceTreeView> (layout, ids::tree).getNumSelectedItems(), 0);

    // The registry's scanning state shows in the status line.
    registry.manager.queryDevices();
    registry.manager.stopTimer();
    ASSERT_TRUE (pumpUntil ([&] { return control<juce::Label> (layout, ids::status).getText() == "Scanning network..."; }, 2000));
}

TEST (DeviceTree, SelectionRules)
{
    testsupport::Simulator sim ({ "ip=" + deviceAddress (11) + ",zone=3,zonename=Hall,name=Left",
                                  "ip=" + deviceAddress (12) + ",zone=3,zonename=Hall,name=Right",
                                  "ip=" + deviceAddress (13) + ",zone=4,zonename=Patio,name=Deck" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    // The HTTP library initialises on the message thread, as in the other device tests (on a
    // pool thread OpenSSL would keep that thread's error state past the end).
    sim.clearLog();

    uitest::Registry registry;
    MainSetupComponent layout;
    layout.setSize (1400, 900);
    ASSERT_TRUE (registry.discover ({ deviceAddress (11), deviceAddress (12), deviceAddress (13) }, { "Left", "Right", "Deck" }));
    ASSERT_TRUE (pumpUntil ([&] { return layout.getRootItem()->getNumSubItems() == 2
                                         && child (layout.getRootItem(), 0)->getNumSubItems() == 2; }, 5000));

    auto& selection = control<DeviceTreeView> (layout, ids::tree).selectedDevices;
    auto* hall = child (layout.getRootItem(), 0);
    auto* patio = child (layout.getRootItem(), 1);
    pumpUntil ([&] { return rowOf<DeviceTreeComponent> (layout, child (hall, 1)) != nullptr; }, 2000);
    auto* left = rowOf<DeviceTreeComponent> (layout, child (hall, 0));
    auto* right = rowOf<DeviceTreeComponent> (layout, child (hall, 1));
    auto* deck = rowOf<DeviceTreeComponent> (layout, child (patio, 0));
    ASSERT_TRUE (left != nullptr && right != nullptr && deck != nullptr);
    auto* tab = inputTab (layout);
    ASSERT_NE (tab, nullptr);

    // A click selects the device alone; the tabs show it.
    left->mouseDown (uitest::mouseEvent (*left, uitest::leftClick()));
    pumpUntil ([&] { return control<juce::TabbedComponent> (layout, ids::tabs).isVisible(); }, 2000);
    EXPECT_EQ (selectedIps (selection), juce::StringArray (deviceAddress (11)));
    EXPECT_TRUE (control<juce::TabbedComponent> (layout, ids::tabs).isVisible());
    EXPECT_EQ (tab->getShownDevice(), left->getDevice());

    // Clicks on the row's labels count as clicks on the row; a plain click replaces.
    right->mouseDown (uitest::mouseEvent (part<juce::Label> (*right, ids::row::hostIp), uitest::leftClick()));
    testsupport::flushMessages();
    EXPECT_EQ (selectedIps (selection), juce::StringArray (deviceAddress (12)));
    EXPECT_EQ (tab->getShownDevice(), right->getDevice());

    // Ctrl-click adds, in the order of selection, and takes away again.
    deck->mouseDown (uitest::mouseEvent (*deck, uitest::ctrlLeftClick()));
    left->mouseDown (uitest::mouseEvent (*left, uitest::ctrlLeftClick()));
    testsupport::flushMessages();
    EXPECT_EQ (selectedIps (selection), juce::StringArray (deviceAddress (12), deviceAddress (13), deviceAddress (11)));
    right->mouseDown (uitest::mouseEvent (*right, uitest::ctrlLeftClick()));
    testsupport::flushMessages();
    EXPECT_EQ (selectedIps (selection), juce::StringArray (deviceAddress (13), deviceAddress (11)));
    EXPECT_EQ (tab->getShownDevice(), deck->getDevice());

    // A plain click on a selected row deselects everything: the tabs hide.
    deck->mouseDown (uitest::mouseEvent (*deck, uitest::leftClick()));
    pumpUntil ([&] { return ! control<juce::TabbedComponent> (layout, ids::tabs).isVisible(); }, 2000);
    EXPECT_EQ (selection.getNumSelected(), 0);
    EXPECT_FALSE (control<juce::TabbedComponent> (layout, ids::tabs).isVisible());

    // The keyboard reaches the zone nodes: the empty entry shows the tabs with no device, and
    // acting on the selection skips it.
    control<DeviceTreeView> (layout, ids::tree).keyPressed (juce::KeyPress (juce::KeyPress::homeKey));
    pumpUntil ([&] { return control<juce::TabbedComponent> (layout, ids::tabs).isVisible(); }, 2000);
    ASSERT_TRUE (hall->isSelected());
    EXPECT_EQ (selectedIps (selection), juce::StringArray ("(empty)"));
    EXPECT_TRUE (control<juce::TabbedComponent> (layout, ids::tabs).isVisible());
    EXPECT_EQ (tab->getShownDevice(), nullptr);
    EXPECT_FALSE (control<juce::ToggleButton> (*tab, ids::inputs::analog).getToggleState());
    control<juce::ToggleButton> (*tab, ids::inputs::aoip).triggerClick();
    ASSERT_TRUE (registry.sent());
    for (auto& d : registry.manager.getDevices())
        EXPECT_EQ (testsupport::requestCount (sim, d->getIp(), "audio/inputs", "PUT"), 0) << d->getIp();

    control<DeviceTreeView> (layout, ids::tree).keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    testsupport::flushMessages();
    EXPECT_EQ (selectedIps (selection), juce::StringArray (deviceAddress (11)));
    EXPECT_EQ (tab->getShownDevice(), left->getDevice());
    for (auto key : { juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::upKey,
                      juce::KeyPress::endKey, juce::KeyPress::homeKey, juce::KeyPress::upKey })
        control<DeviceTreeView> (layout, ids::tree).keyPressed (juce::KeyPress (key));
    testsupport::flushMessages();
    EXPECT_EQ (selectedIps (selection), juce::StringArray ("(empty)"));

    // The zone's "Select all devices" adds its devices and keeps what was selected.
    deck->mouseDown (uitest::mouseEvent (*deck, uitest::leftClick()));
    auto* hallRow = rowOf<ZoneTreeComponent> (layout, hall);
    ASSERT_NE (hallRow, nullptr);
    hallRow->selectAllDevices();
    testsupport::flushMessages();
    EXPECT_EQ (selectedIps (selection), juce::StringArray (deviceAddress (13), deviceAddress (11), deviceAddress (12)));
    EXPECT_FALSE (hall->isSelected());

    // A click on a zone row selects nothing.
    hallRow->mouseDown (uitest::mouseEvent (*hallRow, uitest::leftClick()));
    testsupport::flushMessages();
    EXPECT_EQ (selection.getNumSelected(), 3);
}
