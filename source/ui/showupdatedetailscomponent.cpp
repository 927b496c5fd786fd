/*
 * Lays out the update call-out at fixed positions. Each row has a bold label on the left and,
 * beside it, an editor filled once from the version or release note passed to the constructor.
 * Both editors stay editable, with scroll bars, caret and popup menu.
 */
#include "ui/showupdatedetailscomponent.h"
#include "ui/labels.h"

#include "ui/componentids.h"
#include "ui/palette.h"

namespace
{
    // Labels span x 0 to 150 and editors start at editorX = 150, so each editor sits right against
    // its label.
    constexpr int labelWidth = 150, rowHeight = 24, editorX = 150, editorWidth = 400;
    // The notes editor runs from y 40 to 440, inside the 600-high component.
    constexpr int versionY = 8, notesY = 40, notesHeight = 400;
    constexpr int width = 600, height = 600;

    std::unique_ptr<juce::Label> makeBoldLabel (const juce::String& text, int y)
    {
        auto label = labels::makeLabel (text, { 0, y, labelWidth, rowHeight });
        label->setFont (juce::Font (15.0f, juce::Font::plain).withTypefaceStyle ("Bold"));
        return label;
    }

    std::unique_ptr<juce::TextEditor> makeEditor (bool multiLine, const juce::String& text)
    {
        auto editor = std::make_unique<juce::TextEditor> ("new text editor");
        editor->setMultiLine (multiLine);
        // Return starts a new line only in the multi-line release note, not in the single-line
        // version editor.
        editor->setReturnKeyStartsNewLine (multiLine);
        editor->setReadOnly (false);
        editor->setScrollbarsShown (true);
        editor->setCaretVisible (true);
        editor->setPopupMenuEnabled (true);
        // The text is set without notification, since no listener is attached yet.
        editor->setText (text, juce::dontSendNotification);
        return editor;
    }
}

ShowUpdateDetailsComponent::ShowUpdateDetailsComponent (const juce::String& version, const juce::String& releaseNote)
{
    availableLabel = makeBoldLabel ("Update available!", versionY);
    addAndMakeVisible (availableLabel.get());

    notesLabel = makeBoldLabel ("Release notes:", notesY);
    addAndMakeVisible (notesLabel.get());

    versionEditor = makeEditor (false, version);
    versionEditor->setComponentID (componentIds::update::version); // the end-to-end test sees the call-out by it
    addAndMakeVisible (versionEditor.get());
    versionEditor->setBounds (editorX, versionY, editorWidth, rowHeight);

    releaseNoteEditor = makeEditor (true, releaseNote);
    releaseNoteEditor->setComponentID (componentIds::update::releaseNote);
    addAndMakeVisible (releaseNoteEditor.get());
    releaseNoteEditor->setBounds (editorX, notesY, editorWidth, notesHeight);

    setSize (width, height);
}

ShowUpdateDetailsComponent::~ShowUpdateDetailsComponent() = default;

void ShowUpdateDetailsComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}
