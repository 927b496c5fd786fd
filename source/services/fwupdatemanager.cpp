#include "services/fwupdatemanager.h"

#include "core/devicemanager.h"
#include "core/exceptionreport.h"
#include "core/globals.h"
#include "core/httpclient.h"
#include "core/jsonutil.h"
#include "core/logtext.h"
#include "core/loudspeaker.h"
#include "services/packettext.h"

#include <cstdlib>
#include <limits>

namespace
{
    const char* const versionsPath    = "/SorvaneCloud/Firmware/v1/fwversions.php";
    const char* const bundlePath      = "/SorvaneCloud/Firmware/v1/bundle.php";
    const char* const releaseNotePath = "/SorvaneCloud/Firmware/v1/releasenote.php";

    // An answer's text; empty when it is not UTF-8, since JUCE's conversions misread such bytes.
    juce::String asText (const juce::MemoryBlock& body)
    {
        return JsonUtil::textFromUtf8 (body.getData(), body.getSize());
    }

    // An answer's text for the log, whatever its bytes: one character per byte when not UTF-8.
    juce::String asLoggedText (const juce::MemoryBlock& body)
    {
        return packetText (static_cast<const uint8_t*> (body.getData()), body.getSize());
    }
}

//==================================================================================================
FwUpdateManager::FwUpdateManager (CloudSettings settings)
    : cloud (std::move (settings)),
      deviceSource ([] { return deviceManager != nullptr ? deviceManager->getDevices() : DeviceList(); })
{
}

FwUpdateManager::~FwUpdateManager()
{
    stopTimer();

    // Cancelled above, so each ends within about a second; what they post is dropped.
    for (auto& pass : abandoned)
        if (pass->thread.joinable())
            pass->thread.join();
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
    if (isChecking())
        return; // the next tick tries again

    juce::Timer::stopTimer();
    runCheck();
}

void FwUpdateManager::stopTimer()
{
    juce::Timer::stopTimer();

    if (current != nullptr)
    {
        current->cancelled = true;
        abandoned.push_back (std::move (current));
        current.reset();
    }
}

void FwUpdateManager::runCheck()
{
    if (isChecking())
        return;

    reapAbandoned();
    ExceptionReport::guard ("fwupdatemanager", __LINE__, [this] { startPass(); });
}

void FwUpdateManager::startPass()
{
    // Every kind of loudspeaker gets an entry; an empty value means no version known yet.
    for (auto& device : deviceSource != nullptr ? deviceSource() : DeviceList())
    {
        if (device == nullptr)
            continue;

        const auto upgradeId = device->getDeviceInfo().upgradeId;
        if (upgradeId.isNotEmpty() && ! latestVersions.getAllKeys().contains (upgradeId, true))
            latestVersions.set (upgradeId, {});
    }

    auto pass = std::make_shared<Pass>();
    pass->latest = latestVersions;

    // The thread holds the pass, never this object alone: what it posts is taken in only while
    // the pass is not cancelled, and cancelling happens on the message thread before this
    // object goes away.
    pass->thread = std::thread ([this, pass]
    {
        work (*pass);
        pass->finished = true;

        juce::MessageManager::callAsync ([this, pass]
        {
            if (! pass->cancelled)
                finishPass (pass);
        });
    });

    current = std::move (pass);
}

void FwUpdateManager::work (Pass& pass) const
{
    const auto* cancelled = &pass.cancelled;

    ExceptionReport::guard ("fwupdatemanager", __LINE__, [&]
    {
        for (auto& upgradeId : pass.latest.getAllKeys())
        {
            if (*cancelled)
                return;

            auto newest = pass.latest[upgradeId];
            const auto reply = queryVersions (std::atoi (upgradeId.toRawUTF8()), cancelled);
            const auto versions = readVersionList (reply.toRawUTF8(), reply.getNumBytesAsUTF8());

            int ignored = 0;
            juce::String example;

            for (auto& version : versions)
            {
                // A version names a file in the cache: nothing else may come from the cloud.
                if (! isPlainVersion (version))
                {
                    if (ignored++ == 0)
                        example = version;
                    continue;
                }

                if (compareVersions (newest, version) > 0)
                {
                    pass.latest.set (upgradeId, version);
                    newest = version;
                }
            }

            // One line per answer, however many bad entries it holds.
            if (ignored > 0)
                juce::Logger::writeToLog ("Ignored " + juce::String (ignored) + " firmware version(s) for upgrade id "
                                          + LogText::clean (upgradeId) + " that are not plain versions, such as \""
                                          + LogText::clean (example, 80) + "\"");
        }

        for (auto& upgradeId : pass.latest.getAllKeys())
        {
            const auto version = pass.latest[upgradeId];
            if (version.isEmpty())
                continue; // nothing offered for it: nothing to fetch

            if (*cancelled)
                return;

            downloadBundle (version, cancelled);
            const auto note = downloadReleaseNote (version, cancelled);

            if (! *cancelled)
                pass.notes.set (version, note);
        }
    });
}

void FwUpdateManager::finishPass (const std::shared_ptr<Pass>& pass)
{
    if (pass != current)
        return;

    if (pass->thread.joinable())
        pass->thread.join(); // it has posted this as its last step

    current.reset();

    ExceptionReport::guard ("fwupdatemanager", __LINE__, [&]
    {
        latestVersions.addArray (pass->latest);
        releaseNotes.addArray (pass->notes);

        for (auto& device : deviceSource != nullptr ? deviceSource() : DeviceList())
            if (device != nullptr)
                checkLoudspeaker (device);
    });
}

void FwUpdateManager::reapAbandoned()
{
    for (auto it = abandoned.begin(); it != abandoned.end();)
    {
        if ((*it)->finished)
        {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = abandoned.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void FwUpdateManager::checkLoudspeaker (const std::shared_ptr<Loudspeaker>& loudspeaker)
{
    if (loudspeaker->getStatus().connectionStatus != ConnectionStatus::online)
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

bool FwUpdateManager::updateLoudspeaker (const std::shared_ptr<Loudspeaker>& loudspeaker, const juce::File&)
{
    if (loudspeaker == nullptr)
        return false;

    // uploadFirmware is also true when it gave up (no bundle, or too many refusals): only an
    // accepted bundle leaves the update offer cleared and the boot state recorded, and only that one
    // is worth a restart.
    if (! loudspeaker->uploadFirmware())
        return false;

    const auto status = loudspeaker->getStatus();
    if (status.powerState != PowerState::boot || status.availableUpdate.isNotEmpty() || status.updateStatus != UpdateState::none)
        return false;

    return loudspeaker->rebootDevice();
}

//==================================================================================================
FwUpdateManager::Reply FwUpdateManager::get (HttpClient::Request request, const std::atomic<bool>* cancelled) const
{
    if (cancelled != nullptr)
        request.isCancelled = [cancelled] { return cancelled->load(); };

    auto response = HttpClient::get().perform (request);
    const auto address = juce::URL (request.url).toString (false);
    Reply reply;

    if (response.status == 200 && response.complete())
    {
        reply.ok = true;
        reply.body = std::move (response.body);
    }
    else if (response.failure == HttpClient::Failure::cancelled)
    {
        // stopped on purpose: nothing to report
    }
    else if (response.status == 200)
    {
        juce::Logger::writeToLog ("Using URL " + address + " failed!");
    }
    else
    {
        juce::Logger::writeToLog ("Using URL " + address + " failed with status code: " + juce::String (response.status));

        if (! response.body.isEmpty())
            juce::Logger::writeToLog ("The cloud answered: " + LogText::clean (asLoggedText (response.body)));
    }

    return reply;
}

juce::String FwUpdateManager::queryVersions (int upgradeId, const std::atomic<bool>* cancelled) const
{
    const auto url = cloud.url (versionsPath)
                         .withParameter ("upgrade_id", juce::String (upgradeId))
                         .withParameter ("versions_limit", "1");

    const auto reply = get (cloud.get (url, cloud.requestTimeoutMs, cloud.maxReplyBytes), cancelled);
    return reply.ok ? asText (reply.body) : juce::String();
}

bool FwUpdateManager::downloadBundle (const juce::String& version, const std::atomic<bool>* cancelled) const
{
    if (! isPlainVersion (version))
        return false;

    const auto target = bundleFile (version);

    if (target.isDirectory())
    {
        // Nothing will ever replace a folder: say so once instead of fetching it every pass.
        const std::lock_guard<std::mutex> lock (reportedLock);
        if (reportedFolders.insert (target.getFullPathName()).second)
            juce::Logger::writeToLog ("Firmware bundle " + target.getFullPathName() + " is a folder; the bundle is not fetched");
        return false;
    }

    if (target.existsAsFile())
        return true; // a version's bundle is fetched once

    // Streamed into a hidden file beside the cache file and renamed into place only when whole,
    // so a broken download never looks like a bundle; the temporary file goes away in every
    // case. A stopped pass may still be writing its own one while the next pass starts.
    static std::atomic<int> downloads { 0 };
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".part"
                                                  + juce::String (juce::Time::currentTimeMillis()) + "-" + juce::String (++downloads));
    struct Remove { const juce::File& file; ~Remove() { file.deleteFile(); } } remove { temporary };

    auto out = std::make_unique<juce::FileOutputStream> (temporary, 32768);

    if (! out->openedOk())
    {
        juce::Logger::writeToLog ("Writing firmware bundle " + target.getFullPathName() + " failed!");
        return false;
    }

    auto request = cloud.get (cloud.url (bundlePath).withParameter ("bundle_name", version),
                              cloud.requestTimeoutMs, cloud.maxBundleBytes);
    request.maxTotalMs = cloud.bundleTimeoutMs;
    request.onBody = [&out] (const void* data, size_t size) { return out->write (data, size); };

    const auto reply = get (request, cancelled);
    if (! reply.ok)
        return false;

    out->flush(); // to the disk, before the rename makes it the bundle
    const auto written = out->getStatus().wasOk();
    out.reset();

    if (! written || ! temporary.moveFileTo (target))
    {
        juce::Logger::writeToLog ("Writing firmware bundle " + target.getFullPathName() + " failed!");
        return false;
    }

    return true;
}

juce::String FwUpdateManager::downloadReleaseNote (const juce::String& version, const std::atomic<bool>* cancelled) const
{
    const auto url = cloud.url (releaseNotePath).withParameter ("bundle_name", version);
    const auto reply = get (cloud.get (url, cloud.requestTimeoutMs, cloud.maxReplyBytes), cancelled);
    return reply.ok ? asText (reply.body) : juce::String();
}

juce::StringArray FwUpdateManager::readVersionList (const void* data, size_t size)
{
    const auto* text = static_cast<const char*> (data);

    if (size == 0 || size > (size_t) std::numeric_limits<int>::max()
        || ! JsonUtil::isValidUtf8 (text, size))
        return {};

    const auto reply = juce::String::fromUTF8 (text, (int) size);
    if (reply == "Nofirmware")
        return {};

    juce::var parsed;
    if (JsonUtil::parse (reply, parsed).failed())
        return {};

    juce::StringArray versions;
    if (auto* list = parsed["fwId"].getArray())
        for (auto& element : *list)
            versions.add (element.toString());

    return versions;
}

//==================================================================================================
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
