#include "ui/maincomponent.h"

#include "core/devicemanager.h"
#include "core/globals.h"
#include "ui/aboutcomponent.h"
#include "ui/createzonecomponent.h"
#include "ui/selectnetworkinterfacecomponent.h"
#include "ui/windowwrapper.h"

#include "services/fwupdatemanager.h"
#include "services/networkservicemanager.h"

MainComponent::MainComponent() : menuBar (nullptr)
{
    setSize (1000, 800);
    menuBar.setModel (this);
    addAndMakeVisible (menuBar);
    addAndMakeVisible (mainSetup);
}

MainComponent::~MainComponent()
{
    menuBar.setModel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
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
    juce::PopupMenu menu;

    if (topLevelMenuIndex == 0)
    {
        menu.addItem (addZone, "Add zone");
        menu.addItem (clearAllMessages, "Clear all messages");
        menu.addItem (queryDevices, "Query devices");
        menu.addItem (checkForUpdates, "Check for updates");
        menu.addItem (exitApp, "Exit");
    }
    else if (topLevelMenuIndex == 1)
    {
        menu.addItem (1, "Audio network");
    }
    else
    {
        menu.addItem (1, "About");
    }

    return menu;
}

void MainComponent::menuItemSelected (int menuItemID, int topLevelMenuIndex)
{
    if (topLevelMenuIndex == 0)
    {
        switch (menuItemID)
        {
            case addZone:
                showComponentInDialog (new CreateZoneComponent(), 600, "Create zone", 350);
                break;

            case clearAllMessages:
                // Each device's own lock, taken by the locked form: the data lock is not
                // re-entrant and addError expects it held.
                if (deviceManager != nullptr)
                    for (auto& device : deviceManager->getDevices())
                        if (device != nullptr)
                            device->addErrorLocked ({}, "Cleared errors...");
                break;

            case queryDevices:
                if (deviceManager != nullptr)
                    deviceManager->queryDevices();
                break;

            case checkForUpdates:
                // One check about a second later; pressed again meanwhile, still one.
                if (fwUpdateManager != nullptr)
                    fwUpdateManager->startTimer (FwUpdateManager::checkDelayOnRequestMs);
                break;

            case clearRegistry:
                if (deviceManager != nullptr)
                {
                    // The rows refer to the zones that clearing deletes.
                    mainSetup.dropTree();
                    deviceManager->clear();
                }
                break;

            case saveConfig:
                if (deviceManager != nullptr)
                    deviceManager->saveConfig();
                break;

            case loadDevices:
                if (deviceManager != nullptr)
                    deviceManager->loadDevices();
                break;

            case exitApp:
                juce::JUCEApplication::quit();
                break;

            default:
                break;
        }
    }
    else if (topLevelMenuIndex == 1 && menuItemID == 1)
    {
        showComponentInDialog (new SelectNetworkInterfaceComponent(), 600, "Network", 600);
    }
    else if (topLevelMenuIndex == 2 && menuItemID == 1)
    {
        showComponentInDialog (new AboutComponent(), 600, "About", 600);
    }
}
