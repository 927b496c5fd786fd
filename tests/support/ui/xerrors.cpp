/*
 * Swaps Xlib's error handler for one that returns 0 for every error.
 */
#include "support/ui/xerrors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace testsupport
{
    void ignoreXErrors()
    {
        juce::Desktop::getInstance().getDisplays(); // opens the display, loading libX11
        using Handler = int (*) (void*, void*);
        // RTLD_NOLOAD returns a handle only when libX11 is already loaded, which is why the
        // display is opened first.
        if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
            if (auto set = reinterpret_cast<Handler (*) (Handler)> (::dlsym (x11, "XSetErrorHandler")))
                set ([] (void*, void*) { return 0; });
    }
}
