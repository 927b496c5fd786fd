#pragma once

// A JSON object literal. Header-only and free of the test framework, so that the fuzz targets,
// which link none of the tests' support code, write their documents the same way.

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace testsupport
{
    // { { "key", value }, ... } as a JSON object.
    inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* o = new juce::DynamicObject();
        for (auto& [key, value] : members)
            o->setProperty (key, value);
        return juce::var (o);
    }
}
