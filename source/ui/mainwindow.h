#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ComponentBoundsReport;
class MainComponent;
class XEventQueueWaker;

// The application's main window (CorvaliApplication::MainWindow): the menu bar and the main
// layout, filling the screen. Closing it asks the application to quit. Without a stored
// network interface it first asks for one.
class MainWindow : public juce::DocumentWindow
{
public:
    explicit MainWindow (const juce::String& name);
    ~MainWindow() override;

    void closeButtonPressed() override;

    MainComponent* getMainComponent() const;

private:
    juce::Component::SafePointer<juce::DialogWindow> interfaceDialog;
    // Test-only report of where controls are (see ComponentBoundsReport); usually null.
    std::unique_ptr<ComponentBoundsReport> boundsReport;
    // Window events that wait in Xlib's queue get handled (see XEventQueueWaker).
    std::unique_ptr<XEventQueueWaker> eventWaker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
