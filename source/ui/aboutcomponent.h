#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The application's version, build identifier, notice and product page.
class AboutComponent : public juce::Component
{
public:
    static constexpr const char* buildIdentifier = "9a991a464fd0b5fd9c51d28d520e58f98925d1f3";
    static constexpr const char* productPage = "https://www.example.com/corvali";
    static constexpr const char* notice = "Corvali Manager. All rights reserved.";

    AboutComponent();
    ~AboutComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label& getBuildLabel()   { return *buildLabel; }
    juce::Label& getVersionLabel() { return *versionLabel; }
    juce::HyperlinkButton& getLink() { return *link; }

private:
    std::unique_ptr<juce::Label> buildLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::Label> noticeLabel;
    std::unique_ptr<juce::HyperlinkButton> link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutComponent)
};
