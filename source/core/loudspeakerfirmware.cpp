// Firmware upload and reboot of the loudspeaker: the bundle that the firmware service cached is
// sent to the device, which then restarts and asks for the new firmware to be confirmed.

#include "core/logtext.h"
#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

using namespace loudspeakerinternal;

//==================================================================================================
bool Loudspeaker::setAvailableUpdate (const juce::String& version, const juce::String& bundleFile,
                                      const juce::String& note)
{
    ExclusiveLock lock (dataLock);
    deviceStatus.updateFile = bundleFile;

    if (version != deviceStatus.availableUpdate)
    {
        deviceStatus.availableUpdate = version;
        addEventLocked ("Update " + LogText::clean (version, 64) + " available"); // the cloud's text
        stateBroadcaster->sendChangeMessage();
    }

    deviceStatus.releaseNote = note;
    return true;
}

bool Loudspeaker::uploadFirmware()
{
    Endpoint endpoint { "device/uploadFw" };
    endpoint.timeoutMs = uploadTimeoutMs;
    endpoint.options.finishWhenStopped = true;

    return exchange (endpoint, [&]() -> std::optional<bool>
    {
        // A device that is not online (restarting after a BOOT of the same job, or found again
        // and not identified yet, so without its API path) is sent no bundle and no attempt is
        // counted: the upload stays marked for a job after the device is back.
        if (refusedNow (endpoint.options))
            return std::nullopt;

        juce::String bundlePath;
        {
            ExclusiveLock lock (dataLock);
            deviceStatus.updateStatus = UpdateState::updating;
            addEventLocked ("Starting firmware update");
            bundlePath = deviceStatus.updateFile;
        }

        // Ends an update that cannot go on: reported, and the status no longer claims to be updating.
        auto abandon = [this] (const juce::String& reason)
        {
            failedUploads = 0;
            ExclusiveLock lock (dataLock);
            deviceStatus.updateStatus = UpdateState::none;
            addErrorLocked (Severity::error, reason);
            return true;
        };

        // Only the whole bundle is ever sent: a file that is missing or cannot be read fully ends
        // the update instead.
        const juce::File bundle (juce::File::isAbsolutePath (bundlePath) ? bundlePath : juce::String());
        juce::MemoryBlock data;

        if (! bundle.existsAsFile() || ! bundle.loadFileAsData (data) || (juce::int64) data.getSize() != bundle.getSize())
            return abandon ("Firmware update failed: the firmware bundle is not available");

        stateBroadcaster->sendChangeMessage();

        const auto status = putBytes (endpoint, std::move (data));

        if (status != 0)
        {
            if (status == 200)
            {
                failedUploads = 0;
                ExclusiveLock lock (dataLock);
                addEventLocked ("Firmware upload completed!");
                power.choose ({ PowerState::boot }, PendingValue<PowerState>::allFields);
                deviceStatus.updateStatus = UpdateState::none;
                deviceStatus.availableUpdate = {};
                stateBroadcaster->sendChangeMessage();
                return true;
            }

            addError (Severity::error, "Firmware upload failed, status code " + juce::String (status));
        }
        else
        {
            ExclusiveLock lock (dataLock);
            addEventLocked ("Firmware upload failed!");
            addErrorLocked (Severity::error, "Firmware upload failed!");
        }

        // A device that keeps refusing the bundle is not sent the whole of it on every tick.
        if (++failedUploads >= maxUploadAttempts)
            return abandon ("Firmware update abandoned after " + juce::String (maxUploadAttempts) + " failed uploads");

        return false;
    });
}

bool Loudspeaker::rebootDevice()
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("boot", true);

    Endpoint endpoint { "device/boot", ActionFailure::boot };
    endpoint.startedByUser = true;

    return writeJson (endpoint, body, [&]
    {
        ExclusiveLock lock (dataLock);
        addErrorLocked (Severity::none, {});
        addEventLocked ("Device booting...");
        setConnectionStatusLocked (ConnectionStatus::offline);
        stateBroadcaster->sendChangeMessage();
    });
}
