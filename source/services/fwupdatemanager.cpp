#include "services/fwupdatemanager.h"

#include "core/atomicfile.h"
#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/httpclient.h"
#include "core/jsonutil.h"
#include "core/loudspeaker.h"

#include <cstdlib>

// The cloud host is not part of the product's design: the build names it, and the environment
// may point the application elsewhere (tests use a local fake cloud).
#ifndef CORVALI_DEFAULT_CLOUD_URL
 #define CORVALI_DEFAULT_CLOUD_URL "https://firmware.invalid"
#endif

namespace
{
    const char* const versionsPath    = "/SorvaneCloud/Firmware/v1/fwversions.php";
    const char* const bundlePath      = "/SorvaneCloud/Firmware/v1/bundle.php";
    const char* const releaseNotePath = "/SorvaneCloud/Firmware/v1/releasenote.php";

    juce::String environment (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    // Cloud text for a log line: one line, bounded, control characters shown as "?".
    juce::String forLog (const juce::String& text)
    {
        juce::String out;
        for (auto c : text.substring (0, 80))
            out << (c < 0x20 || c == 0x7f ? juce::juce_wchar ('?') : c);
        return "\"" + out + (text.length() > 80 ? "...\"" : "\"");
    }

    void reportException (const std::exception* e, int line)
    {
        juce::JUCEApplicationBase::sendUnhandledException (e, "fwupdatemanager", line);
    }
}

//==================================================================================================
FwUpdateManager::CloudSettings FwUpdateManager::CloudSettings::fromEnvironment()
{
    CloudSettings s;
    const auto url = environment ("CORVALI_CLOUD_URL");
    s.baseUrl = (url.isNotEmpty() ? url : juce::String (CORVALI_DEFAULT_CLOUD_URL)).trimCharactersAtEnd ("/");

    const auto ca = environment ("CORVALI_CLOUD_CA");
    if (juce::File::isAbsolutePath (ca))
        s.caFile = juce::File (ca);

    return s;
}

FwUpdateManager::FwUpdateManager (CloudSettings settings)
    : cloud (std::move (settings)),
      deviceSource ([] { return deviceManager != nullptr ? deviceManager->getDevices() : DeviceList(); })
{
}

FwUpdateManager::~FwUpdateManager()
{
    stopTimer();
}

void FwUpdateManager::setDeviceSource (DeviceSource source)
{
    deviceSource = std::move (source);
}

juce::String FwUpdateManager::getLatestVersion (const juce::String& upgradeId) const
{
    return latestVersions[upgradeId];
}

juce::String FwUpdateManager::getReleaseNote (const juce::String& version) const
{
    return releaseNotes[version];
}

//==================================================================================================
void FwUpdateManager::timerCallback()
{
    runCheck();
}

void FwUpdateManager::runCheck()
{
    stopTimer();

    try
    {
        pass();
    }
    catch (const std::exception& e) { reportException (&e, __LINE__); }
    catch (...)                     { reportException (nullptr, __LINE__); }
}

void FwUpdateManager::pass()
{
    const auto devices = deviceSource != nullptr ? deviceSource() : DeviceList();

    // Every kind of loudspeaker gets an entry; an empty value means no version known yet.
    for (auto& device : devices)
    {
        if (device == nullptr)
            continue;

        const auto upgradeId = device->getDeviceInfo().upgradeId;
        if (upgradeId.isNotEmpty() && ! latestVersions.getAllKeys().contains (upgradeId, true))
            latestVersions.set (upgradeId, {});
    }

    for (auto& upgradeId : latestVersions.getAllKeys())
    {
        auto current = latestVersions[upgradeId];
        const auto reply = queryVersions (std::atoi (upgradeId.toRawUTF8()));

        if (reply.isEmpty() || reply == "Nofirmware")
            continue;

        juce::var parsed;
        if (JsonUtil::parse (reply, parsed).failed())
            continue;

        auto* versions = parsed["fwId"].getArray();
        if (versions == nullptr)
            continue;

        for (auto& element : *versions)
        {
            const auto version = element.toString();

            // A version names a file in the cache: nothing else may come from the cloud.
            if (! isPlainVersion (version))
            {
                juce::Logger::writeToLog ("Ignored firmware version " + forLog (version) + " for upgrade id "
                                          + upgradeId + ": not a plain version");
                continue;
            }

            if (compareVersions (current, version) > 0)
            {
                latestVersions.set (upgradeId, version);
                current = version;
            }
        }
    }

    for (auto& upgradeId : latestVersions.getAllKeys())
    {
        const auto version = latestVersions[upgradeId];
        if (version.isEmpty())
            continue; // nothing offered for it: nothing to fetch

        downloadBundle (version);
        releaseNotes.set (version, downloadReleaseNote (version));
    }

    for (auto& device : deviceSource != nullptr ? deviceSource() : DeviceList())
        if (device != nullptr)
            checkLoudspeaker (device);
}

void FwUpdateManager::checkLoudspeaker (const std::shared_ptr<Loudspeaker>& loudspeaker)
{
    if (loudspeaker->getStatus().connectionStatus != "Online")
        return;

    const auto info = loudspeaker->getDeviceInfo();
    const auto keys = latestVersions.getAllKeys();
    const auto values = latestVersions.getAllValues();

    for (int i = 0; i < keys.size(); ++i)
    {
        const auto& latest = values[i];

        if (keys[i] != info.upgradeId || ! isPlainVersion (latest) || compareVersions (latest, info.fwId) >= 0)
            continue;

        // Only a bundle that is wholly in the cache can be installed.
        const auto file = bundleFile (latest);
        if (file.existsAsFile())
            loudspeaker->setAvailableUpdate (latest, file.getFullPathName(), releaseNotes[latest]);
    }
}

//==================================================================================================
FwUpdateManager::Reply FwUpdateManager::get (const juce::URL& url, int timeoutMs, juce::int64 maxBytes) const
{
    HttpClient::Request request;
    request.method = "GET";
    request.url = url.toString (true);
    request.timeoutMs = timeoutMs;
    request.connectTimeoutMs = cloud.requestTimeoutMs;
    request.maxRedirects = 5;
    request.maxReplyBytes = maxBytes;
    request.caFile = cloud.caFile;

    auto response = HttpClient::get().perform (request);
    Reply reply;

    if (response.status == 200 && response.complete())
    {
        reply.ok = true;
        reply.body = std::move (response.body);
    }
    else if (response.status == 200)
    {
        juce::Logger::writeToLog ("Using URL " + url.toString (false) + " failed!");
    }
    else
    {
        juce::Logger::writeToLog ("Using URL " + url.toString (false) + " failed with status code: "
                                  + juce::String (response.status));
    }

    return reply;
}

juce::String FwUpdateManager::queryVersions (int upgradeId) const
{
    const auto url = juce::URL (cloud.baseUrl + versionsPath)
                         .withParameter ("upgrade_id", juce::String (upgradeId))
                         .withParameter ("versions_limit", "1");

    const auto reply = get (url, cloud.requestTimeoutMs, cloud.maxReplyBytes);
    return reply.ok ? reply.text() : juce::String();
}

bool FwUpdateManager::downloadBundle (const juce::String& version) const
{
    if (! isPlainVersion (version))
        return false;

    const auto target = bundleFile (version);
    if (target.existsAsFile())
        return true; // a version's bundle is fetched once

    const auto url = juce::URL (cloud.baseUrl + bundlePath).withParameter ("bundle_name", version);
    const auto reply = get (url, cloud.bundleTimeoutMs, cloud.maxBundleBytes);
    if (! reply.ok)
        return false;

    // Written beside the cache file and renamed into place only when whole, so a broken
    // download never looks like a bundle.
    if (! AtomicFile::replaceWithData (target, reply.body.getData(), reply.body.getSize(), AtomicFile::defaultAccess))
    {
        juce::Logger::writeToLog ("Writing firmware bundle " + target.getFullPathName() + " failed!");
        return false;
    }

    return true;
}

juce::String FwUpdateManager::downloadReleaseNote (const juce::String& version) const
{
    const auto url = juce::URL (cloud.baseUrl + releaseNotePath).withParameter ("bundle_name", version);
    const auto reply = get (url, cloud.requestTimeoutMs, cloud.maxReplyBytes);
    return reply.ok ? reply.text() : juce::String();
}

//==================================================================================================
FwUpdateManager::Version FwUpdateManager::parseVersion (const juce::String& text)
{
    // Without the prefix and the suffix; what is missing reads as 0, so "1" is 0.0.1.
    auto rest = text.substring (text.indexOf ("-") + 1);
    if (rest.contains ("-"))
        rest = rest.substring (0, rest.indexOf ("-"));

    auto nextNumber = [&rest]
    {
        const auto dot = rest.indexOf (".");
        const auto n = dot > 0 ? std::atoi (rest.substring (0, dot).toRawUTF8()) : 0;
        rest = rest.substring (dot + 1);
        return n;
    };

    Version v;
    v.major = nextNumber();
    v.minor = nextNumber();
    v.patch = std::atoi (rest.toRawUTF8());
    return v;
}

int FwUpdateManager::compareVersions (const juce::String& a, const juce::String& b)
{
    const auto x = parseVersion (a);
    const auto y = parseVersion (b);

    const auto ordered = [] (const Version& v) { return std::make_tuple (v.major, v.minor, v.patch); };

    if (ordered (y) > ordered (x)) return 1;
    if (ordered (y) < ordered (x)) return -1;
    return 0;
}

bool FwUpdateManager::isPlainVersion (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 64
        && text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-")
        && ! text.contains ("..") && ! text.startsWithChar ('.');
}

juce::File FwUpdateManager::bundleFile (const juce::String& version)
{
    return firmwareFolder.getChildFile (version + ".bun");
}
