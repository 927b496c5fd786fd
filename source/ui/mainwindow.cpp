#include "ui/mainwindow.h"

#include "BinaryData.h"
#include "core/appconfig.h"
#include "core/globals.h"
#include "ui/componentboundsreport.h"
#include "ui/maincomponent.h"
#include "ui/palette.h"
#include "ui/platform/xeventqueuewaker.h"
#include "ui/selectnetworkinterfacecomponent.h"
#include "ui/windowwrapper.h"

MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name, palette::panelBackground, DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setIcon (juce::ImageCache::getFromMemory (BinaryData::icon_png, BinaryData::icon_pngSize));

    setContentOwned (new MainComponent(), true);
    centreWithSize (getWidth(), getHeight());

    // Without a window manager (plain X11, Xvfb) a full-screen request does nothing, so the
    // window takes the display's user area itself as well.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        setBounds (display->userArea);

    setFullScreen (true);
    setResizable (true, true);
    setVisible (true);
    eventWaker = std::make_unique<XEventQueueWaker>();
    boundsReport = ComponentBoundsReport::fromEnvironment();

    // Without a stored interface the user chooses one first. The dialog opens once this
    // window is on screen, so that it is mapped last and comes up on top of it, window
    // manager or not (a raise request alone does nothing without one).
    if (appConfig->getNetworkInterfaceIp().isEmpty())
        interfaceDialog = showComponentInDialog (new SelectNetworkInterfaceComponent(), 600, "Select interface", 800);
}

MainWindow::~MainWindow()
{
    boundsReport.reset();
    eventWaker.reset();
    // Open dialogs refer to zones and devices of the registry, which goes after this window.
    closeAllHelperWindows();
    clearContentComponent();
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

MainComponent* MainWindow::getMainComponent() const
{
    return dynamic_cast<MainComponent*> (getContentComponent());
}
