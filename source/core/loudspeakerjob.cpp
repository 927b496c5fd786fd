// The loudspeaker's lifecycle: construction, (re)initialisation, the timers, and the write-back
// job that sends what is marked and runs the refresh sequences on a pool thread.

#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include "core/appconfig.h"
#include "core/globals.h"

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
        setConnectionStatusLocked (ConnectionStatus::initializing);
        mergeVolumeLocked ({ VolumeInput::Kind::initialised });

        if (ip.isNotEmpty())
        {
            settings.ip = ip;
            baseUrl = deviceUrl (ip);
        }
    }

    openNetworkLog();
    mark (Mark::fullRefresh).set();
}

bool Loudspeaker::hasPendingWork() const noexcept
{
    return std::any_of (marks.begin(), marks.end(), [] (const DirtyFlag& m) { return m.isSet(); });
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
    if (jobRunning || ! hasPendingWork())
        return;

    {
        SharedLock lock (dataLock);
        if (deviceStatus.connectionStatus == ConnectionStatus::offline || deviceStatus.connectionStatus == ConnectionStatus::unauthorized)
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

void Loudspeaker::runPendingWrites()
{
    auto stopping = [this] { return writeBackJob->shouldExit(); };
    using Token = juce::uint64;

    sendIfPending (mark (Mark::powerPending), [this] { return deviceStatus.powerState; },
                   [this] (PowerState state, Token) { return writePowerState (state); });

    if (stopping()) return;
    sendIfPending (mark (Mark::firmwareUpload), [this] { return deviceStatus.updateFile; },
                   [this] (const juce::String&, Token) { return uploadFirmware(); });

    if (stopping()) return;
    sendIfPending (mark (Mark::volumePending), [this] { return std::make_pair (level, mute); },
                   [this] (const std::pair<float, bool>& v, Token t) { return writeVolume (v.first, v.second, t); });

    if (stopping()) return;
    if (mark (Mark::profileRestore).isSet())
    {
        bool restored = false;
        sendIfPending (mark (Mark::profileRestore), [this] { return settings.profileIndex; },
                       [this, &restored] (int index, Token t) { return restored = restoreProfile (index, t); });

        if (restored)
            mark (Mark::audioRefresh).set();
    }

    if (stopping()) return;
    sendIfPending (mark (Mark::inputsPending), [this] { return std::make_pair (inputMode, inputFlags); },
                   [this] (const std::pair<juce::String, std::array<bool, 8>>& v, Token t) { return writeInputs (v.first, v.second, t); });

    if (stopping()) return;
    sendIfPending (mark (Mark::delayPending), [this] { return delay; },
                   [this] (float v, Token t) { return writeDelay (v, t); });

    if (stopping()) return;
    sendIfPending (mark (Mark::sensitivityPending), [this] { return sensitivity; },
                   [this] (float v, Token t) { return writeSensitivity (v, t); });

    if (stopping()) return;
    sendIfPending (mark (Mark::ledPending), [this] { return led; },
                   [this] (const LedSettings& v, Token) { return writeLed (v.takeControl, v.flashing, v.colour, v.intensity, v.ledIntensity); });

    if (stopping()) return;
    sendIfPending (mark (Mark::issPending), [this] { return sleep; },
                   [this] (const SleepSettings& v, Token) { return writeIssSettings (v.sleepDelay, v.threshold, v.ledIntensity, v.ledDisable); });

    if (stopping()) return;
    if (mark (Mark::roomFiltersPending).isSet())
    {
        // Every slot marked changed, in slot order; the flag goes only when all of them went
        // out and no slot was marked again meanwhile.
        const auto pending = getChangedFilters();
        bool allWritten = true;

        for (auto& slot : pending.slots)
        {
            allWritten = writeRoomFilter (slot.filter, slot.generation) && allWritten;

            if (stopping())
                return;
        }

        if (allWritten)
            mark (Mark::roomFiltersPending).clearIfUnchanged (pending.flagToken);
    }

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
