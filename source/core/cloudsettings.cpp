#include "core/cloudsettings.h"

#include <cstdlib>

// The cloud host is not part of the product's design: the build names it, and the environment
// may point the application elsewhere (tests use a local fake cloud).
#ifndef CORVALI_DEFAULT_CLOUD_URL
 #define CORVALI_DEFAULT_CLOUD_URL "https://firmware.invalid"
#endif

namespace
{
    juce::String environment (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }
}

CloudSettings CloudSettings::fromEnvironment()
{
    CloudSettings s;
    const auto url = environment ("CORVALI_CLOUD_URL");
    s.baseUrl = (url.isNotEmpty() ? url : juce::String (CORVALI_DEFAULT_CLOUD_URL)).trimCharactersAtEnd ("/");

    const auto ca = environment ("CORVALI_CLOUD_CA");
    if (juce::File::isAbsolutePath (ca))
        s.caFile = juce::File (ca);

    return s;
}

HttpClient::Request CloudSettings::get (const juce::URL& url, int timeoutMs, juce::int64 maxBytes) const
{
    HttpClient::Request request;
    request.method = "GET";
    request.url = url.toString (true);
    request.limit = HttpClient::Request::Limit::stall;
    request.timeoutMs = timeoutMs;
    request.connectTimeoutMs = timeoutMs;
    request.maxTotalMs = maxRequestMs;
    request.maxRedirects = maxRedirects;
    request.maxReplyBytes = maxBytes;
    request.caFile = caFile;
    return request;
}
