#include "ui/actionreport.h"

#include "core/logtext.h"
#include "core/loudspeaker.h"

namespace actionReport
{
    juce::String line (const Loudspeaker& device, const juce::String& failure)
    {
        // The host name and address come from the device or from discovery.
        constexpr int maxNameChars = 64;
        const auto settings = device.getSettings();
        return LogText::clean (settings.name, maxNameChars) + " (" + LogText::clean (settings.ip, maxNameChars) + "): "
               + failure;
    }
}
