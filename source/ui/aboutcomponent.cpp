/*
 * Shows the build identifier, app version and notice as full-width labels, with a hyperlink to the
 * product page placed over the notice's row. The labels get their text once, in the constructor.
 */
#include "ui/aboutcomponent.h"
#include "ui/labels.h"

#include "core/version.h"
#include "ui/componentids.h"
#include "ui/palette.h"

using labels::makeLabel;

AboutComponent::AboutComponent()
{
    buildLabel = makeLabel ("Build");
    buildLabel->setComponentID (componentIds::about::build);
    addAndMakeVisible (buildLabel.get());
    versionLabel = makeLabel ("Version");
    versionLabel->setComponentID (componentIds::about::version);
    addAndMakeVisible (versionLabel.get());
    noticeLabel = makeLabel (notice);
    noticeLabel->setComponentID (componentIds::about::notice);
    addAndMakeVisible (noticeLabel.get());

    link = std::make_unique<juce::HyperlinkButton> (productPage, juce::URL (productPage));
    link->setComponentID (componentIds::about::link);
    link->setTooltip (productPage);
    link->setFont (juce::Font (15.0f, juce::Font::plain).withTypefaceStyle ("Regular"), false,
                   juce::Justification::centredLeft);
    addAndMakeVisible (link.get());
    // The link's bounds are fixed here and resized() never moves it, so it stays from x 200 on the
    // notice's row whatever the width.
    link->setBounds (200, 104, 300, 24);

    buildLabel->setText (juce::String ("Build version: ") + buildIdentifier, juce::dontSendNotification);
    versionLabel->setText (juce::String ("App version: ") + applicationVersion, juce::dontSendNotification);

    setSize (600, 400);
}

AboutComponent::~AboutComponent() = default;

void AboutComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

void AboutComponent::resized()
{
    const auto w = getWidth();
    // From the top, the rows are version at y 56, build at 80 and notice at 104, each 24 high.
    buildLabel->setBounds (0, 80, w, 24);
    versionLabel->setBounds (0, 56, w, 24);
    noticeLabel->setBounds (0, 104, w, 24);
}
