// libFuzzer target: the event datagram parser, on any bytes a host may send to the event port.
// The input becomes text the way the receiver makes it (each byte one Latin-1 character, cut
// at the first zero byte and at 1000 bytes); the sanitizers catch what the parser must never
// do, the checks below what it must never leave behind.

#include "core/loudspeaker.h"

#include <cstdint>
#include <cstdlib>

namespace
{
    // The parser logs its failures; a fuzzer run would otherwise write a line per input.
    struct SilentLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };

    Loudspeaker& target()
    {
        static SilentLogger logger;
        static Loudspeaker* l = []
        {
            juce::Logger::setCurrentLogger (&logger);
            auto* made = new Loudspeaker ("10.0.0.2", "00:1A:2B:3C:4D:5E", "loudspeaker"); // lives until exit
            made->stopTimer (0);
            made->stopTimer (2);
            return made;
        }();
        return *l;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    constexpr size_t maxBytes = 1000;
    juce::juce_wchar chars[maxBytes + 1];
    size_t n = 0;
    while (n < size && n < maxBytes && data[n] != 0)
    {
        chars[n] = (juce::juce_wchar) data[n];
        ++n;
    }
    chars[n] = 0;

    auto& l = target();
    const auto logBefore = l.getEventLog().size();
    const bool applied = l.parseEventMessage (juce::String (juce::CharPointer_UTF32 (chars)));

    // A rejected message changes nothing; the event log stays bounded either way.
    if (! applied && l.getEventLog().size() != logBefore)
        std::abort();
    if (l.getEventLog().size() > 1000)
        std::abort();

    // Whatever was stored reads back.
    const auto status = l.getStatus();
    if (status.powerState.isNotEmpty() && status.powerState != "SLEEP" && status.powerState != "STANDBY")
        std::abort();

    return 0;
}
