// libFuzzer target: every reader of a device reply, each fed the input as the body of a
// status-200 reply by a fake HTTP client (no socket is opened). Any host on the LAN that
// answers the discovery query can send such bytes. The sanitizers catch what a reader must
// never do; the checks below what it must never leave behind.

#include "core/httpclient.h"
#include "fuzzsupport.h"

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace
{
    // Answers every request with the current input.
    struct ReplayClient : HttpClient
    {
        juce::MemoryBlock body;

        Response perform (const Request&) override
        {
            Response r;
            r.status = 200;
            r.failure = Failure::none;
            if (! body.isEmpty()) // copying an empty MemoryBlock passes memcpy a null pointer
                r.body = body;
            r.bytesReceived = (juce::int64) body.getSize();
            return r;
        }
    };

    struct Target
    {
        std::shared_ptr<ReplayClient> client = std::make_shared<ReplayClient>();
        Loudspeaker* loudspeaker = nullptr;
    };

    Target& target()
    {
        static Target t = []
        {
            Target made;
            fuzzsupport::silenceLog();
            HttpClient::install (made.client);
            made.loudspeaker = fuzzsupport::makeQuietLoudspeaker();
            return made;
        }();
        return t;
    }

    using Read = std::function<bool (Loudspeaker&)>;

    const Read readers[] = {
        [] (Loudspeaker& l) { return l.readDeviceInfo(); },
        [] (Loudspeaker& l) { return l.readDeviceId(); },
        [] (Loudspeaker& l) { return l.readFeatures(); },
        [] (Loudspeaker& l) { return l.readDanteIdentity(); },
        [] (Loudspeaker& l) { return l.readPowerState(); },
        [] (Loudspeaker& l) { return l.readIssSettings(); },
        [] (Loudspeaker& l) { return l.readLed(); },
        [] (Loudspeaker& l) { return l.readTrace(); },
        [] (Loudspeaker& l) { return l.pollEvents(); },
        [] (Loudspeaker& l) { return l.readVolume(); },
        [] (Loudspeaker& l) { return l.readInputs(); },
        [] (Loudspeaker& l) { return l.readDelay(); },
        [] (Loudspeaker& l) { return l.readSensitivity(); },
        [] (Loudspeaker& l) { return l.readRoomFilters(); },
        [] (Loudspeaker& l) { return l.readNetworkSettings(); },
        [] (Loudspeaker& l) { return l.readZone(); },
        [] (Loudspeaker& l) { return l.readProfileList(); },
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& t = target();
    auto& l = *t.loudspeaker;
    if (size > 0)
        t.client->body.replaceAll (data, size);
    else
        t.client->body.reset();

    for (auto& read : readers)
    {
        // A reply may take the device off line or change its power state; every reader runs.
        l.setConnectionStatus (ConnectionStatus::online);
        l.setPowerState (PowerState::active);
        read (l);
    }

    // The event log stays bounded, and the records read back.
    if (l.getEventLog().size() > 101)
        std::abort();

    const auto settings = l.getSettings();
    if (settings.profiles.size() > 10000)
        std::abort();
    juce::ignoreUnused (l.getAcousticSettings(), l.getDeviceInfo(), l.getStatus());

    return 0;
}
