/*
 * Shows one room-filter slot as a toggle button carrying four stacked, click-through labels.
 * setFilter and setNoFilter keep the record and the mask of known fields, turn them into the four
 * texts and hand them to showLines, which writes them without notification; getLines reads them
 * back. paint draws the look-and-feel button in its on or off colour and, when toggled on, adds a
 * thick frame.
 */
#include "ui/minifiltercomponent.h"

#include "core/loudspeaker.h"
#include "ui/labels.h"

#include "ui/palette.h"

namespace
{
    constexpr int lineHeight = 20, frameThickness = 4;

    enum Line { typeLine, frequencyLine, qLine, gainLine };
}

MiniFilterComponent::MiniFilterComponent()
{
    for (int n = 0; n < (int) lines.size(); ++n)
    {
        auto& label = lines[(size_t) n];
        // Line n sits n × 20 pixels down, so the four lines fill 0 to 80, the button's height;
        // only the type line starts with a text.
        label = labels::makeLabel (n == typeLine ? "off" : "", { 0, n * lineHeight, buttonWidth, lineHeight });
        label->setJustificationType (n == typeLine ? juce::Justification::centredLeft
                                                   : juce::Justification::centredRight);
        // The lines are part of the button: it takes their clicks.
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (label.get());
    }

    setSize (buttonWidth, buttonHeight);
}

MiniFilterComponent::~MiniFilterComponent() = default;

void MiniFilterComponent::setFilter (Filter record, unsigned knownFields)
{
    filter = record;
    known = knownFields;

    const auto isKnown = [knownFields] (unsigned field) { return (knownFields & field) != 0; };
    const juce::String unknown ("?");
    juce::String type, frequency, q, gain;

    // A known COEFF type leaves frequency, Q and gain empty; an unknown type never takes this
    // branch, so its values still show.
    if (isKnown (Loudspeaker::filterType) && filter.type == "COEFF")
    {
        type = "off";
    }
    else
    {
        // Each value is formatted on its own: fc 1000.4 reads "1000", q 0.7071 reads "0.71", g
        // -3.26 reads "-3.3". LPS and HPS are shortened, and other types show as stored.
        type = ! isKnown (Loudspeaker::filterType) ? unknown
             : filter.type == "LPS"             ? juce::String ("LS")
             : filter.type == "HPS"             ? juce::String ("HS")
                                                : filter.type;
        frequency = isKnown (Loudspeaker::filterFrequency) ? juce::String::formatted ("%.0f", filter.fc) : unknown;
        q = isKnown (Loudspeaker::filterQ) ? juce::String::formatted ("%.2f", filter.q) : unknown;
        gain = isKnown (Loudspeaker::filterGain) ? juce::String::formatted ("%.1f", filter.g) : unknown;
    }

    showLines (type, frequency, q, gain);
}

void MiniFilterComponent::setNoFilter (int slot)
{
    filter = Filter();
    filter.x = slot;
    // Every field counts as known, so an edit starting from this fresh record takes its values at
    // face value.
    known = ~0u;
    showLines ("off", {}, {}, {});
}

void MiniFilterComponent::showLines (const juce::String& type, const juce::String& frequency,
                                     const juce::String& q, const juce::String& gain)
{
    lines[typeLine]->setText (type, juce::dontSendNotification);
    lines[frequencyLine]->setText (frequency, juce::dontSendNotification);
    lines[qLine]->setText (q, juce::dontSendNotification);
    lines[gainLine]->setText (gain, juce::dontSendNotification);
}

juce::StringArray MiniFilterComponent::getLines() const
{
    juce::StringArray texts;
    for (auto& label : lines)
        texts.add (label->getText());
    return texts;
}

void MiniFilterComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);

    const bool on = getToggleState();
    auto& lf = getLookAndFeel();
    const auto colour = findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);

    lf.drawButtonBackground (g, *this, colour, on, isDown());
    lf.drawButtonText (g, *this, on, isDown());

    // The slot being edited stands out from the other nineteen.
    if (on)
    {
        g.setColour (palette::editedSlotFrame);
        g.drawRect (getLocalBounds(), frameThickness);
    }
}
