/*
 * Lays out the status line, the tree of registry zones, the detail tabs and the logo, and keeps
 * them in step with the registry and the tree's selection. A registry change rewrites the status
 * line and rebuilds the tree from scratch with nothing selected. A selection change shows the tabs
 * only while at least one device is selected. The tabs hold the tree view's selection set, so the
 * tree view must outlive them, which the destructor's order keeps.
 */
#include "ui/mainsetupcomponent.h"

#include "BinaryData.h"
#include "core/devicemanager.h"
#include "core/globals.h"
#include "ui/componentids.h"
#include "ui/devicetab.h"
#include "ui/palette.h"

namespace
{
    // The tree on the left, the tabs on its right, both between the status bar and the logo.
    constexpr int statusBarHeight = 24, treeWidth = 700, footerHeight = 100;
    constexpr int logoBottom = 50, logoHeight = 30;
    constexpr int tabBarDepth = 30;

    // For a 1000 by 800 layout the tree takes {0, 24, 700, 700} and the tabs {700, 24, 300, 700};
    // the painted hint uses the same tab area.
    juce::Rectangle<int> treeArea (int height)           { return { 0, statusBarHeight, treeWidth, height - footerHeight }; }
    juce::Rectangle<int> tabArea (int width, int height) { return { treeWidth, statusBarHeight, width - treeWidth, height - footerHeight }; }
}

// The registry pointer is read once from the global deviceManager and may be null; every use
// checks it.
MainSetupComponent::MainSetupComponent() : registry (deviceManager)
{
    statusLabel = std::make_unique<juce::Label> ("new label", "status...");
    statusLabel->setComponentID (componentIds::status);
    statusLabel->setFont (juce::Font (15.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    statusLabel->setJustificationType (juce::Justification::centredLeft);
    statusLabel->setEditable (false, false, false);
    statusLabel->setColour (juce::TextEditor::textColourId, palette::captionEditText);
    statusLabel->setColour (juce::TextEditor::backgroundColourId, palette::captionEditBackground);
    addAndMakeVisible (statusLabel.get());
    statusLabel->setBounds (0, 0, 150, statusBarHeight);

    treeView = std::make_unique<DeviceTreeView>();
    treeView->setComponentID (componentIds::tree);
    addAndMakeVisible (treeView.get());

    logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);

    setSize (1000, 800);
    setOpaque (true);

    rebuildTree();

    treeView->setMultiSelectEnabled (true);
    treeView->setRootItemVisible (false);
    treeView->setDefaultOpenness (true);

    // With no registry the tree keeps an empty root and nothing ever triggers a rebuild.
    if (registry != nullptr)
        registry->addChangeListener (this);
    treeView->selectedDevices.addChangeListener (this);

    tabs = std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtTop);
    tabs->setComponentID (componentIds::tabs);
    addAndMakeVisible (tabs.get());
    tabs->setTabBarDepth (tabBarDepth);

    // Every tab shows the first selected device and acts on all selected ones.
    for (auto& entry : detailTabs())
    {
        // The true flag hands the released tab content to the tabbed component, which deletes it.
        tabs->addTab (entry.name, palette::tabBackground, entry.create (treeView->selectedDevices).release(), true);
        // Found by its id when the window's controls are reported (end-to-end tests).
        auto* tabButton = tabs->getTabbedButtonBar().getTabButton (tabs->getNumTabs() - 1);
        tabButton->setComponentID (componentIds::tab (entry.name));
    }

    tabs->setCurrentTabIndex (0);
    // Hidden until the selection reports a device, so the painted hint shows through meanwhile.
    tabs->setVisible (false);

    statusLabel->setText ("Uninitialized...", juce::dontSendNotification);
    treeView->getViewport()->setScrollBarThickness (12);
}

MainSetupComponent::~MainSetupComponent()
{
    // Listeners are removed first, so no callback arrives while members are torn down.
    if (registry != nullptr)
        registry->removeChangeListener (this);
    treeView->selectedDevices.removeChangeListener (this);

    statusLabel.reset();
    // The tabs refer to the selection set inside the tree view: they go first.
    tabs.reset();
    // The tree view lets go of the root before the view itself and then the root item are deleted.
    treeView->setRootItem (nullptr);
    treeView.reset();
    rootItem.reset();
}

void MainSetupComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);

    g.setColour (palette::statusBar);
    g.fillRect (0, 0, getWidth(), statusBarHeight);

    if (logo.isValid())
        g.drawImageWithin (logo, 0, getHeight() - logoBottom, getWidth(), logoHeight, juce::RectanglePlacement::centred);

    // Behind the tabs, seen while nothing is selected.
    const auto hintArea = tabArea (getWidth(), getHeight());
    g.setColour (palette::outline);
    g.setFont (juce::Font (14.0f));
    g.drawText ("Please select a device... ", hintArea, juce::Justification::centred, true);
    g.drawRect (hintArea, 1);
}

void MainSetupComponent::resized()
{
    // Also called while the constructor sets the size, before the tabs exist.
    if (treeView != nullptr)
        treeView->setBounds (treeArea (getHeight()));
    if (tabs != nullptr)
        tabs->setBounds (tabArea (getWidth(), getHeight()));
}

juce::String MainSetupComponent::statusText (int registryState, int deviceCount)
{
    switch (registryState)
    {
        // For example, found with 3 devices gives "Found 3 devices..."; any other state leaves the
        // line empty.
        case DeviceManager::scanning:   return "Scanning network...";
        case DeviceManager::connecting: return "Connecting devices...";
        case DeviceManager::found:      return "Found " + juce::String (deviceCount) + " devices...";
        default:                        return {};
    }
}

void MainSetupComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (registry != nullptr && source == registry)
    {
        statusLabel->setText (statusText (registry->getState(), (int) registry->getDevices().size()),
                              juce::dontSendNotification);
        // The selection is cleared before the rebuild deletes the items it could refer to.
        treeView->selectedDevices.deselectAll();
        rebuildTree();
        return;
    }

    if (source == &treeView->selectedDevices)
        tabs->setVisible (treeView->selectedDevices.getNumSelected() > 0);
}

void MainSetupComponent::dropTree()
{
    treeView->selectedDevices.deselectAll();
    treeView->setRootItem (nullptr);
    rootItem.reset();
}

void MainSetupComponent::rebuildTree()
{
    // The view detaches from the old root before that root is deleted, and the new root is
    // attached only once it is complete.
    treeView->setRootItem (nullptr);
    rootItem.reset();

    auto root = std::make_unique<DeviceTreeItem>();

    if (registry != nullptr)
        for (auto* zone : registry->getZones())
            root->addSubItem (new DeviceTreeItem (*zone));

    rootItem = std::move (root);
    treeView->setRootItem (rootItem.get());
}
