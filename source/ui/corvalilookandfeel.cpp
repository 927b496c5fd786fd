/*
 * Stores a button's role as an int in the button's own property set, and draws every button
 * background through JUCE's fourth look, with the role's fill in place of the colour it was given.
 * DefaultLook installs its own look as the process default when made and clears the default when
 * gone, so the look outlives every component that draws with it while that object lives.
 */
#include "ui/corvalilookandfeel.h"

#include "ui/palette.h"

#include <optional>

namespace
{
    const juce::Identifier roleProperty ("corvaliButtonRole");

    // The nine colours fill LookAndFeel_V4's scheme in its declared order: window, widget and menu
    // backgrounds, outline, default text, default fill, highlighted text, highlighted fill, menu
    // text.
    juce::LookAndFeel_V4::ColourScheme colourScheme()
    {
        return { palette::panelBackground, palette::widgetBackground, palette::panelBackground,
                 palette::outline,         palette::text,             palette::knobThumb,
                 palette::text,            palette::highlightedFill,  palette::text };
    }

    // A role's fill, or none where the button's own colour stands. Confirm and cancel are
    // pressed, never toggled.
    std::optional<juce::Colour> roleColour (const juce::Button& button)
    {
        switch (buttonRoleOf (button))
        {
            // A mute button shows alarm while toggled on and good while off, so its colour follows
            // each toggle without the caller setting it.
            case ButtonRole::mute:    return button.getToggleState() ? palette::alarm : palette::good;
            case ButtonRole::confirm: return palette::confirmButton;
            case ButtonRole::cancel:  return palette::cancelButton;
            case ButtonRole::plain:   break;
        }
        return std::nullopt;
    }
}

void setButtonRole (juce::Button& button, ButtonRole role)
{
    button.getProperties().set (roleProperty, (int) role);
    button.repaint();
}

ButtonRole buttonRoleOf (const juce::Button& button)
{
    const auto* role = button.getProperties().getVarPointer (roleProperty);
    // A button never given a role has no such property and reads as plain.
    return role != nullptr ? (ButtonRole) (int) *role : ButtonRole::plain;
}

CorvaliLookAndFeel::CorvaliLookAndFeel() : LookAndFeel_V4 (colourScheme())
{
}

void CorvaliLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // value_or keeps the caller's colour for plain buttons; highlight and pressed shading are
    // applied by the base class to whichever fill is chosen.
    LookAndFeel_V4::drawButtonBackground (g, button, roleColour (button).value_or (backgroundColour),
                                          shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

DefaultLook::DefaultLook()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
}

DefaultLook::~DefaultLook()
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
