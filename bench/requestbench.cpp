// Time per request of the HTTP client against one simulated loudspeaker on loopback:
// N sequential GETs (default 500), each on a new connection as the device layer makes them.
//
//   corvali_requestbench [N]

#include "core/httpclient.h"
#include "support/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main (int argc, char** argv)
{
    const int count = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 500;
    const juce::String ip = "127.0.250.1";

    testsupport::Simulator sim ({ ip });
    if (! sim.ready())
    {
        std::fprintf (stderr, "simulator did not start: %s\n", sim.startError().toRawUTF8());
        return 2;
    }

    HttpClient::Request request;
    request.url = testsupport::Simulator::deviceUrl (ip, "api/v1/audio/volume");
    request.headers = testsupport::Simulator::authorizationLine() + "\r\nConnection: close";

    auto& client = HttpClient::get();
    client.perform (request); // warm-up: first use initialises libcurl

    std::vector<double> ms;
    ms.reserve ((size_t) count);
    int failed = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto response = client.perform (request);
        ms.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());

        if (! response.complete() || response.status != 200)
            ++failed;
    }

    std::sort (ms.begin(), ms.end());
    auto at = [&] (double q) { return ms[(size_t) std::min ((double) ms.size() - 1, q * (double) (ms.size() - 1) + 0.5)]; };

    std::printf ("%d sequential GETs to %s: median %.2f ms, p90 %.2f ms, max %.2f ms, failed %d\n",
                 count, ip.toRawUTF8(), at (0.5), at (0.9), ms.back(), failed);
    return failed == 0 ? 0 : 1;
}
