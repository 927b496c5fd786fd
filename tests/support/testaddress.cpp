#include "support/testaddress.h"

#include <stdexcept>

namespace testsupport
{
    juce::String blockAddress (int net, int block, int host)
    {
        // A wrong number would quietly land in another program's block; fail the test instead.
        if (net < 1 || net > 126 || block < 1 || block > 255 || host < 1 || host > 254)
            throw std::invalid_argument ("no test address 127." + std::to_string (net) + "." + std::to_string (block)
                                         + "." + std::to_string (host));

        return "127." + juce::String (net) + "." + juce::String (block) + "." + juce::String (host);
    }
}
