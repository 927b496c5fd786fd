#include <gtest/gtest.h>

#include "support/testaddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// The addresses the build hands out: inside the program's block, and a wrong number fails
// loudly instead of landing in another program's block.

TEST (TestAddress, BlocksAndTheirLimits)
{
    struct Case { int net, block, host; const char* expected; };
    const Case cases[] = {
        { 1,   1,   1,   "127.1.1.1" },
        { 1,   255, 254, "127.1.255.254" },
        { 126, 7,   9,   "127.126.7.9" },
        { 0,   7,   9,   nullptr },   // 127.0.x.x is left to the control ports
        { 127, 7,   9,   nullptr },
        { 1,   0,   9,   nullptr },
        { 1,   256, 9,   nullptr },
        { 1,   7,   0,   nullptr },   // network and broadcast addresses of the block
        { 1,   7,   255, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.net << "." << c.block << "." << c.host);

        if (c.expected != nullptr)
            EXPECT_EQ (testsupport::blockAddress (c.net, c.block, c.host), c.expected);
        else
            EXPECT_THROW (testsupport::blockAddress (c.net, c.block, c.host), std::invalid_argument);
    }
}

TEST (TestAddress, ProgramBlockIsUsableOnLoopback)
{
    const auto address = testsupport::deviceAddress (254);
    EXPECT_TRUE (address.startsWith ("127.")) << address;
    EXPECT_EQ (address.fromFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf (".", false, false), juce::String (CORVALI_TEST_NET));
    EXPECT_TRUE (address.endsWith ("." + juce::String (testsupport::testBlock()) + ".254")) << address;

    // Linux routes all of 127.0.0.0/8 to loopback, so a device can listen there without setup.
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    ASSERT_EQ (::inet_pton (AF_INET, address.toRawUTF8(), &where.sin_addr), 1);
    EXPECT_EQ (::bind (fd, reinterpret_cast<const sockaddr*> (&where), sizeof (where)), 0) << address;
    ::close (fd);
}
