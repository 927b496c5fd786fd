#pragma once

// Shared by the loudspeaker's own source files only.

#include "core/loudspeaker.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>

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

    // A profile list from outside (a reply or a device file) keeps its first entries only:
    // each copy of the settings copies the list, on the message thread too.
    constexpr int maxProfiles = 10000;

    // The mark's token a write compares against when it returns: the job's, read with the values
    // it sends, or the mark's own for a write made outside the job.
    inline juce::uint64 tokenOrCurrent (const std::optional<juce::uint64>& given, const DirtyFlag& flag)
    {
        return given.has_value() ? *given : flag.token();
    }

    // The HTTP status of the last GET this thread made through getRequest (-1: refused unsent, 0:
    // no answer). The write-back job tells a read the device does not have (404) from one that
    // failed by it, without sharing the answer with the other threads that send requests.
    int& lastGetStatusOfThisThread();

    // The entries of a profile list, at most maxProfiles; cut tells whether there were more.
    juce::Array<Loudspeaker::ProfileInfo> profilesFrom (const juce::var& list, bool& cut);
}

//==================================================================================================
// The request helpers, for every endpoint file of the loudspeaker.

template <typename Send>
bool Loudspeaker::exchange (const Endpoint& endpoint, Send&& send)
{
    std::lock_guard<std::mutex> request (requestLock);
    lastRequestRefused = false; // what an earlier request met says nothing about this one
    bool answered = false; // the endpoint's step ran to its end and reported what it needed to

    const bool done = guarded (__LINE__, [&]
    {
        const std::optional<bool> outcome = send();
        answered = outcome.has_value();
        return outcome.value_or (false);
    });

    if (! done && ! answered && endpoint.failure.isNotEmpty())
        reportFailure (endpoint.severity, endpoint.failure, endpoint.startedByUser);

    return done;
}

template <typename Apply>
bool Loudspeaker::readText (const Endpoint& endpoint, Apply&& apply)
{
    return exchange (endpoint, [&]() -> std::optional<bool>
    {
        const auto text = getRequest (urlOf (endpoint), endpoint.timeoutMs, endpoint.options);
        if (text.isEmpty())
            return std::nullopt;

        return apply (text);
    });
}

template <typename Apply>
bool Loudspeaker::readJson (const Endpoint& endpoint, Apply&& apply)
{
    return exchange (endpoint, [&]() -> std::optional<bool>
    {
        juce::var reply;
        if (! parseReply (getRequest (urlOf (endpoint), endpoint.timeoutMs, endpoint.options), reply))
            return std::nullopt;

        return apply (reply);
    });
}

template <typename Stored, typename Refused>
bool Loudspeaker::writeJson (const Endpoint& endpoint, const juce::var& body, Stored&& stored, Refused&& refused)
{
    return exchange (endpoint, [&]() -> std::optional<bool>
    {
        const auto status = putRequest (urlOf (endpoint), jsonBody (body), endpoint.options);
        if (status == 200)
        {
            stored();
            return true;
        }

        if constexpr (! std::is_same_v<std::decay_t<Refused>, std::nullptr_t>)
        {
            if (status == 400)
            {
                refused();
                return false;
            }
        }

        // A 503 has already asked the device to wake up: that is all the caller needs said.
        if (endpoint.quietWhenBusy && status == 503)
            return false;

        return std::nullopt;
    });
}
