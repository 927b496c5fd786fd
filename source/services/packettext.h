#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// The text of a name or string in a datagram (an mDNS label or TXT string, a SAP payload
// type or description): strict UTF-8 when the bytes are that (no overlong forms, surrogates
// or values past U+10FFFF), otherwise one character per byte, so any bytes give a String
// whose length is right. A zero byte ends it. JUCE's own check lets some invalid forms
// through, and a String holding them miscounts its length later, so the bytes never reach
// it unchecked.
juce::String packetText (const uint8_t* p, size_t length);

// The bytes as one character each (Latin-1), up to a zero byte: text for any bytes.
juce::String latin1Text (const uint8_t* p, size_t length);
