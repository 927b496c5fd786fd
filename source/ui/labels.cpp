/*
 * Builds the standard captions and one-line text fields the panels share. Each one is returned as
 * a unique_ptr that the caller owns and must add to a parent itself. The bounds overload of
 * makeLabel reuses the plain one, so both give the same styling.
 */
#include "ui/labels.h"

#include "ui/palette.h"

namespace labels
{
    std::unique_ptr<juce::Label> makeLabel (const juce::String& text)
    {
        auto label = std::make_unique<juce::Label> ("new label", text);
        label->setFont (juce::Font (15.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
        label->setJustificationType (juce::Justification::centredLeft);
        label->setEditable (false, false, false);
        label->setColour (juce::TextEditor::textColourId, palette::captionEditText);
        label->setColour (juce::TextEditor::backgroundColourId, palette::captionEditBackground);
        return label;
    }

    std::unique_ptr<juce::Label> makeLabel (const juce::String& text, juce::Rectangle<int> bounds)
    {
        auto label = makeLabel (text);
        label->setBounds (bounds);
        return label;
    }

    std::unique_ptr<juce::TextEditor> makeTextField (juce::Rectangle<int> bounds)
    {
        // The editable field has read-only off and the caret on, the opposite of makeValueField.
        // It starts empty and already placed, while value fields get their bounds from the caller
        // later.
        auto editor = std::make_unique<juce::TextEditor> ("new text editor");
        editor->setMultiLine (false);
        editor->setReturnKeyStartsNewLine (false);
        editor->setReadOnly (false);
        editor->setScrollbarsShown (true);
        editor->setCaretVisible (true);
        editor->setPopupMenuEnabled (true);
        editor->setText ({});
        editor->setBounds (bounds);
        return editor;
    }

    std::unique_ptr<juce::TextEditor> makeValueField (const juce::String& text)
    {
        auto editor = std::make_unique<juce::TextEditor> ("new text editor");
        editor->setMultiLine (false);
        editor->setReturnKeyStartsNewLine (false);
        editor->setReadOnly (true);
        editor->setScrollbarsShown (true);
        editor->setCaretVisible (false);
        editor->setPopupMenuEnabled (true);
        // The text to show is set here; callers that pass nothing get an empty field.
        editor->setText (text);
        return editor;
    }
}
