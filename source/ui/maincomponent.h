#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/commandids.h"
#include "ui/mainsetupcomponent.h"

// The main window's content: the menu bar above the main layout.
class MainComponent : public juce::Component,
                      public juce::MenuBarModel
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    // Runs one menu command; ids of no command do nothing.
    void perform (int commandId);

private:
    juce::MenuBarComponent menuBar;
    MainSetupComponent mainSetup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
