#pragma once

namespace testsupport
{
    // Without a window manager (Xvfb) JUCE asks X about atoms that do not exist; the application
    // lives with the errors through the handler JUCE installs for applications, but a test program
    // has Xlib's, which ends the process. Installs a handler that ignores them, as JUCE's does.
    // Call it before a test opens a top-level window.
    void ignoreXErrors();
}
