#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
    // Loopback addresses for simulated devices, given by the build rather than kept by hand.
    //
    // tests/CMakeLists.txt numbers the test programs and compiles each with its number
    // (CORVALI_TEST_BLOCK) and the build tree's network (CORVALI_TEST_NET, default 1), so every
    // program owns 127.<net>.<block>.1-254 and no two programs of a build share an address,
    // whatever ctest -j runs side by side. Test cases of one program may also run side by side:
    // within the block each test case keeps to hosts no other case of the file uses.
    //
    // 127.0.x.x is left out: the tools' control ports listen on 127.0.0.1.

    // "127.<net>.<block>.<host>"; throws std::invalid_argument outside 1-126 / 1-255 / 1-254.
    juce::String blockAddress (int net, int block, int host);

#if defined (CORVALI_TEST_BLOCK) && defined (CORVALI_TEST_NET)
    // This test program's block number.
    inline int testBlock() { return CORVALI_TEST_BLOCK; }

    // The address of host 1-254 in this test program's block.
    inline juce::String deviceAddress (int host) { return blockAddress (CORVALI_TEST_NET, CORVALI_TEST_BLOCK, host); }
#endif
}
