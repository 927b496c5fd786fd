#pragma once

#include "core/discoveryrecord.h"
#include "core/globals.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

// Creates the network services, starts them once the configuration is loaded, restarts them
// on every change message of the configuration, stops them at shutdown. Message thread.
class NetworkServiceManager : public juce::ChangeListener
{
public:
    NetworkServiceManager();
    ~NetworkServiceManager() override;

    void startServices();
    void stopServices();

    // A saved configuration: restart everything with the new values, whatever changed.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // Discovery's handler until the application hands the devices to its registry: a device
    // found is only written to the log.
    static void logDiscoveredDevice (const DiscoveryRecord& record);

private:
    template <typename T> struct Same { using type = T; };
    template <typename Service> using Step = std::function<void (Service&)>;

    // One owned service with its start and stop steps; a service without them is created
    // and never started.
    struct Owned
    {
        std::shared_ptr<void> published; // the service's Published<>, whatever its type
        std::function<void()> start, stop;
    };

    // Creates a service, published through its process-wide accessor, and owns it. The
    // services are created, started and stopped in the order of these calls and deleted in
    // reverse.
    template <typename Service, typename... Args>
    void own (Service*& accessor, typename Same<Step<Service>>::type start,
              typename Same<Step<Service>>::type stop, Args&&... args)
    {
        auto published = std::make_shared<Published<Service>> (accessor, std::forward<Args> (args)...);
        auto* service = &**published;

        Owned entry;
        if (start)
            entry.start = [service, start] { start (*service); };
        if (stop)
            entry.stop = [service, stop] { stop (*service); };
        entry.published = std::move (published);
        services.push_back (std::move (entry));
    }

    std::vector<Owned> services;

    JUCE_DECLARE_NON_COPYABLE (NetworkServiceManager)
};
