/*
 * Hosts the menu bar over the main layout and turns menu choices into actions. The menuCommands
 * table drives both sides: getMenuForIndex builds each popup from the entries that have text, and
 * menuItemSelected looks the chosen id up in the same table for the chosen menu. perform then
 * carries out the command, mostly through the global device and update managers after a null
 * check. Entries without text reach perform only when it is called directly.
 */
#include "ui/maincomponent.h"

#include "core/devicemanager.h"
#include "core/globals.h"
#include "ui/aboutcomponent.h"
#include "ui/createzonecomponent.h"
#include "ui/selectnetworkinterfacecomponent.h"
#include "ui/windowwrapper.h"

#include "services/fwupdatemanager.h"
#include "services/networkservicemanager.h"

namespace
{
    enum MenuIndex { fileMenu = 0, settingsMenu = 1, helpMenu = 2 };

    // Every command of the menu bar with its menu; items without text are handled but shown
    // in no menu.
    struct MenuCommand { int menu; CommandId::Id id; const char* text; };

    // Within a menu, items appear in table order. The ids double as popup item ids, so
    // menuItemSelected gets them back unchanged.
    const MenuCommand menuCommands[] = {
        { fileMenu,     CommandId::addZone,          "Add zone" },
        { fileMenu,     CommandId::clearAllMessages, "Clear all messages" },
        { fileMenu,     CommandId::queryDevices,     "Query devices" },
        { fileMenu,     CommandId::checkForUpdates,  "Check for updates" },
        { fileMenu,     CommandId::clearRegistry,    nullptr },
        { fileMenu,     CommandId::saveConfig,       nullptr },
        { fileMenu,     CommandId::loadDevices,      nullptr },
        { fileMenu,     CommandId::exitApp,          "Exit" },
        { settingsMenu, CommandId::audioNetwork,     "Audio network" },
        { helpMenu,     CommandId::about,            "About" },
    };
}

MainComponent::MainComponent() : menuBar (nullptr)
{
    setSize (1000, 800);
    menuBar.setModel (this);
    addAndMakeVisible (menuBar);
    addAndMakeVisible (mainSetup);
}

MainComponent::~MainComponent()
{
    // Detaches the bar before the model part of this object is destroyed, so the bar cannot call
    // back into it.
    menuBar.setModel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
    // The bar never takes more than the component's height: at 10 pixels high, say, the bar takes
    // all 10 and the layout below gets none.
    const auto h = juce::jmin (getHeight(), juce::LookAndFeel::getDefaultLookAndFeel().getDefaultMenuBarHeight());
    menuBar.setBounds (0, 0, getWidth(), h);
    mainSetup.setBounds (0, h, getWidth(), getHeight() - h);
}

juce::StringArray MainComponent::getMenuBarNames()
{
    return { "File", "Settings", "Help" };
}

juce::PopupMenu MainComponent::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    // Indices beyond the last menu give the Help menu.
    const auto index = juce::jmin (topLevelMenuIndex, (int) helpMenu);
    juce::PopupMenu menu;

    // Commands without text are skipped, so clearRegistry, saveConfig and loadDevices never
    // appear; each shown item carries its command id.
    for (auto& command : menuCommands)
        if (command.menu == index && command.text != nullptr)
            menu.addItem (command.id, command.text);

    return menu;
}

void MainComponent::menuItemSelected (int menuItemID, int topLevelMenuIndex)
{
    // A command runs only when both its menu and its id match the choice; for example, id addZone
    // chosen from menu 0 runs addZone.
    for (auto& command : menuCommands)
        if (command.menu == topLevelMenuIndex && command.id == menuItemID)
            perform (command.id);
}

void MainComponent::perform (int commandId)
{
    // Every case that needs the registry or the update manager checks it for null first, so such a
    // command does nothing while that manager is missing.
    switch (commandId)
    {
        case CommandId::addZone:
            showComponentInDialog (new CreateZoneComponent(), 600, "Create zone", 350);
            break;

        case CommandId::clearAllMessages:
            // addError takes the device's own data lock itself.
            if (deviceManager != nullptr)
                for (auto& device : deviceManager->getDevices())
                    if (device != nullptr)
                        device->addError (Severity::none, "Cleared errors...");
            break;

        case CommandId::queryDevices:
            if (deviceManager != nullptr)
                deviceManager->queryDevices();
            break;

        case CommandId::checkForUpdates:
            // One check about a second later; pressed again meanwhile, still one.
            if (fwUpdateManager != nullptr)
                fwUpdateManager->startTimer (FwUpdateManager::checkDelayOnRequestMs);
            break;

        case CommandId::clearRegistry:
            if (deviceManager != nullptr)
            {
                // The rows refer to the zones that clearing deletes.
                mainSetup.dropTree();
                deviceManager->clear();
            }
            break;

        case CommandId::saveConfig:
            if (deviceManager != nullptr)
                deviceManager->saveConfig();
            break;

        case CommandId::loadDevices:
            if (deviceManager != nullptr)
                deviceManager->loadDevices();
            break;

        case CommandId::exitApp:
            // Asks the JUCE application to quit.
            juce::JUCEApplication::quit();
            break;

        case CommandId::audioNetwork:
            showComponentInDialog (new SelectNetworkInterfaceComponent(), 600, "Network", 600);
            break;

        case CommandId::about:
            showComponentInDialog (new AboutComponent(), 600, "About", 600);
            break;

        default:
            break;
    }
}
