// Identity, capability, power, sleep and LED endpoints of the loudspeaker, and its event
// subscription, polled meters, traces and throughput tests.

#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include "core/appconfig.h"
#include "core/globals.h"
#include "core/jsonutil.h"
#include "core/logtext.h"

using namespace loudspeakerinternal;

//==================================================================================================
// Identity and capability endpoints.

namespace
{
    // An API version names a path segment: only a plain token may go into a URL.
    bool isPlainToken (const juce::String& text)
    {
        // The allowed characters include no slash, so a version cannot add path segments. "." and
        // ".." are made only of allowed characters, which is why they are refused separately. For
        // example, "v2.1" passes, "../x" fails on its slash, and a 33-character token fails on
        // length.
        return text.isNotEmpty() && text.length() <= 32
            && text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-")
            && text != "." && text != "..";
    }
}

bool Loudspeaker::readDeviceInfo()
{
    // The identity is read from the device root, and also while the device is not online, because
    // the API version in this reply is what builds baseUrl for the other endpoints.
    Endpoint endpoint { "device/info" };
    endpoint.atDeviceRoot = true;
    endpoint.options.evenWhenNotOnline = true;

    return readJson (endpoint, [&] (const juce::var& reply)
    {
        // Every field of the reply is stored under one exclusive lock, so another thread never
        // sees identity fields from two different replies.
        ExclusiveLock lock (dataLock);
        deviceInfo.hwId       = reply["hwId"].toString();
        deviceInfo.model      = reply["model"].toString();
        deviceInfo.technology = reply["technology"].toString();
        deviceInfo.fwId       = reply["fwId"].toString();
        deviceInfo.baseId     = reply["baseId"].toString();
        deviceInfo.category   = reply["category"].toString();
        deviceInfo.upgradeId  = reply["upgradeId"].toString();

        // Only a true confirmFwUpdate sets the confirm state. A false or missing flag leaves
        // updateStatus unchanged; confirmFirmwareUpdate is what clears it.
        if ((bool) reply["confirmFwUpdate"])
        {
            deviceStatus.updateStatus = UpdateState::confirm;
            addEventLocked ("Update ready, needs confirming");
        }

        auto version = reply["apiVer"].toString();

        // An empty version passes by unchecked. A non-empty one that fails isPlainToken is logged
        // and then handled exactly like an empty one.
        if (version.isNotEmpty() && ! isPlainToken (version))
        {
            addEventLocked ("Ignored an API version that is not a plain name");
            version = {};
        }

        // apiVer is stored even when empty, but baseUrl is rebuilt only for a non-empty version,
        // so an empty one keeps the previous baseUrl.
        apiVer = version;

        if (version.isNotEmpty())
        {
            // A version of "v2" puts "api/v2/" after the device address that deviceUrl forms from
            // settings.ip.
            baseUrl = deviceUrl (settings.ip, "api/" + version + "/");

            // A version this application does not list is still used for baseUrl; it is only
            // reported as an error, not refused.
            if (! supportedApiVersions.contains (version))
                addErrorLocked (Severity::error, "Api version " + version + " is not supported in application. Please update software.");
        }

        // Listeners are notified after every read, whether or not a field changed. Returning true
        // marks the reply as handled.
        stateBroadcaster->sendChangeMessage();
        return true;
    });
}

bool Loudspeaker::confirmFirmwareUpdate()
{
    Endpoint endpoint { "device/info", ActionFailure::confirmUpdate };
    endpoint.atDeviceRoot = true;
    endpoint.startedByUser = true;

    auto* body = new juce::DynamicObject();
    body->setProperty ("confirmFwUpdate", true);

    // Only a successful write clears the confirm state, the offered version and its note; a failed
    // write leaves the confirm prompt in place.
    return writeJson (endpoint, body, [&]
    {
        ExclusiveLock lock (dataLock);
        deviceStatus.updateStatus = UpdateState::none;
        deviceStatus.availableUpdate = {};
        deviceStatus.releaseNote = {};
        stateBroadcaster->sendChangeMessage();
    });
}

bool Loudspeaker::readDeviceId()
{
    return readJson ({ "device/id", "Reading id failed..." }, [&] (const juce::var& reply)
    {
        ExclusiveLock lock (dataLock);
        // The MAC read here is what getDeviceFile and getFrequencyResponseFile use to name this
        // device's files.
        settings.mac = reply["mac"].toString();
        deviceInfo.barcode = reply["barcode"].toString();
        return true;
    });
}

bool Loudspeaker::readFeatures()
{
    return readJson ({ "device/features", "Reading features failed..." }, [&] (const juce::var& reply)
    {
        // Other threads copy the flags through getFeatures(), so they are stored under the lock.
        ExclusiveLock lock (dataLock);
        features.voviviv  = (bool) reply["voviviv"];
        features.rAVEzuze = (bool) reply["rAVEzuze"];
        features.digital  = (bool) reply["digital"];
        features.analog   = (bool) reply["analog"];
        return true;
    });
}

bool Loudspeaker::readDanteIdentity()
{
    return readJson ({ "aoip/dante/identity", "Reading dante identity failed..." }, [&] (const juce::var& reply)
    {
        ExclusiveLock lock (dataLock);
        danteIdentity.fname = reply["fname"].toString();
        danteIdentity.id = reply["id"].toString();
        return true;
    });
}

//==================================================================================================
// Power, automatic sleep and LED.

bool Loudspeaker::setPowerState (PowerState state)
{
    ExclusiveLock lock (dataLock);
    // Nothing is sent here; the choice only becomes pending with every field marked, and
    // writePowerState sends it later with a token.
    power.choose ({ state }, PendingValue<PowerState>::allFields);
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::writePowerState (PowerState state, std::optional<juce::uint64> powerToken)
{
    // The token, either given or taken from power.mark, is passed to accepted or refused, so the
    // write's outcome is matched to the choice it carried.
    const auto token = tokenOrCurrent (powerToken, power.mark);

    Endpoint endpoint { "device/pwr", "Setting power settings failed!" };
    // A power change is sent even while the connection is not online.
    endpoint.options.evenWhenNotOnline = true;

    auto* body = new juce::DynamicObject();
    body->setProperty ("state", toText (state));

    return writeJson (endpoint, body, [&]
    {
        ExclusiveLock lock (dataLock);
        // A newer wish of the user stays in front; the job sends it next.
        power.accepted ({ state }, token);

        // After a boot request the device restarts, so its error severity is cleared and the
        // connection is marked offline until the device is reached again.
        if (state == PowerState::boot)
        {
            deviceStatus.errorSeverity = Severity::none;
            setConnectionStatusLocked (ConnectionStatus::offline);
        }

        stateBroadcaster->sendChangeMessage();
    },
    [&]
    {
        ExclusiveLock lock (dataLock);
        power.refused (token);
        reportRefusedLocked ("Power state " + toText (state));
    });
}

bool Loudspeaker::readPowerState()
{
    return readJson ({ "device/pwr", "Reading power state failed..." }, [&] (const juce::var& reply)
    {
        ExclusiveLock lock (dataLock);

        // A state the user asked for and the job has not sent yet stays in front.
        const auto name = reply["state"].toString();
        // A name that powerStateFromText maps to PowerState::other keeps its text in
        // otherPowerState; any other state clears that text.
        const auto state = powerStateFromText (name);
        power.report ({ state });
        deviceStatus.otherPowerState = state == PowerState::other ? name : juce::String();

        deviceStatus.poeAllocatedPwr = JsonUtil::toFloat (JsonUtil::toDouble (reply["poeAllocatedPwr"]));
        deviceStatus.poePd15W = (bool) reply["poePd15W"];

        // The event is added on every read while the flag stays true, so it repeats with each
        // poll.
        if (deviceStatus.poePd15W)
            addEventLocked ("Device cannot operate on full power");

        return true;
    });
}

bool Loudspeaker::setIssSettings (int sleepDelay, int threshold, int ledIntensity)
{
    ExclusiveLock lock (dataLock);
    // Setting all three sleep values together also sets ledDisable to false, which switches the
    // LED back on.
    sleep.choose ({ sleepDelay, threshold, ledIntensity, false }, SleepSetting::allFields);
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::setIssSetting (SleepField which, int value)
{
    SleepRecord chosen;
    auto fields = SleepSetting::field<&SleepRecord::ledDisable>(); // a sleep value set switches the LED back on

    switch (which)
    {
        // Only the field named by which, plus ledDisable, is marked. The other sleep values keep
        // what sleep already holds. For example, threshold 40 marks threshold and ledDisable only.
        case SleepField::sleepDelay:   chosen.sleepDelay = value;   fields |= SleepSetting::field<&SleepRecord::sleepDelay>(); break;
        case SleepField::threshold:    chosen.threshold = value;    fields |= SleepSetting::field<&SleepRecord::threshold>(); break;
        case SleepField::ledIntensity: chosen.ledIntensity = value; fields |= SleepSetting::field<&SleepRecord::ledIntensity>(); break;
    }

    ExclusiveLock lock (dataLock);
    sleep.choose (chosen, fields);
    askWaitingReadsLocked();
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::writeIssSettings (int sleepDelay, int threshold, int ledIntensity, bool ledDisable,
                                    std::optional<juce::uint64> issToken)
{
    const auto token = tokenOrCurrent (issToken, sleep.mark);

    auto* body = new juce::DynamicObject();
    // All four values are sent together, even when the user changed only one of them.
    body->setProperty ("sleepDelay", sleepDelay);
    body->setProperty ("threshold", threshold);
    body->setProperty ("ledIntensity", ledIntensity);
    body->setProperty ("ledDisable", ledDisable);

    return writeJson ({ "device/iss", "Writing iss settings failed!" }, body, [&]
    {
        ExclusiveLock lock (dataLock);
        sleep.accepted ({ sleepDelay, threshold, ledIntensity, ledDisable }, token);
        stateBroadcaster->sendChangeMessage();
    },
    [&]
    {
        ExclusiveLock lock (dataLock);
        sleep.refused (token);
        reportRefusedLocked ("Sleep settings");
    });
}

bool Loudspeaker::readIssSettings()
{
    // Devices without automatic sleep answer 404: not an error.
    Endpoint endpoint { "device/iss" };
    endpoint.options.notFoundIsAnswer = true;

    return readJson (endpoint, [&] (const juce::var& reply)
    {
        // The reply is converted before the lock is taken, so the lock covers only the stores.
        SleepRecord reported;
        reported.ledDisable   = (bool) reply["ledDisable"];
        reported.ledIntensity = JsonUtil::toInt (reply["ledIntensity"]);
        reported.sleepDelay   = JsonUtil::toInt (reply["sleepDelay"]);
        reported.threshold    = JsonUtil::toInt (reply["threshold"]);

        ExclusiveLock lock (dataLock);
        // Values the user changed and the job has not sent yet stay in front.
        sleep.report (reported);
        // meas and supported are plain overwrites on each read; unlike the sleep values, they have
        // no pending user choice.
        sleepMeas      = JsonUtil::toFloat (JsonUtil::toDouble (reply["meas"]));
        sleepSupported = (bool) reply["supported"];
        return true;
    });
}

bool Loudspeaker::setLed (bool takeControl, bool flashing, const juce::String& colour, int intensity, int ledIntensity)
{
    ExclusiveLock lock (dataLock);
    led.choose ({ takeControl, flashing, colour, intensity, ledIntensity }, LedSetting::allFields);
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::setLedWhereUnchanged (const LedSettings& expected, const LedSettings& replacement)
{
    ExclusiveLock lock (dataLock);
    // The check compares against what led.shown() gives right now, under the same lock that the
    // later choose uses.
    const auto shown = led.shown();
    LedSetting::Fields fields = 0;

    // Only what expected set and replacement puts back: a field that stays the same has nothing
    // to restore.
    auto unchanged = [&] (auto member, LedSetting::Fields field)
    {
        // A field is marked only if the replacement differs from expected and the shown value
        // still equals expected. For example, with expected colour "red" and replacement "green",
        // a shown "red" is marked, while a shown "blue" was changed since and is left alone.
        if (expected.*member != replacement.*member && shown.*member == expected.*member)
            fields |= field;
    };

    unchanged (&LedSettings::takeControl, LedSetting::field<&LedSettings::takeControl>());
    unchanged (&LedSettings::flashing, LedSetting::field<&LedSettings::flashing>());
    unchanged (&LedSettings::colour, LedSetting::field<&LedSettings::colour>());
    unchanged (&LedSettings::intensity, LedSetting::field<&LedSettings::intensity>());
    unchanged (&LedSettings::ledIntensity, LedSetting::field<&LedSettings::ledIntensity>());

    // If no field qualifies, the LED choice is left untouched and false tells the caller that
    // nothing was restored.
    if (fields == 0)
        return false;

    // Only the marked fields of the replacement become pending; its other fields are ignored.
    led.choose (replacement, fields);
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::writeLed (bool takeControl, bool flashing, const juce::String& colour, int intensity, int ledIntensity,
                            std::optional<juce::uint64> ledToken)
{
    const auto token = tokenOrCurrent (ledToken, led.mark);

    auto* body = new juce::DynamicObject();
    // The write uses the keys "take", "flash" and "color", while readLed reads "takeControl",
    // "flashing" and "color".
    body->setProperty ("take", takeControl);
    body->setProperty ("flash", flashing);
    body->setProperty ("color", colour);
    body->setProperty ("intensity", intensity);
    body->setProperty ("ledIntensity", ledIntensity);

    return writeJson ({ "device/led", "Setting led failed!" }, body, [&]
    {
        ExclusiveLock lock (dataLock);
        led.accepted ({ takeControl, flashing, colour, intensity, ledIntensity }, token);
        stateBroadcaster->sendChangeMessage();
    },
    [&]
    {
        ExclusiveLock lock (dataLock);
        led.refused (token);
        reportRefusedLocked ("LED settings");
    });
}

bool Loudspeaker::readLed()
{
    return readJson ({ "device/led" }, [&] (const juce::var& reply)
    {
        LedSettings reported;
        reported.colour       = reply["color"].toString();
        reported.flashing     = (bool) reply["flashing"];
        reported.intensity    = JsonUtil::toInt (reply["intensity"]);
        reported.ledIntensity = JsonUtil::toInt (reply["ledIntensity"]);
        reported.takeControl  = (bool) reply["takeControl"];

        ExclusiveLock lock (dataLock);
        // The reported state goes through led.report, not a plain assignment, so a pending LED
        // choice is treated the same way as for power and sleep.
        led.report (reported);
        return true;
    });
}

//==================================================================================================
// Event subscription, polled meters, traces and throughput tests.

bool Loudspeaker::setupEvents()
{
    const auto config = appConfig->get();

    auto* body = new juce::DynamicObject();
    // The device is told the local interface address and monitor port to which it sends the event
    // datagrams that parseEventMessage handles.
    body->setProperty ("ip", config.networkInterfaceIp);
    body->setProperty ("port", config.monitorport);
    body->setProperty ("duration", 60);

    Endpoint endpoint { "events/setup", "Enabling event tracking failed!" };
    endpoint.quietWhenBusy = true;
    // A successful subscription has nothing to store, so the success handler is empty.
    return writeJson (endpoint, body, [] {});
}

bool Loudspeaker::pollEvents()
{
    {
        // The shared lock is held only for the power check and is released before the network
        // read. Meters are polled only while the device is active; otherwise the method returns
        // false with no request.
        SharedLock lock (dataLock);
        if (powerStateLocked() != PowerState::active)
            return false;
    }

    return readText ({ "events" }, [&] (const juce::String& body)
    {
        juce::var reply;
        // The body is read as text so that a reply that is not JSON can be logged, cut to
        // maxReplyChars, as a warning. addError runs before any lock is taken.
        if (JsonUtil::parse (body, reply).failed())
        {
            addError (Severity::warning, "Reading events failed: " + LogText::clean (body, maxReplyChars));
            return false;
        }

        auto number = [&reply] (const char* key) { return JsonUtil::toFloat (JsonUtil::toDouble (reply[key])); };

        ExclusiveLock lock (dataLock);
        meters.psuAmp    = number ("psuAmp");
        meters.psuMains  = number ("psuMains");
        meters.pot       = (bool) reply["pot"];
        meters.mic       = (bool) reply["mic"];
        meters.locked    = (bool) reply["locked"];
        meters.cpuT      = number ("cpuT");
        meters.cpuLoad   = number ("cpuLoad");
        meters.inLevel   = number ("inLevel");
        meters.twLevel   = number ("twLevel");
        meters.mdLevel   = number ("mdLevel");
        meters.bsLevel   = number ("bsLevel");
        // The mean uses only the bass and tweeter levels; for example, -20 and -10 give -15, and
        // mdLevel is left out.
        meters.meanLevel = (meters.bsLevel + meters.twLevel) * 0.5f;
        meters.lfeLevel  = number ("lfeevel"); // the device's own spelling
        meters.twCoilT   = number ("twCoilT");
        meters.mdCoilT   = number ("mdCoilT");
        meters.bsCoilT   = number ("bsCoilT");
        meters.fanSpeed  = number ("fanSpeed");
        meters.micLevel  = number ("micLevel");
        meters.potLevel  = number ("potLevel");
        meters.prot      = number ("prot");
        meters.clip      = number ("clip");
        // The meter broadcaster is used instead of stateBroadcaster, so only meter listeners react
        // to each poll.
        meterBroadcaster->sendChangeMessage();
        return true;
    });
}

bool Loudspeaker::startTrace()
{
    const auto config = appConfig->get();

    auto* source = new juce::DynamicObject();
    source->setProperty ("all", "info");

    auto* body = new juce::DynamicObject();
    body->setProperty ("source", juce::var (source));
    body->setProperty ("ip", config.networkInterfaceIp);
    body->setProperty ("port", config.monitorport);
    // Unlike the event subscription's duration of 60, the trace request sends 0, with every source
    // set to "info".
    body->setProperty ("duration", 0);

    Endpoint endpoint { "devel/trace", "Writing traces failed!" };
    endpoint.startedByUser = true; // the command panel's Traces

    return writeJson (endpoint, body, [&]
    {
        ExclusiveLock lock (dataLock);
        stateBroadcaster->sendChangeMessage();
    });
}

bool Loudspeaker::readTrace()
{
    Endpoint endpoint { "devel/trace" };
    endpoint.options.unauthorizedMeansUnsupported = true;
    // The reply content is not used; only whether the read succeeds matters, and an unauthorized
    // answer is treated as unsupported.
    return readJson (endpoint, [] (const juce::var&) { return true; });
}

bool Loudspeaker::testUpload (const juce::File& file)
{
    Endpoint endpoint { "test/upload" };
    endpoint.timeoutMs = throughputTimeoutMs;

    return exchange (endpoint, [&]() -> std::optional<bool>
    {
        auto failed = [this]
        {
            ExclusiveLock lock (dataLock);
            addEventLocked ("Upload test failed!");
            addErrorLocked (Severity::error, "Upload test failed!");
            return false;
        };

        // Never send what a stream that failed to open would give.
        juce::MemoryBlock data;
        // The whole file is loaded into memory first, so an unreadable file sends nothing.
        if (! file.loadFileAsData (data))
            return failed();

        const auto status = putBytes (endpoint, std::move (data));
        // A status of 0 is reported like an unreadable file. Any other status except 200 returns
        // false here without adding an event or an error.
        if (status == 0)
            return failed();

        if (status != 200)
            return false;

        ExclusiveLock lock (dataLock);
        addEventLocked ("Upload completed!");
        return true;
    });
}

bool Loudspeaker::testDownload()
{
    Endpoint endpoint { "test/download" };
    endpoint.timeoutMs = throughputTimeoutMs;
    // The body is discarded because only the transfer matters. The method returns true after the
    // read whatever its outcome was.
    endpoint.options.discardBody = true;
    readText (endpoint, [] (const juce::String&) { return true; });
    return true;
}
