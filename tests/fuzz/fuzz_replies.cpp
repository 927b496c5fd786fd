// libFuzzer target: every reader of a device reply, each fed the input as the body of a
// status-200 reply by a fake HTTP client (no socket is opened). Any host on the LAN that
// answers the discovery query can send such bytes. The sanitizers catch what a reader must
// never do; the checks below what it must never leave behind.

#include "core/httpclient.h"
#include "fuzzsupport.h"

#include <cmath>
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

    // The volume reader meets what the zone's choices leave behind: a mute waiting for a read, a
    // level chosen for the zone and not sent (with a mute given while the device was away), a
    // mute alone not sent when the device is initialised again. Each starts afresh, as nothing
    // here sends what is marked.
    using Arrange = std::function<void (Loudspeaker&)>;

    const Arrange volumeStates[] = {
        [] (Loudspeaker& l) { l.setConnectionStatus (ConnectionStatus::offline); l.setMute (true); },
        [] (Loudspeaker& l) { l.setVolume (false, -30.0f); l.setConnectionStatus (ConnectionStatus::offline);
                              l.setMute (true); l.initialize ({}); },
        [] (Loudspeaker& l) { l.readVolume(); l.setMute (! l.getAcousticSettings().mute);
                              l.initialize ({}); l.setConnectionStatus (ConnectionStatus::online); l.setMute (true); },
    };

    void readVolumeFrom (const Arrange& arrange)
    {
        auto l = fuzzsupport::quietLoudspeaker ("fuzz");
        l->setConnectionStatus (ConnectionStatus::online);
        arrange (*l);
        l->setConnectionStatus (ConnectionStatus::online);

        for (int read = 0; read < 2; ++read)
        {
            l->readVolume();

            // A level counts as the device's only when the reply held a finite number for it.
            const auto a = l->getAcousticSettings();
            if (a.levelKnown && ! std::isfinite (a.level))
                std::abort();
        }
    }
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

    for (auto& arrange : volumeStates)
        readVolumeFrom (arrange);

    // The event log stays bounded, and the records read back.
    if (l.getEventLog().size() > 101)
        std::abort();

    const auto settings = l.getSettings();
    if (settings.profiles.size() > 10000)
        std::abort();
    juce::ignoreUnused (l.getAcousticSettings(), l.getDeviceInfo(), l.getStatus());

    return 0;
}
