/*
 * When an environment variable names an absolute file, every 200 ms this writes one tab-separated
 * line per showing component that has a component id, and per item of an open pop-up menu. Each
 * line holds the id, the physical x, y, width and height, the text and an enabled flag. describe
 * walks every desktop window, and timerCallback rewrites the file only when that text has changed.
 */
#include "ui/componentboundsreport.h"

#include "ui/componentids.h"

namespace
{
    juce::String textOf (const juce::Component& c)
    {
        // Buttons, combo boxes, labels and text editors report their visible text; any other
        // component gives an empty field.
        if (auto* button = dynamic_cast<const juce::Button*> (&c))
            return button->getButtonText();
        if (auto* combo = dynamic_cast<const juce::ComboBox*> (&c))
            return combo->getText();
        if (auto* label = dynamic_cast<const juce::Label*> (&c))
            return label->getText();
        if (auto* editor = dynamic_cast<const juce::TextEditor*> (&c))
            return editor->getPasswordCharacter() == 0 ? editor->getText() : juce::String(); // never a password
        return {};
    }

    // Tabs and line breaks would split a line of the report.
    juce::String oneField (const juce::String& s)
    {
        return s.replaceCharacters ("\t\r\n", "   ");
    }

    void collect (const juce::Component& c, juce::StringArray& lines)
    {
        // A hidden component's children are not showing either, so the whole subtree is skipped.
        if (! c.isShowing())
            return;

        if (c.getComponentID().isNotEmpty())
        {
            // Screen bounds are in logical pixels; the report converts them to the display's
            // physical pixels.
            const auto r = juce::Desktop::getInstance().getDisplays().logicalToPhysical (c.getScreenBounds());
            lines.add (oneField (c.getComponentID()) + "\t" + juce::String (r.getX()) + "\t" + juce::String (r.getY())
                       + "\t" + juce::String (r.getWidth()) + "\t" + juce::String (r.getHeight()) + "\t"
                       + oneField (textOf (c)) + "\t" + (c.isEnabled() ? "1" : "0"));
        }

        for (auto* child : c.getChildren())
            collect (*child, lines);
    }

    // JUCE's pop-up menus (a combo box's list, a right-click menu) are top-level windows named
    // "menu" whose children are the items; the items get no component id, so the report names
    // them menu/0, menu/1, ... top to bottom, with the item's text.
    bool isPopupMenu (const juce::Component& window)
    {
        auto* peer = window.getPeer();
        return window.getName() == "menu" && peer != nullptr
               && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0;
    }

    void collectMenuItems (const juce::Component& menu, juce::StringArray& lines)
    {
        auto items = menu.getChildren();
        // A stable sort keeps the child order for items at the same height.
        std::stable_sort (items.begin(), items.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });

        int index = 0;
        // index counts only showing items, so hidden ones take no number and the names stay
        // consecutive.
        for (auto* item : items)
        {
            if (! item->isShowing())
                continue;
            // An item's text comes from its accessibility title, and is empty when it has no
            // handler.
            auto* handler = item->getAccessibilityHandler();
            const auto r = juce::Desktop::getInstance().getDisplays().logicalToPhysical (item->getScreenBounds());
            lines.add (componentIds::menuItem (index++) + "\t" + juce::String (r.getX()) + "\t" + juce::String (r.getY())
                       + "\t" + juce::String (r.getWidth()) + "\t" + juce::String (r.getHeight()) + "\t"
                       + oneField (handler != nullptr ? handler->getTitle() : juce::String()) + "\t"
                       + (item->isEnabled() ? "1" : "0"));
        }
    }
}

std::unique_ptr<ComponentBoundsReport> ComponentBoundsReport::fromEnvironment()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("CORVALI_COMPONENT_BOUNDS", {});
    // An unset variable or a relative path turns the report off.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return nullptr;
    return std::make_unique<ComponentBoundsReport> (juce::File (path));
}

ComponentBoundsReport::ComponentBoundsReport (const juce::File& f) : file (f)
{
    startTimer (200);
}

ComponentBoundsReport::~ComponentBoundsReport()
{
    stopTimer();
}

juce::String ComponentBoundsReport::describe() const
{
    juce::StringArray lines;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
        {
            if (isPopupMenu (*window))
                collectMenuItems (*window, lines);
            else
                collect (*window, lines);
        }
    // A non-empty report ends with a newline; an empty one is an empty string.
    return lines.joinIntoString ("\n") + (lines.isEmpty() ? "" : "\n");
}

void ComponentBoundsReport::timerCallback()
{
    const auto now = describe();
    if (now == written)
        return;

    // Readers never see half a file: write beside it, then rename over it.
    const auto temporary = file.getSiblingFile (file.getFileName() + ".tmp");
    // written changes only when both the write and the rename succeed, so a failure is tried again
    // on the next tick; an unchanged report writes nothing.
    if (temporary.replaceWithText (now, false, false, "\n") && temporary.moveFileTo (file))
        written = now;
}
