// Must not compile. The model and the services, and their tests, see only JUCE's modules without
// a window, so a window class in either floor fails at its first include; tests/CMakeLists.txt
// compiles this file with their flags, and with those of their test programs, and expects
// exactly that. The events module comes first, to show that the modules they do use are in reach.

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

class ProbeWindow : public juce::DocumentWindow
{
public:
    ProbeWindow() : juce::DocumentWindow ("probe", juce::Colours::black, allButtons) {}
};
