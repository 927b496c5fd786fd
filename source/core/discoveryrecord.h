#pragma once

#include <juce_core/juce_core.h>

// What discovery reports of one device. A value type, copied freely.
struct DiscoveryRecord
{
    juce::String name;        // service instance name (target of the answer's last PTR record)
    juce::String ip;          // dotted IPv4: the last A record, else the datagram's sender
    int port = 0;             // from the last SRV record; 0 when there is none
    juce::String mac;         // text after "mac=" in a TXT string; empty when there is none
    juce::String serviceName; // empty from discovery; the registry keeps the discovered name here

    bool sameSighting (const DiscoveryRecord& other) const
    {
        return name == other.name && ip == other.ip && port == other.port;
    }
};
