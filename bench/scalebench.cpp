// The registry, discovery, the event receiver and the loudspeakers at the scale of a building.
// Runs on the application side of the virtual network that bench/scale.sh builds, against N
// simulated devices on the other side; no window. One run, one N:
//
//   corvali_scalebench --interface IP [--devices N] [--expect M] [--port P] [--init-timeout S]
//                      [--rest-seconds S] [--event-seconds S] [--event-command "shell command"]
//
// Prints, for that N: the time from the query until M devices were initialised (the full read
// sequence done, "Online") and placed in the zone of their zone id; the requests per second
// meanwhile; the longest time the message thread was blocked; peak resident memory and the
// memory per loudspeaker; the descriptors held; then, with the event command sending
// datagrams (it prints "SENT <count>" when done), the datagrams handled per second, those
// lost, and the CPU used, next to the CPU used at rest without events. The last line,
// "RESULT key=value ...", is for the script.

#include "core/devicemanager.h"
#include "core/httpclient.h"
#include "core/loudspeaker.h"
#include "core/sharedobjects.h"
#include "services/discoveryservice.h"
#include "services/eventmonitor.h"
#include "services/udpsocket.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

    double cpuSeconds()
    {
        rusage r {};
        ::getrusage (RUSAGE_SELF, &r);
        return (double) r.ru_utime.tv_sec + (double) r.ru_utime.tv_usec / 1e6
             + (double) r.ru_stime.tv_sec + (double) r.ru_stime.tv_usec / 1e6;
    }

    // VmRSS or VmHWM in KiB.
    long statusKiB (const char* key)
    {
        std::ifstream in ("/proc/self/status");
        std::string line;
        const std::string wanted = std::string (key) + ":";

        while (std::getline (in, line))
            if (line.rfind (wanted, 0) == 0)
                return std::strtol (line.c_str() + wanted.size(), nullptr, 10);

        return 0;
    }

    int openDescriptors()
    {
        int n = 0;
        if (auto* dir = ::opendir ("/proc/self/fd"))
        {
            while (auto* e = ::readdir (dir))
                if (e->d_name[0] != '.')
                    ++n;
            ::closedir (dir);
        }
        return n - 1; // the directory's own
    }

    // UDP receive-buffer drops of this network namespace.
    long udpReceiveBufferErrors()
    {
        std::ifstream in ("/proc/net/snmp");
        std::string header, values;

        while (std::getline (in, header) && std::getline (in, values))
        {
            if (header.rfind ("Udp:", 0) != 0)
                continue;

            std::istringstream h (header), v (values);
            std::string name, value;
            while (h >> name && v >> value)
                if (name == "RcvbufErrors")
                    return std::atol (value.c_str());
        }
        return 0;
    }

    //==============================================================================================
    // Every request of the loudspeakers passes here: counted, then made by the real client.
    struct CountingClient : HttpClient
    {
        Response perform (const Request& request) override
        {
            const auto now = ++inFlight;
            auto peak = maxInFlight.load();
            while (now > peak && ! maxInFlight.compare_exchange_weak (peak, now)) {}

            const auto start = Clock::now();
            auto response = HttpClient::perform (request);
            const auto ms = (long) (secondsSince (start) * 1000.0);

            --inFlight;
            ++requests;
            if (! response.complete())
                ++failed;

            auto longest = longestMs.load();
            while (ms > longest && ! longestMs.compare_exchange_weak (longest, ms)) {}

            if (request.method == "PUT" && request.url.endsWith ("/events/setup") && response.status == 200)
            {
                const std::lock_guard<std::mutex> lock (subscriptionsLock);
                ++subscriptions[juce::URL (request.url).getDomain()];
            }

            return response;
        }

        // The event subscriptions a device has accepted.
        int subscriptionsOf (const juce::String& host) const
        {
            const std::lock_guard<std::mutex> lock (subscriptionsLock);
            const auto found = subscriptions.find (host);
            return found != subscriptions.end() ? found->second : 0;
        }

        std::atomic<long> requests { 0 }, failed { 0 }, longestMs { 0 };
        std::atomic<int> inFlight { 0 }, maxInFlight { 0 };

    private:
        mutable std::mutex subscriptionsLock;
        std::map<juce::String, int> subscriptions;
    };

    //==============================================================================================
    // How long the message thread leaves a message waiting: a message posted every 10 ms
    // notes the delay until it runs. The longest delay is the longest block.
    class BlockProbe
    {
    public:
        BlockProbe()
        {
            thread = std::thread ([this]
            {
                while (! stop)
                {
                    {
                        std::lock_guard<std::mutex> held (lock);
                        ++outstanding;
                    }
                    const auto posted = Clock::now();
                    auto* self = this;
                    juce::MessageManager::callAsync ([self, posted]
                    {
                        const auto ms = secondsSince (posted) * 1000.0;
                        std::lock_guard<std::mutex> held (self->lock);
                        self->longest = std::max (self->longest, ms);
                        self->outstanding--;
                        if (ms >= 20.0 && self->notable.size() < 100)
                            self->notable.push_back ({ secondsSince (self->created), ms });
                    });
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                }
            });
        }

        ~BlockProbe()
        {
            stop = true;
            thread.join();
            // Let the posted messages run before this object goes.
            for (int i = 0; i < 200 && pending() > 0; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        // Every delay of 20 ms or more: seconds since the probe started, and milliseconds.
        std::vector<std::pair<double, double>> takeNotable()
        {
            std::lock_guard<std::mutex> held (lock);
            auto list = std::move (notable);
            notable.clear();
            return list;
        }

        // The longest delay since the last call, and start over.
        double takeLongestMs()
        {
            std::lock_guard<std::mutex> held (lock);
            const auto l = longest;
            longest = 0;
            return l;
        }

    private:
        int pending() { std::lock_guard<std::mutex> l (lock); return outstanding; }

        std::mutex lock;
        const Clock::time_point created = Clock::now();
        std::vector<std::pair<double, double>> notable;
        double longest = 0;
        int outstanding = 0;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    // The registry with its tick timed: the tick is the registry's share of the message thread.
    struct TimedRegistry : DeviceManager
    {
        void timerCallback() override
        {
            const auto start = Clock::now();
            const auto cpuStart = threadCpuMs();
            DeviceManager::timerCallback();
            const auto ms = secondsSince (start) * 1000.0;
            const auto cpu = threadCpuMs() - cpuStart;
            if (ms > longestTickMs.load())
                longestTickMs = ms;
            if (cpu > longestTickCpuMs.load())
                longestTickCpuMs = cpu;
        }

        // The tick's time, and the CPU time it took (the part that the machine's load does not
        // stretch).
        std::atomic<double> longestTickMs { 0 }, longestTickCpuMs { 0 };

        std::pair<double, double> takeLongest()
        {
            const std::pair<double, double> r { longestTickMs.load(), longestTickCpuMs.load() };
            longestTickMs = 0;
            longestTickCpuMs = 0;
            return r;
        }

        static double threadCpuMs()
        {
            timespec t {};
            ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
            return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1e6;
        }
    };

    // The largest descriptor count seen, sampled every 50 ms.
    class DescriptorSampler
    {
    public:
        DescriptorSampler() : thread ([this]
        {
            while (! stop)
            {
                const auto n = openDescriptors();
                if (n > peak)
                    peak = n;
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        }) {}

        ~DescriptorSampler() { stop = true; thread.join(); }
        int getPeak() const { return peak.load(); }

    private:
        std::atomic<bool> stop { false };
        std::atomic<int> peak { 0 };
        std::thread thread;
    };

    struct Options
    {
        juce::String interfaceIp;
        int devices = 50;
        int expect = -1;
        int port = 65001;
        double initTimeout = 60;
        double restSeconds = 10;
        double eventSeconds = 10;
        juce::String eventCommand;
    };

    bool parse (int argc, char** argv, Options& o)
    {
        for (int i = 1; i + 1 < argc; i += 2)
        {
            const juce::String key (argv[i]), value (argv[i + 1]);

            if      (key == "--interface")     o.interfaceIp = value;
            else if (key == "--devices")       o.devices = value.getIntValue();
            else if (key == "--expect")        o.expect = value.getIntValue();
            else if (key == "--port")          o.port = value.getIntValue();
            else if (key == "--init-timeout")  o.initTimeout = value.getDoubleValue();
            else if (key == "--rest-seconds")  o.restSeconds = value.getDoubleValue();
            else if (key == "--event-seconds") o.eventSeconds = value.getDoubleValue();
            else if (key == "--event-command") o.eventCommand = value;
            else return false;
        }

        if (o.expect < 0)
            o.expect = o.devices;

        return o.interfaceIp.isNotEmpty() && o.devices > 0 && (argc % 2) == 1;
    }

    // The bench's own steps run on a thread of their own, so that the message thread runs
    // the real dispatch loop, asleep until there is work, as in the application.
    void pause (double seconds)
    {
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    }

    template <typename Function>
    auto onMessageThread (Function&& f) -> decltype (f())
    {
        std::packaged_task<decltype (f())()> task (std::forward<Function> (f));
        auto result = task.get_future();
        juce::MessageManager::callAsync ([&task] { task(); });
        return result.get();
    }

    // Devices that are "Online" with their full read sequence done, and of those the ones a
    // zone of their own zone id holds. Message thread.
    // A loudspeaker's first job ends with the event subscription; an active loudspeaker's full
    // refresh subscribes as well, before its last reads.
    std::pair<int, int> countReady (DeviceManager& registry, const CountingClient& client)
    {
        std::set<const Loudspeaker*> placed;
        for (auto* zone : registry.getZones())
            for (auto& d : zone->getDevices())
                if (d->getSettings().zoneId == zone->getId())
                    placed.insert (d.get());

        int initialised = 0, initialisedAndPlaced = 0;
        for (auto& d : registry.getDevices())
        {
            const auto status = d->getStatus();
            const bool activeLoudspeaker = d->getSettings().type == "loudspeaker" && status.powerState == PowerState::active;
            if (status.connectionStatus != ConnectionStatus::online || client.subscriptionsOf (d->getIp()) < (activeLoudspeaker ? 2 : 1))
                continue;

            ++initialised;
            if (placed.count (d.get()) > 0)
                ++initialisedAndPlaced;
        }

        return { initialised, initialisedAndPlaced };
    }
}

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: corvali_scalebench --interface IP [--devices N] [--expect M] [--port P]\n"
                              "       [--init-timeout S] [--rest-seconds S] [--event-seconds S] [--event-command CMD]\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI messageLoop;

    // The application's own log, as the application writes it.
    logFile.getParentDirectory().createDirectory();
    logFile.deleteFile();
    std::unique_ptr<juce::FileLogger> log (new juce::FileLogger (logFile, "Corvali log!", 128 * 1024));
    juce::Logger::setCurrentLogger (log.get());
    // The pool, configuration and cloud login that the model and the services reach.
    SharedObjects shared;

    appConfig->update ([&] (AppConfig::Values& v)
    {
        v.networkInterfaceIp = options.interfaceIp;
        v.monitorport = options.port;
    });

    auto client = std::make_shared<CountingClient>();
    HttpClient::install (client);

    auto* registry = new TimedRegistry();
    deviceManager = registry;

    auto discovery = std::make_unique<DiscoveryService> ("multicast mdns receiver", 5353, true);
    discovery->setDeviceHandler ([] (const DiscoveryRecord& record)
    {
        if (deviceManager != nullptr)
            deviceManager->addDiscoveredDevice (record);
    });
    registry->setQuerySender ([d = discovery.get()] { d->sendQuery(); });
    discovery->start();
    discovery->startThread();

    auto events = std::make_unique<EventMonitor>();
    events->startThread();
    for (int i = 0; i < 500 && events->getBoundPort() != options.port; ++i)
        juce::Thread::sleep (10);

    DescriptorSampler descriptors;
    BlockProbe probe;
    int exitCode = 1;

    std::thread driver ([&]
    {
    pause (0.3);
    probe.takeLongestMs();

    const auto baselineKiB = statusKiB ("VmRSS");
    const auto cpuStart = cpuSeconds();

    //==============================================================================================
    // From the query until every expected device is initialised and placed.
    const auto queryTime = Clock::now();
    onMessageThread ([registry] { registry->queryDevices(); });

    double initialisedAt = -1, placedAt = -1;
    long requestsAtInitialised = 0;
    int initialised = 0, placed = 0;

    while (secondsSince (queryTime) < options.initTimeout)
    {
        pause (0.05);
        const auto ready = onMessageThread ([registry, &client] { return countReady (*registry, *client); });
        initialised = ready.first;
        placed = ready.second;

        if (initialisedAt < 0 && initialised >= options.expect)
        {
            initialisedAt = secondsSince (queryTime);
            requestsAtInitialised = client->requests.load();
        }

        if (placed >= options.expect)
        {
            placedAt = secondsSince (queryTime);
            break;
        }
    }

    // Requests per second while the devices were being initialised: from the query until the
    // last one was (placing them waits for the registry's next tick and sends nothing).
    const auto initSeconds = initialisedAt >= 0 ? initialisedAt : secondsSince (queryTime);
    const auto initRequests = initialisedAt >= 0 ? requestsAtInitialised : client->requests.load();
    const auto initBlockMs = probe.takeLongestMs();
    const auto initTick = registry->takeLongest();
    const auto initCpu = cpuSeconds() - cpuStart;
    const auto held = (int) registry->getDevices().size();

    std::printf ("devices %d (expected to initialise: %d), registry holds %d, zones %d\n",
                 options.devices, options.expect, held, onMessageThread ([registry] { return (int) registry->getZones().size(); }));
    if (placedAt >= 0)
        std::printf ("query -> all %d initialised %.2f s, initialised and placed %.2f s\n",
                     options.expect, initialisedAt, placedAt);
    else
        std::printf ("query -> NOT DONE after %.0f s: %d initialised, %d initialised and placed\n",
                     options.initTimeout, initialised, placed);
    std::printf ("requests %ld in %.2f s = %.0f per second (failed %ld, longest %ld ms, at most %d at once)\n",
                 initRequests, initSeconds, (double) initRequests / initSeconds, client->failed.load(),
                 client->longestMs.load(), client->maxInFlight.load());
    std::printf ("message thread blocked at most %.1f ms (longest registry tick %.1f ms, %.1f ms of CPU); CPU %.2f s\n",
                 initBlockMs, initTick.first, initTick.second, initCpu);

    // Let the write-back jobs of the first minute settle (the event polls and subscriptions).
    pause (2.0);
    probe.takeLongestMs();
    registry->takeLongest();

    const auto afterInitKiB = statusKiB ("VmRSS");
    const auto perLoudspeakerKiB = held > 0 ? (double) (afterInitKiB - baselineKiB) / held : 0.0;

    //==============================================================================================
    // At rest: no events, only the timers and the subscriptions.
    const auto restCpuStart = cpuSeconds();
    const auto restStart = Clock::now();
    const auto restRequestsStart = client->requests.load();
    pause (options.restSeconds);
    const auto restSeconds = secondsSince (restStart);
    const auto restCpu = (cpuSeconds() - restCpuStart) / restSeconds;
    const auto restRequestRate = (double) (client->requests.load() - restRequestsStart) / restSeconds;
    const auto restBlockMs = probe.takeLongestMs();
    const auto restTick = registry->takeLongest();

    //==============================================================================================
    // Events flowing.
    long sent = -1;
    double eventRate = 0, eventCpu = 0, eventBlockMs = 0;
    std::pair<double, double> eventTick;
    long handledInPhase = 0, kernelDrops = 0;

    if (options.eventSeconds > 0 && options.eventCommand.isNotEmpty())
    {
        const auto before = events->getCounters();
        const auto dropsBefore = udpReceiveBufferErrors();
        const auto cpuBefore = cpuSeconds();
        const auto start = Clock::now();

        juce::ChildProcess sender;
        if (! sender.start (juce::StringArray { "/bin/sh", "-c", options.eventCommand }))
            std::printf ("could not start the event command\n");

        while (sender.isRunning())
            pause (0.02);

        // "SENT <count>", then "OFFERED <rate> per second over <seconds> s".
        double sendingSeconds = 0;
        const auto output = sender.readAllProcessOutput();
        for (auto& line : juce::StringArray::fromLines (output))
        {
            if (line.startsWith ("SENT "))
                sent = line.fromFirstOccurrenceOf ("SENT ", false, false).getLargeIntValue();
            if (line.startsWith ("OFFERED "))
                sendingSeconds = line.fromFirstOccurrenceOf (" over ", false, false).getDoubleValue();
        }

        // What is queued still gets handled; then stop counting.
        auto seen = events->getCounters().received;
        auto quiet = Clock::now();
        while (secondsSince (quiet) < 0.3)
        {
            pause (0.02);
            const auto now = events->getCounters().received;
            if (now != seen)
            {
                seen = now;
                quiet = Clock::now();
            }
        }

        const auto after = events->getCounters();
        handledInPhase = (long) (after.handed - before.handed);
        eventRate = sendingSeconds > 0 ? (double) handledInPhase / sendingSeconds : 0.0;
        eventCpu = (cpuSeconds() - cpuBefore) / secondsSince (start);
        eventBlockMs = probe.takeLongestMs();
        eventTick = registry->takeLongest();
        kernelDrops = udpReceiveBufferErrors() - dropsBefore;

        std::printf ("events: sent %ld, handled %ld (%.0f per second), lost %ld (receive-buffer drops %ld), "
                     "unknown senders %llu\n",
                     sent, handledInPhase, eventRate, juce::jmax (0L, sent - handledInPhase), kernelDrops,
                     (unsigned long long) (after.unknownSender - before.unknownSender));
    }

    const auto peakKiB = statusKiB ("VmHWM");

    std::printf ("CPU at rest %.1f %% of one core (%.1f requests per second), with events flowing %.1f %%\n",
                 restCpu * 100.0, restRequestRate, eventCpu * 100.0);
    std::printf ("message thread blocked at rest %.1f ms (longest registry tick %.1f ms, %.1f ms of CPU), "
                 "with events %.1f ms (tick %.1f ms, %.1f ms of CPU)\n",
                 restBlockMs, restTick.first, restTick.second, eventBlockMs, eventTick.first, eventTick.second);
    std::printf ("memory: baseline %ld KiB, after initialising %ld KiB, peak %ld KiB, per loudspeaker %.1f KiB; "
                 "descriptors at most %d\n", baselineKiB, afterInitKiB, peakKiB, perLoudspeakerKiB, descriptors.getPeak());
    {
        juce::String delays;
        for (auto& d : probe.takeNotable())
            delays << juce::String (d.first, 1) << "s:" << juce::String (d.second, 0) << "ms ";
        std::printf ("message thread delays of 20 ms or more (time since start: delay): %s\n",
                     delays.isEmpty() ? "none" : delays.toRawUTF8());
    }
    std::printf ("event receiver: EventMonitor\n");

    std::printf ("RESULT devices=%d expect=%d placed=%d init_s=%.2f req_per_s=%.0f block_init_ms=%.1f tick_ms=%.1f tick_cpu_ms=%.1f "
                 "block_rest_ms=%.1f block_events_ms=%.1f events_sent=%ld events_handled=%ld events_per_s=%.0f "
                 "events_lost=%ld rcvbuf_drops=%ld cpu_rest_pct=%.1f cpu_events_pct=%.1f peak_kib=%ld per_ls_kib=%.1f fds=%d\n",
                 options.devices, options.expect, placed, placedAt >= 0 ? placedAt : -1.0,
                 (double) initRequests / initSeconds, initBlockMs,
                 std::max ({ initTick.first, restTick.first, eventTick.first }),
                 std::max ({ initTick.second, restTick.second, eventTick.second }), restBlockMs, eventBlockMs, sent,
                 handledInPhase, eventRate, sent >= 0 ? juce::jmax (0L, sent - handledInPhase) : -1L, kernelDrops,
                 restCpu * 100.0, eventCpu * 100.0, peakKiB, perLoudspeakerKiB, descriptors.getPeak());
    std::fflush (stdout);

    exitCode = placedAt >= 0 ? 0 : 1;
    juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    driver.join();

    //==============================================================================================
    events->stopThread (2000);
    discovery->stopThread (2000);
    registry->stopTimer();
    threadPool->removeAllJobs (true, 10000);

    events.reset();
    deviceManager = nullptr;
    delete registry;
    discovery.reset();

    juce::Logger::setCurrentLogger (nullptr);
    log.reset();
    HttpClient::install (nullptr);
    return exitCode;
}
