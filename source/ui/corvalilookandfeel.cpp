#include "ui/corvalilookandfeel.h"

#include "ui/palette.h"

namespace
{
    juce::LookAndFeel_V4::ColourScheme colourScheme()
    {
        return { palette::panelBackground, palette::widgetBackground, palette::panelBackground,
                 palette::outline,         palette::text,             palette::knobThumb,
                 palette::text,            palette::highlightedFill,  palette::text };
    }
}

CorvaliLookAndFeel::CorvaliLookAndFeel() : LookAndFeel_V4 (colourScheme())
{
}

DefaultLook::DefaultLook()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
}

DefaultLook::~DefaultLook()
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
