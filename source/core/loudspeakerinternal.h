#pragma once

// Shared by the loudspeaker's own source files only.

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
