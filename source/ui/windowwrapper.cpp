/*
 * Opens content components in self-deleting dialogs or full-screen windows, and keeps a list of
 * every window opened this way so that closeAllHelperWindows can delete those still open. The list
 * holds SafePointers, which turn null when a window deletes itself, and remember prunes those
 * before each add. closeWindowHolding finds the dialog or WindowWrapper that encloses a component
 * and closes it without deleting the caller's component during its own call.
 */
#include "ui/windowwrapper.h"

#include "ui/palette.h"

namespace
{
    // The windows the helpers opened; entries turn null when a window deletes itself.
    juce::Array<juce::Component::SafePointer<juce::Component>>& openWindows()
    {
        static juce::Array<juce::Component::SafePointer<juce::Component>> windows;
        return windows;
    }

    void remember (juce::Component* window)
    {
        auto& windows = openWindows();
        // Pruning here keeps the list from growing by one dead entry for every window ever opened.
        windows.removeIf ([] (auto& w) { return w == nullptr; });
        windows.add (window);
    }

    juce::Rectangle<int> mainDisplayArea()
    {
        auto& displays = juce::Desktop::getInstance().getDisplays();

        if (auto* main = displays.getPrimaryDisplay())
            return main->userArea;

        if (! displays.displays.isEmpty())
            return displays.displays.getReference (0).userArea;

        // A fixed fallback rectangle for when no display is known at all.
        return { 0, 0, 1000, 800 };
    }
}

//==================================================================================================
WindowWrapper::WindowWrapper (juce::Component* content, const juce::String& title, juce::Colour colour)
    : DocumentWindow (title, colour, DocumentWindow::allButtons, true)
{
    // False means the window does not resize to follow the content's size.
    setContentOwned (content, false);
}

WindowWrapper::~WindowWrapper() = default;

void WindowWrapper::closeButtonPressed()
{
    // Only windows made with new may reach here, as showComponentInWindow makes them, and the
    // owned content is deleted with the window.
    delete this;
}

//==================================================================================================
juce::DialogWindow* showComponentInDialog (juce::Component* content, int width, const juce::String& title, int height)
{
    content->setSize (width, height);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = title;
    options.dialogBackgroundColour = palette::dialogBackground;
    options.content.setOwned (content);
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;

    auto* dialog = options.launchAsync();

    if (dialog != nullptr)
    {
        // Centred on screen at the requested size once the dialog has launched.
        dialog->centreWithSize (width, height);
        remember (dialog);
    }

    return dialog;
}

WindowWrapper* showComponentInWindow (juce::Component* content, const juce::String& title, bool useNativeTitleBar)
{
    auto* window = new WindowWrapper (content, title, palette::helperWindowBackground);
    window->setBounds (mainDisplayArea());
    window->setResizable (true, ! useNativeTitleBar);
    window->setUsingNativeTitleBar (useNativeTitleBar);
    window->setFullScreen (true);
    window->setVisible (true);
    remember (window);
    return window;
}

void closeWindowHolding (juce::Component& component)
{
    if (auto* dialog = component.findParentComponentOfClass<juce::DialogWindow>())
    {
        // Launched asynchronously, the dialog deletes itself once dismissed, after the
        // caller's callback has returned.
        dialog->exitModalState (0);
        return;
    }

    if (auto* window = component.findParentComponentOfClass<WindowWrapper>())
    {
        juce::Component::SafePointer<WindowWrapper> safe (window);
        // Deferred so that the component that asked is not deleted while its own callback runs.
        // The SafePointer skips a window that has already gone.
        juce::MessageManager::callAsync ([safe] { if (auto* w = safe.getComponent()) w->closeButtonPressed(); });
    }
}

void closeAllHelperWindows()
{
    // Works on a copy and empties the list first, so deleting windows does not change the list
    // being iterated.
    auto windows = openWindows();
    openWindows().clear();

    for (auto& w : windows)
        if (auto* window = w.getComponent())
            delete window;
}
