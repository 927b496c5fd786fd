// The loudspeaker's lifecycle: construction, (re)initialisation, the timers, and the write-back
// job that sends what is marked and runs the refresh sequences on a pool thread.

#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include "core/appconfig.h"
#include "core/firmwareversion.h"
#include "core/globals.h"
#include "core/logtext.h"

#include <algorithm>

using namespace loudspeakerinternal;

//==================================================================================================
class Loudspeaker::WriteBackJob : public juce::ThreadPoolJob
{
public:
    explicit WriteBackJob (Loudspeaker& l) : ThreadPoolJob ("write-back"), owner (l) {}

    JobStatus runJob() override
    {
        // Whatever happens, the mark comes off, so the loudspeaker is never stalled for good.
        struct ClearRunning
        {
            std::atomic<bool>& flag;
            ~ClearRunning() { flag = false; }
        } clearRunning { owner.jobRunning };

        ExceptionReport::guard ("loudspeaker", __LINE__, [this] { owner.runPendingWrites(); });
        return jobHasFinished;
    }

private:
    Loudspeaker& owner;
};

//==================================================================================================
Loudspeaker::Loudspeaker (const juce::String& ip, const juce::String& mac, const juce::String& type)
    : stateBroadcaster (std::make_unique<juce::ChangeBroadcaster>()),
      meterBroadcaster (std::make_unique<juce::ChangeBroadcaster>()),
      zoneBroadcaster (std::make_unique<juce::ChangeBroadcaster>()),
      writeBackJob (std::make_unique<WriteBackJob> (*this))
{
    const auto config = appConfig->get();

    filters.reserve ((size_t) filterSlots);

    for (int slot = 0; slot < filterSlots; ++slot)
    {
        Filter none;
        none.x = slot;
        filters.emplace_back (filterMarks[(size_t) slot], none);
    }

    ExclusiveLock lock (dataLock);
    settings.mac = mac;
    settings.ip = ip;
    settings.type = type;
    setConnectionStatusLocked (ConnectionStatus::offline);

    credentials.user = config.username;
    credentials.password = config.password;
    credentials.encoded = Credentials::encode (config.username, config.password);
    lock.unlock();

    for (auto m : { Mark::fullRefresh, Mark::eventsPoll, Mark::eventsSetup })
        mark (m).set();

    startTimer (writeBackTimer, writeBackTickMs);
    startTimer (eventsSetupTimer, eventsSetupIntervalMs);
}

Loudspeaker::~Loudspeaker()
{
    stopTimer (writeBackTimer);
    stopTimer (eventsPollTimer);
    stopTimer (eventsSetupTimer);

    // The job refers to this object: take it out of the pool, or wait until it has ended.
    // Jobs of other loudspeakers stay where they are.
    threadPool->removeJob (writeBackJob.get(), true, -1);

    writeHeldRepeats (true);
}

void Loudspeaker::initialize (const juce::String& ip)
{
    {
        ExclusiveLock lock (dataLock);
        deviceStatus.updateStatus = UpdateState::none;
        // Every setting reads the device again before a write that needs its values goes out.
        setConnectionStatusLocked (ConnectionStatus::initializing);

        if (ip.isNotEmpty())
        {
            settings.ip = ip;
            baseUrl = deviceUrl (ip);
        }
    }

    openNetworkLog();
    mark (Mark::fullRefresh).set();
}

bool Loudspeaker::hasPendingWorkLocked() const noexcept
{
    // A write that waits for a read of the device is no work until that read comes; each
    // setting decides for its own mark.
    auto waits = [this] (Mark m)
    {
        switch (m)
        {
            case Mark::volumePending:      return volume.waiting();
            case Mark::powerPending:       return power.waiting();
            case Mark::inputsPending:      return inputs.waiting();
            case Mark::delayPending:       return delay.waiting();
            case Mark::sensitivityPending: return sensitivity.waiting();
            case Mark::ledPending:         return led.waiting();
            case Mark::issPending:         return sleep.waiting();
            case Mark::profileRestore:     return selectedProfile.waiting();
            case Mark::roomFiltersPending:
                return std::any_of (filters.begin(), filters.end(), [] (const FilterSetting& f) { return f.pending(); })
                    && std::none_of (filters.begin(), filters.end(), [] (const FilterSetting& f) { return f.pending() && f.ready(); });
            default:                       return false;
        }
    };

    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i].isSet() && ! waits ((Mark) i))
            return true;

    return false;
}

void Loudspeaker::timerCallback (int timerId)
{
    if (timerId == eventsPollTimer)
    {
        mark (Mark::eventsPoll).set();
        return;
    }

    if (timerId == eventsSetupTimer)
    {
        mark (Mark::eventsSetup).set();
        writeHeldRepeats (false);
        return;
    }

    // The write-back tick.
    if (jobRunning)
        return;

    {
        SharedLock lock (dataLock);
        if (deviceStatus.connectionStatus == ConnectionStatus::offline || deviceStatus.connectionStatus == ConnectionStatus::unauthorized)
            return;

        if (! hasPendingWorkLocked())
            return;
    }

    // The pool lets go of a finished job just after it returns: wait for that tick.
    if (threadPool->contains (writeBackJob.get()))
        return;

    jobRunning = true;
    threadPool->addJob (writeBackJob.get(), false);
}


//==================================================================================================
// The write-back job and the refresh sequences.

template <typename Copy, typename Send>
void Loudspeaker::sendIfPending (DirtyFlag& flag, Copy&& copy, Send&& send)
{
    if (! flag.isSet())
        return;

    // The value and the flag's generation are taken together, so a change made while the
    // request is under way keeps the flag set and goes out with the next job.
    juce::uint64 token = 0;
    decltype (copy()) values;

    {
        SharedLock lock (dataLock);
        token = flag.token();
        values = copy();
    }

    if (send (values, token))
        flag.clearIfUnchanged (token);
}

template <typename Setting, typename Send>
void Loudspeaker::sendSetting (const Setting& setting, Send&& send)
{
    // The merged record and the mark's token are taken together: a choice made while the request
    // is under way keeps the mark, and goes out with the next job.
    std::optional<typename Setting::Write> write;

    {
        SharedLock lock (dataLock);
        write = setting.write();
    }

    if (write.has_value())
        send (write->values, write->token);
}

void Loudspeaker::runPendingWrites()
{
    auto stopping = [this] { return writeBackJob->shouldExit(); };
    using Token = juce::uint64;

    // After a return, nothing is written before device/info has identified the device again
    // (its API path, its firmware): the full refresh below does that and the next job writes.
    const bool identified = [this]
    {
        SharedLock lock (dataLock);
        return deviceStatus.connectionStatus == ConnectionStatus::online;
    }();

    if (identified)
        runWrites();

    if (stopping()) return;
    sendIfPending (mark (Mark::fullRefresh), [] { return 0; }, [this] (int, Token) { return refreshAll(); });

    if (stopping()) return;
    if (mark (Mark::eventsPoll).isSet())
    {
        const auto token = mark (Mark::eventsPoll).token();
        pollEvents();
        mark (Mark::eventsPoll).clearIfUnchanged (token); // one poll, whatever its result
    }

    if (stopping()) return;
    sendIfPending (mark (Mark::audioRefresh), [] { return 0; }, [this] (int, Token) { return refreshAudio(); });

    if (stopping()) return;
    sendIfPending (mark (Mark::eventsSetup), [] { return 0; }, [this] (int, Token) { return setupEvents(); });
}

void Loudspeaker::runWrites()
{
    auto stopping = [this] { return writeBackJob->shouldExit(); };
    using Token = juce::uint64;

    sendSetting (power, [this] (const SingleValue<PowerState>& v, Token t) { writePowerState (v.value, t); });

    if (stopping()) return;
    if (mark (Mark::firmwareUpload).isSet() && ! skipUploadOfRunningVersion())
        sendIfPending (mark (Mark::firmwareUpload), [this] { return deviceStatus.updateFile; },
                       [this] (const juce::String&, Token) { return uploadFirmware(); });

    if (stopping()) return;
    sendSetting (volume, [this] (const VolumeRecord& v, Token t) { writeVolume (v.level, v.mute, t); });

    if (stopping()) return;
    sendSetting (selectedProfile, [this] (const SingleValue<int>& v, Token t)
    {
        if (restoreProfile (v.value, t))
            mark (Mark::audioRefresh).set();
    });

    if (stopping()) return;
    sendSetting (inputs, [this] (const InputsRecord& v, Token t) { writeInputs (v.mode, v.flags, t); });

    if (stopping()) return;
    sendSetting (delay, [this] (const SingleValue<float>& v, Token t) { writeDelay (v.value, t); });

    if (stopping()) return;
    sendSetting (sensitivity, [this] (const SingleValue<float>& v, Token t) { writeSensitivity (v.value, t); });

    if (stopping()) return;
    sendSetting (led, [this] (const LedSettings& v, Token t)
    {
        writeLed (v.takeControl, v.flashing, v.colour, v.intensity, v.ledIntensity, t);
    });

    if (stopping()) return;
    sendSetting (sleep, [this] (const SleepRecord& v, Token t)
    {
        writeIssSettings (v.sleepDelay, v.threshold, v.ledIntensity, v.ledDisable, t);
    });

    if (stopping()) return;
    if (mark (Mark::roomFiltersPending).isSet())
    {
        // Every slot whose edit may go, in slot order; the mark goes once no slot has an edit
        // left, whether sent or dropped, and nothing was marked again meanwhile.
        const auto token = mark (Mark::roomFiltersPending).token();

        for (auto& slot : getChangedFilters())
        {
            writeRoomFilter (slot.filter, slot.token);

            if (stopping())
                return;
        }

        SharedLock lock (dataLock);
        if (std::none_of (filters.begin(), filters.end(), [] (const FilterSetting& f) { return f.pending(); }))
            mark (Mark::roomFiltersPending).clearIfUnchanged (token);
    }
}

bool Loudspeaker::skipUploadOfRunningVersion()
{
    ExclusiveLock lock (dataLock);
    const auto offered = deviceStatus.availableUpdate;

    // The device came back already running the version offered (installed elsewhere, or by an
    // earlier upload): flashing it again would only restart it.
    if (offered.isEmpty() || deviceInfo.fwId.isEmpty() || FirmwareVersion::compare (offered, deviceInfo.fwId) != 0)
        return false;

    mark (Mark::firmwareUpload).clear();
    deviceStatus.availableUpdate = {};
    deviceStatus.releaseNote = {};

    // A device that asks for its new firmware to be confirmed still does.
    if (deviceStatus.updateStatus == UpdateState::updating)
        deviceStatus.updateStatus = UpdateState::none;

    addEventLocked ("Firmware " + LogText::clean (offered, 64) + " already installed");
    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::checkConnection()
{
    if (readDeviceInfo())
    {
        setConnectionStatus (ConnectionStatus::online);
        readPowerState();
        return true;
    }

    ExclusiveLock lock (dataLock);

    if (deviceStatus.connectionStatus == ConnectionStatus::unauthorized)
        return false;

    setConnectionStatusLocked (ConnectionStatus::offline);
    zoneBroadcaster->sendChangeMessage();
    return false;
}

bool Loudspeaker::refreshAll()
{
    if (! checkConnection())
        return false;

    auto sequence = [this]
    {
        if (! (readDeviceId() && readNetworkSettings() && readZone() && readVolume()))
            return false;

        if (getSettings().type != "loudspeaker")
            return true;

        // With the Dante flag set (by this read or an earlier one) the identity read decides,
        // so a device whose features read fails still gets its identity read.
        bool capabilities = readFeatures();

        if (getFeatures().voviviv)
            capabilities = readDanteIdentity();

        if (! capabilities)
            return false;

        if (! (readProfileList() && readInputs() && readPowerState()))
            return false;

        if (getStatus().powerState != PowerState::active)
            return true;

        if (! readLed())
            return false;

        readIssSettings();
        setupEvents();
        readTrace();
        refreshAudio();
        return true;
    };

    const bool result = sequence();
    stateBroadcaster->sendChangeMessage();
    return result;
}

bool Loudspeaker::refreshAudio()
{
    const bool result = readInputs() && readRoomFilters() && readSensitivity() && readDelay();
    stateBroadcaster->sendChangeMessage();
    return result;
}
