#include "ui/mainwindow.h"

MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name, juce::Colour (0xff323e44), DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);

    // Full screen; without a window manager (plain X11, Xvfb) that request does nothing,
    // so the window also takes the display's whole user area itself.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        setBounds (display->userArea);
    else
        centreWithSize (1280, 800);

    setVisible (true);
    setFullScreen (true);
}

MainWindow::~MainWindow() = default;

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
