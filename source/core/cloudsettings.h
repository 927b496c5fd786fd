#pragma once

#include "core/httpclient.h"

#include <juce_core/juce_core.h>

// Where the maker's cloud service is and what its requests may cost. Every cloud API (firmware,
// login, calibration) reads these, so one setting moves them all.
struct CloudSettings
{
    juce::String baseUrl;                          // "https://host[:port]", no trailing "/"
    juce::File caFile;                             // an extra trusted CA; none: the system's
    // A cloud request's time-out limits connecting and every pause in the transfer, not the
    // transfer itself: an upload or a download on an ordinary link takes as long as it needs
    // while bytes keep moving. Only a peer that trickles for ever meets the bounds below.
    int requestTimeoutMs = 2000;                   // login, versions, release notes, bundles
    int maxRequestMs = 10 * 60 * 1000;             // any request in all, however steadily it moves
    int bundleTimeoutMs = 30 * 60 * 1000;          // a whole firmware bundle in all
    int maxRedirects = 5;
    juce::int64 maxReplyBytes = 1024 * 1024;       // short answers (versions, notes, login)
    juce::int64 maxBundleBytes = 256 * 1024 * 1024;

    // The build's default host, replaced by CORVALI_CLOUD_URL when that is set; the CA file
    // named by CORVALI_CLOUD_CA, if any.
    static CloudSettings fromEnvironment();

    // A GET of url with these settings: timeoutMs as its connect time-out and stall limit,
    // maxRequestMs as its bound in all, the given reply cap, the redirect limit and the
    // trusted CA.
    HttpClient::Request get (const juce::URL& url, int timeoutMs, juce::int64 maxBytes) const;
    juce::URL url (const juce::String& path) const { return juce::URL (baseUrl + path); }
};
