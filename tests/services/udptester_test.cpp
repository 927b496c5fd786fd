// The UDP timing tester: its datagrams as a device at the target address receives them (bytes,
// sender address and port, count, spacing) and the file of moments it leaves behind.

#include <gtest/gtest.h>

#include "core/appconfig.h"
#include "core/globals.h"
#include "services/udptester.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <algorithm>

namespace
{
    struct Received
    {
        juce::String text, senderIp;
        int senderPort = 0;
    };

    // Everything that arrives until the line has been quiet for quietMs.
    std::vector<Received> drain (juce::DatagramSocket& socket, int quietMs)
    {
        std::vector<Received> all;
        char buffer[2000];

        while (socket.waitUntilReady (true, quietMs) == 1)
        {
            Received r;
            const int n = socket.read (buffer, (int) sizeof (buffer), false, r.senderIp, r.senderPort);
            if (n <= 0)
                break;
            r.text = juce::String::fromUTF8 (buffer, n);
            all.push_back (r);
        }

        return all;
    }

    void useInterface (const juce::String& ip)
    {
        appConfig->update ([&] (AppConfig::Values& v) { v.networkInterfaceIp = ip; });
    }
}

TEST (UDPTester, SendsOneDatagramPerTickFromItsPortAndWritesTheMoments)
{
    const auto local = testsupport::deviceAddress (1), device = testsupport::deviceAddress (2);
    useInterface (local);

    // The loudspeaker's control port, as the device has it.
    juce::DatagramSocket listener;
    ASSERT_TRUE (listener.bindToPort (UDPTester::controlPort, device));

    juce::var times;
    int sent = 0;
    double runMs = 0;
    std::vector<Received> received;
    {
        UDPTester tester;
        EXPECT_EQ (tester.getBoundPort(), UDPTester::sourcePort);
        EXPECT_EQ (tester.getTarget(), UDPTester::defaultTarget);

        // A hundred ticks, however long a loaded machine takes for them.
        tester.setTarget (device);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        tester.startTimer (10);
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return tester.getCount() >= 100; }, 20000));
        tester.stopTimer();
        runMs = juce::Time::getMillisecondCounterHiRes() - started;

        received = drain (listener, 300);
        sent = tester.getCount();
        times = tester.getTimes();
    }

    // One datagram a tick, and never more ticks than 10 ms periods passed.
    EXPECT_GE (sent, 100);
    EXPECT_LE (sent, (int) (runMs / 10.0) + 2);
    ASSERT_EQ ((int) received.size(), sent);

    for (auto& r : received)
    {
        EXPECT_EQ (r.text, "{\r\n  \"rec\": \"test\"\r\n}");
        EXPECT_EQ (r.senderIp, local);
        EXPECT_EQ (r.senderPort, UDPTester::sourcePort);
    }

    // One moment per datagram, in order, about one tick apart.
    ASSERT_TRUE (times.isArray());
    ASSERT_EQ (times.size(), sent);
    std::vector<double> gaps;
    for (int i = 1; i < times.size(); ++i)
        gaps.push_back ((double) times[i] - (double) times[i - 1]);
    ASSERT_FALSE (gaps.empty());
    EXPECT_GT (*std::min_element (gaps.begin(), gaps.end()), 0.0);
    std::nth_element (gaps.begin(), gaps.begin() + (long) gaps.size() / 2, gaps.end());
    const double median = gaps[gaps.size() / 2];
    EXPECT_GT (median, 8.0);
    EXPECT_LE ((double) times[times.size() - 1] - (double) times[0], runMs + 1.0);

    // The file: {"times": [...]} with the same moments, CR LF line ends, no byte-order mark, in
    // the maker's folder of the user's documents.
    const auto file = UDPTester::timesFile();
    EXPECT_EQ (file, makerFolder.getChildFile ("times.txt"));
    EXPECT_TRUE (file.isAChildOf (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)));
    const auto bytes = testsupport::readBytes (file);
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_NE (static_cast<const uint8_t*> (bytes.getData())[0], 0xef);
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("{\r\n  \"times\": ["));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto stored = juce::JSON::parse (text)["times"];
    ASSERT_TRUE (stored.isArray());
    ASSERT_EQ (stored.size(), sent);
    for (int i = 0; i < sent; ++i)
        EXPECT_NEAR ((double) stored[i], (double) times[i], 0.001);
}

TEST (UDPTester, WithoutInterfaceItBindsAllInterfacesAndAnIdleTesterWritesNull)
{
    useInterface ({});

    {
        UDPTester tester;
        EXPECT_EQ (tester.getBoundPort(), UDPTester::sourcePort);
        EXPECT_EQ (tester.getCount(), 0);
        EXPECT_TRUE (tester.getTimes().isVoid());
    }

    EXPECT_EQ (testsupport::readText (UDPTester::timesFile()), "{\r\n  \"times\": null\r\n}");
}

TEST (UDPTester, ATargetThatIsNoAddressSendsNothingButIsCounted)
{
    const auto local = testsupport::deviceAddress (3), device = testsupport::deviceAddress (4);
    useInterface (local);

    juce::DatagramSocket listener;
    ASSERT_TRUE (listener.bindToPort (UDPTester::controlPort, device));

    UDPTester tester;
    for (auto* target : { "", "not-an-address", "127.1.2", "300.1.1.1" })
    {
        SCOPED_TRACE (target);
        tester.setTarget (target);
        tester.hiResTimerCallback();
    }

    tester.setTarget (device); // and a good one still goes out
    tester.hiResTimerCallback();

    EXPECT_EQ (tester.getCount(), 5);
    EXPECT_EQ (tester.getTimes().size(), 5);
    EXPECT_EQ (drain (listener, 300).size(), 1u);
}
