// Event datagrams per second that the receiver handles: N senders on loopback addresses of
// their own, each a loudspeaker held by a real registry, send meter datagrams at a fixed total
// rate to the running EventMonitor for a while. Reports the datagrams handled per second, the
// datagrams lost and the CPU the receiving side used.
//
//   corvali_eventbench [senders=20] [datagrams per second=2000, 0 = as fast as possible] [seconds=5]
//
// Loopback addresses 127.0.250.100 and up, port 46290.

#include "core/devicemanager.h"
#include "core/loudspeaker.h"
#include "core/sharedobjects.h"
#include "services/eventmonitor.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int port = 46290;

    double seconds (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1e6; }

    // Adds user and system CPU time; main passes RUSAGE_SELF for the whole process, and runSender
    // passes RUSAGE_THREAD for its own thread, so the senders' share can be subtracted later.
    double cpuSeconds (int who)
    {
        rusage r {};
        ::getrusage (who, &r);
        return seconds (r.ru_utime) + seconds (r.ru_stime);
    }

    // Drops every log message, so the run writes no log output.
    struct SilentLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };

    // One device: sends `count` datagrams at `perSecond` (0: unpaced) from its own address.
    struct SenderResult
    {
        // Counts only the datagrams that sendto accepted in full.
        long sent = 0;
        double cpu = 0;
        // Becomes true only after the send loop finishes; it stays false when the socket or bind
        // fails.
        bool ok = false;
    };

    void runSender (const std::string& ip, long count, double perSecond, SenderResult& result)
    {
        const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from {}, to {};
        from.sin_family = to.sin_family = AF_INET;
        ::inet_pton (AF_INET, ip.c_str(), &from.sin_addr);
        ::inet_pton (AF_INET, "127.0.250.99", &to.sin_addr);
        to.sin_port = htons ((uint16_t) port);

        // Binding to the sender's own loopback address gives its datagrams the source address of
        // one registered loudspeaker.
        if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&from), sizeof (from)) != 0)
        {
            std::fprintf (stderr, "cannot bind %s\n", ip.c_str());
            return;
        }

        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i)
        {
            // Each send is due at a time measured from start, so a late send does not delay later
            // ones; at 100 per second, datagram 250 is due at 2.5 s.
            if (perSecond > 0)
                std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) i / perSecond));

            char text[400];
            // inLevel cycles from -40.0 to -59.0 with i % 20, and nwInKbps carries the datagram
            // index.
            const int n = std::snprintf (text, sizeof (text),
                "{\"inLevel\": %.1f, \"twLevel\": -45.5, \"bsLevel\": -42.0, \"cpuT\": 45.0, \"cpuLoad\": 12.5, "
                "\"psuAmp\": 48.0, \"psuMains\": 230.0, \"potLevel\": 0.0, \"micLevel\": -90.0, \"nwInKbps\": %ld, \"events\": []}",
                -40.0 - (double) (i % 20), i);
            if (::sendto (fd, text, (size_t) n, 0, reinterpret_cast<sockaddr*> (&to), sizeof (to)) == n)
                ++result.sent;
        }

        ::close (fd);
        // Read before the thread ends, so it covers this thread's CPU only.
        result.cpu = cpuSeconds (RUSAGE_THREAD);
        result.ok = true;
    }
}

int main (int argc, char** argv)
{
    const int senders = argc > 1 ? juce::jlimit (1, 150, juce::String (argv[1]).getIntValue()) : 20;
    const double rate = argc > 2 ? juce::jmax (0.0, juce::String (argv[2]).getDoubleValue()) : 2000.0;
    const double duration = argc > 3 ? juce::jmax (0.5, juce::String (argv[3]).getDoubleValue()) : 5.0;
    // The total is split evenly and truncated: 2000/s for 5 s across 20 senders gives 500 each;
    // with rate 0 each of 20 senders sends 10000 unpaced.
    const long perSender = rate > 0 ? (long) (rate * duration / senders) : (long) (200000 / senders);

    juce::ScopedJuceInitialiser_GUI messageLoop;
    SilentLogger silent;
    juce::Logger::setCurrentLogger (&silent);
    SharedObjects shared;

    // The monitor listens on the address and port that runSender sends to.
    appConfig->update ([] (AppConfig::Values& v) { v.networkInterfaceIp = "127.0.250.99"; v.monitorport = port; });

    std::vector<std::string> ips;
    {
        // The registry is reachable through the global deviceManager, and main deletes it only
        // after the monitor is gone.
        auto* registry = new DeviceManager();
        deviceManager = registry;
        for (int i = 0; i < senders; ++i)
        {
            ips.push_back ("127.0.250." + std::to_string (100 + i));
            auto l = std::make_shared<Loudspeaker> (juce::String (ips.back()), "00:1A:2B:3C:5D:" + juce::String::toHexString (i), "loudspeaker");
            // Stops these two timers on every loudspeaker so that they run no timed jobs during
            // the measurement.
            l->stopTimer (Loudspeaker::writeBackTimer);
            l->stopTimer (Loudspeaker::eventsSetupTimer);
            registry->addDevice (l);
        }
    }

    auto monitor = std::make_unique<EventMonitor>();
    monitor->startThread();
    // Waits without a time limit until the monitor is bound.
    while (monitor->getBoundPort() != port)
        juce::Thread::sleep (10);

    const auto cpuBefore = cpuSeconds (RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();

    std::vector<SenderResult> results ((size_t) senders);
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back (runSender, ips[(size_t) i], perSender, rate > 0 ? rate / senders : 0.0, std::ref (results[(size_t) i]));

    // The message thread delivers the meter change messages meanwhile, as in the application.
    std::atomic<bool> sending { true };
    // The senders are joined on a separate thread so that the main thread can keep running the
    // message loop in 20 ms slices until the flag clears.
    std::thread joiner ([&] { for (auto& t : threads) t.join(); sending = false; });
    while (sending)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    joiner.join();
    const auto sendEnd = std::chrono::steady_clock::now();

    long sent = 0;
    double senderCpu = 0;
    for (auto& r : results)
    {
        sent += r.sent;
        senderCpu += r.cpu;
    }

    // Let the receiver drain what is queued, then stop counting.
    auto received = monitor->getCounters().received;
    // Draining ends once the count has stayed unchanged for 300 ms; end is the time of the last
    // change, so the quiet wait is not counted.
    auto lastChange = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lastChange < std::chrono::milliseconds (300))
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        const auto now = monitor->getCounters().received;
        if (now != received)
        {
            received = now;
            lastChange = std::chrono::steady_clock::now();
        }
    }
    const auto end = lastChange;

    // Process CPU minus the sender threads' own CPU, which leaves the monitor thread, the message
    // loop and this thread.
    const auto cpuReceiving = cpuSeconds (RUSAGE_SELF) - cpuBefore - senderCpu;
    const auto elapsed = std::chrono::duration<double> (end - start).count();
    const auto sendSeconds = std::chrono::duration<double> (sendEnd - start).count();
    const auto counters = monitor->getCounters();

    monitor->stopThread (1000);

    std::printf ("%d senders, offered %.0f datagrams/s for %.2f s (%ld sent)\n", senders,
                 (double) sent / sendSeconds, sendSeconds, sent);
    // Lost is sent minus received.
    std::printf ("handled %llu (%.0f datagrams/s), lost %ld, to loudspeakers %llu, unknown senders %llu\n",
                 (unsigned long long) counters.received, (double) counters.received / elapsed,
                 sent - (long) counters.received, (unsigned long long) counters.handed,
                 (unsigned long long) counters.unknownSender);
    std::printf ("receiving side CPU %.3f s in %.2f s = %.1f %% of one core (receive buffer %d bytes)\n",
                 cpuReceiving, elapsed, 100.0 * cpuReceiving / elapsed, monitor->getReceiveBufferSize());

    // The monitor is destroyed first, and the global is cleared before the registry is deleted.
    monitor.reset();
    auto* registry = deviceManager;
    deviceManager = nullptr;
    delete registry;
    juce::Logger::setCurrentLogger (nullptr);

    // Exits 0 only when every sent datagram was received and, for paced runs, the receiving side
    // used under 25 % of one core; unpaced runs skip the CPU check.
    const bool met = sent == (long) counters.received && (rate == 0 || cpuReceiving / elapsed < 0.25);
    return met ? 0 : 1;
}
