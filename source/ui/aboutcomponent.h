#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The application's version, build identifier, notice and product page.
class AboutComponent : public juce::Component
{
public:
    static constexpr const char* buildIdentifier = "9a991a464fd0b5fd9c51d28d520e58f98925d1f3";
    static constexpr const char* productPage = "https://www.example.com/corvali";
    // Short enough to end left of the link, which is drawn over the notice's row.
    static constexpr const char* notice = "Copyright Sorvane";

    AboutComponent();
    ~AboutComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    std::unique_ptr<juce::Label> buildLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::Label> noticeLabel;
    std::unique_ptr<juce::HyperlinkButton> link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutComponent)
};
