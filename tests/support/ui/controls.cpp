/*
 * Finds components by component id: depth first below one root, or across every window on the
 * desktop. Reports a failed lookup by throwing.
 */
#include "support/ui/controls.h"

namespace testsupport
{
    juce::Component* findById (juce::Component& root, const juce::String& id)
    {
        if (root.getComponentID() == id)
            return &root;

        // Children are searched in child-list order, so the first match found wins.
        for (auto* child : root.getChildren())
            if (auto* found = findById (*child, id))
                return found;

        return nullptr;
    }

    juce::Component* findOnDesktop (const juce::String& id)
    {
        auto& desktop = juce::Desktop::getInstance();
        // The loop counts down from the highest desktop index.
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* window = desktop.getComponent (i))
                if (auto* found = findById (*window, id))
                    return found;

        return nullptr;
    }

    void controlMissing (const juce::String& id, const juce::Component* found, const char* wantedType)
    {
        if (found == nullptr)
            throw std::runtime_error ("no control has the id \"" + id.toStdString() + "\"");

        // typeid of the dereferenced pointer names the found component's dynamic type. The text of
        // that name depends on the compiler.
        throw std::runtime_error ("the control \"" + id.toStdString() + "\" is a " + typeid (*found).name()
                                  + ", not a " + wantedType);
    }
}
