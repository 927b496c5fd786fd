#pragma once

// Shared by the loudspeaker's own source files only.

#include "core/loudspeaker.h"

#include <mutex>
#include <shared_mutex>

namespace loudspeakerinternal
{
    using SharedLock = std::shared_lock<std::shared_mutex>;
    using ExclusiveLock = std::unique_lock<std::shared_mutex>;

    constexpr int maxEventLogEntries = 101;

    // Outside text in log lines and event entries: a MAC address, a URL, a device's reply.
    constexpr int maxMacChars = 64;
    constexpr int maxUrlChars = 300;
    constexpr int maxReplyChars = 200;
    constexpr int maxEventChars = 500;
}

//==================================================================================================
// The request helpers, for every endpoint file of the loudspeaker.

template <typename Apply>
bool Loudspeaker::readText (const Endpoint& endpoint, Apply&& apply)
{
    std::lock_guard<std::mutex> request (requestLock);
    bool handled = false; // the endpoint's step ran to its end and reported what it needed to

    const bool done = guarded (__LINE__, [&]
    {
        const auto text = getRequest (urlOf (endpoint), endpoint.timeoutMs, endpoint.options);
        if (text.isEmpty())
            return false;

        const bool result = apply (text);
        handled = true;
        return result;
    });

    if (! done && ! handled && endpoint.failure.isNotEmpty())
        reportFailure (endpoint.severity, endpoint.failure);

    return done;
}

template <typename Apply>
bool Loudspeaker::readJson (const Endpoint& endpoint, Apply&& apply)
{
    std::lock_guard<std::mutex> request (requestLock);
    bool handled = false;

    const bool done = guarded (__LINE__, [&]
    {
        juce::var reply;
        if (! parseReply (getRequest (urlOf (endpoint), endpoint.timeoutMs, endpoint.options), reply))
            return false;

        const bool result = apply (reply);
        handled = true;
        return result;
    });

    if (! done && ! handled && endpoint.failure.isNotEmpty())
        reportFailure (endpoint.severity, endpoint.failure);

    return done;
}

template <typename Stored>
bool Loudspeaker::writeJson (const Endpoint& endpoint, const juce::var& body, Stored&& stored)
{
    std::lock_guard<std::mutex> request (requestLock);
    int status = 0;

    const bool done = guarded (__LINE__, [&]
    {
        status = putRequest (urlOf (endpoint), jsonBody (body), endpoint.options);
        if (status != 200)
            return false;

        stored();
        return true;
    });

    if (! done && endpoint.failure.isNotEmpty() && ! (endpoint.quietWhenBusy && status == 503))
        reportFailure (endpoint.severity, endpoint.failure);

    return done;
}
