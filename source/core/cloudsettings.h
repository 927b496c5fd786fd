#pragma once

#include "core/httpclient.h"

#include <juce_core/juce_core.h>

// Where the maker's cloud service is and what its requests may cost. Every cloud API (firmware,
// login, calibration) reads these, so one setting moves them all.
struct CloudSettings
{
    juce::String baseUrl;                          // "https://host[:port]", no trailing "/"
    juce::File caFile;                             // an extra trusted CA; none: the system's
    int requestTimeoutMs = 2000;                   // connecting, and whole short answers
    int bundleTimeoutMs = 120000;                  // a whole firmware bundle
    int maxRedirects = 5;
    juce::int64 maxReplyBytes = 1024 * 1024;       // short answers (versions, notes, login)
    juce::int64 maxBundleBytes = 256 * 1024 * 1024;

    // The build's default host, replaced by CORVALI_CLOUD_URL when that is set; the CA file
    // named by CORVALI_CLOUD_CA, if any.
    static CloudSettings fromEnvironment();

    // A GET of baseUrl + path with these settings: the given deadline and reply cap, the
    // connect time-out, the redirect limit and the trusted CA.
    HttpClient::Request get (const juce::URL& url, int timeoutMs, juce::int64 maxBytes) const;
    juce::URL url (const juce::String& path) const { return juce::URL (baseUrl + path); }
};
