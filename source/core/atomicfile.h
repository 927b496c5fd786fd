#pragma once

#include <juce_core/juce_core.h>

// Writes whole files so that a reader never sees a half-written one: the text goes to a
// temporary file beside the target, is flushed, and is then renamed over it.
namespace AtomicFile
{
    enum Access
    {
        defaultAccess, // as the user's umask gives
        ownerOnly      // readable and writable by the owner only: files that hold passwords
    };

    // Writes the text as UTF-8 without a byte-order mark, exactly as given (line ends
    // included). Creates missing parent folders. False when any step failed; the old file
    // is then left as it was.
    bool replaceWithText (const juce::File& target, const juce::String& text, Access access);

    bool replaceWithData (const juce::File& target, const void* data, size_t size, Access access);
}
