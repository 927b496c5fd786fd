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

        // A return starts afresh: the full refresh reads everything now, and whatever failed
        // before may answer.
        for (auto& pace : readPace)
            pace.answered();

        fullRefreshPace.answered();
        audioRefreshPace.answered();

        for (auto& asked : readAsked)
            asked.clear();
    }

    openNetworkLog();
    mark (Mark::fullRefresh).set();
}

bool Loudspeaker::hasPendingWorkLocked() const noexcept
{
    // A write that waits (for a read of the device, for a restore) is no work until that comes;
    // a refresh that failed waits for its retry's turn on the registry's clock.
    for (auto* step : writeBackSteps)
        if (step->pending() && ! waitOfLocked (*step).waits)
            return true;

    if (mark (Mark::fullRefresh).isSet() && fullRefreshPace.due())    return true;
    if (mark (Mark::audioRefresh).isSet() && audioRefreshPace.due())  return true;
    if (mark (Mark::eventsPoll).isSet() || mark (Mark::eventsSetup).isSet()) return true;

    return std::any_of (readAsked.begin(), readAsked.end(), [] (const DirtyFlag& f) { return f.isSet(); });
}

Loudspeaker::Wait Loudspeaker::waitOfLocked (const WriteBackStep& step) const
{
    if (! step.pending())
        return {};

    // A zone's choice goes once the device has said again which zone it is in.
    if (step.traits.zoneChoice && step.choiceZone.has_value() && ! zoneKnown)
        return { true, DeviceRead::zone };

    // What a profile sets goes after the restore that is on its way, which would undo it.
    if (step.traits.setByProfile && selectedProfile.pending())
        return { true, DeviceRead::none };

    if (! step.canGo())
        return { true, step.traits.read };

    return {};
}

std::optional<DeviceRead> Loudspeaker::awaitedReadLocked (const WriteBackStep& step) const
{
    const auto wait = waitOfLocked (step);

    if (wait.waits)
        return wait.read != DeviceRead::none ? std::optional<DeviceRead> (wait.read) : std::nullopt;

    // Some of it goes now, another part waits (a filter slot whose values are not read yet).
    if (step.waitsForRead())
        return step.traits.read;

    return std::nullopt;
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

void Loudspeaker::registryTick()
{
    ExclusiveLock lock (dataLock);

    for (auto& pace : readPace)
        pace.tick();

    fullRefreshPace.tick();
    audioRefreshPace.tick();

    askWaitingReadsLocked();
    announceWaitsLocked (std::nullopt, false);
}

//==================================================================================================
// Reads asked for again.

void Loudspeaker::askWaitingReadsLocked()
{
    // The full refresh still to come reads all of them; a device that is not online is read when
    // it is back.
    if (deviceStatus.connectionStatus != ConnectionStatus::online || mark (Mark::fullRefresh).isSet())
        return;

    for (auto* step : writeBackSteps)
        if (const auto read = awaitedReadLocked (*step))
            if (readPace[(size_t) *read].due())
                readAsked[(size_t) *read].set();
}

void Loudspeaker::announceWaitsLocked (std::optional<DeviceRead> read, bool announce)
{
    juce::StringArray waiting, named;

    for (auto* step : writeBackSteps)
    {
        const auto awaited = awaitedReadLocked (*step);
        if (! awaited.has_value())
            continue;

        // A zone's choice waits whole for the zone; a setting's own values part by part.
        const auto names = step->namesOf (*awaited != DeviceRead::zone);
        waiting.addArray (names);

        if (! read.has_value() || *read == *awaited)
            named.addArray (names);
    }

    // A wait that ended is named again if it comes back.
    for (int i = announcedWaits.size(); --i >= 0;)
        if (! waiting.contains (announcedWaits[i]))
            announcedWaits.remove (i);

    if (! announce)
        return;

    for (auto& name : named)
    {
        if (announcedWaits.contains (name))
            continue;

        announcedWaits.add (name);
        addEventLocked (name + " not sent yet: waiting for a read of the device");
        stateBroadcaster->sendChangeMessage();
    }
}

bool Loudspeaker::runRead (DeviceRead read)
{
    switch (read)
    {
        case DeviceRead::zone:        return readZone();
        case DeviceRead::power:       return readPowerState();
        case DeviceRead::volume:      return readVolume();
        case DeviceRead::profiles:    return readProfileList();
        case DeviceRead::inputs:      return readInputs();
        case DeviceRead::led:         return readLed();
        case DeviceRead::sleep:       return readIssSettings();
        case DeviceRead::filters:     return readRoomFilters();
        case DeviceRead::sensitivity: return readSensitivity();
        case DeviceRead::delay:       return readDelay();
        case DeviceRead::none:        break;
    }

    return true;
}

bool Loudspeaker::readStep (DeviceRead read)
{
    const bool answered = runRead (read);
    const bool notFound = ! answered && lastGetStatusOfThisThread() == 404;

    ExclusiveLock lock (dataLock);
    noteReadLocked (read, answered, notFound);
    return answered;
}

void Loudspeaker::noteReadLocked (DeviceRead read, bool answered, bool notFound)
{
    auto& pace = readPace[(size_t) read];

    if (notFound)
    {
        // The device does not have it: what waits for it can never go.
        bool dropped = false;

        for (auto* step : writeBackSteps)
        {
            if (awaitedReadLocked (*step) != read)
                continue;

            // A zone's choice waits whole for the zone; a setting's own values part by part.
            const bool wholly = read == DeviceRead::zone;

            for (auto& name : step->namesOf (! wholly))
                addEventLocked (name + " not supported by the device: not sent");

            if (wholly)
                step->drop();
            else
                step->dropWaiting();

            dropped = true;
        }

        pace.answered();

        if (dropped)
            stateBroadcaster->sendChangeMessage();

        return;
    }

    // A read that answered without the values a write waits for counts as not read.
    const bool stillAwaited = std::any_of (writeBackSteps.begin(), writeBackSteps.end(),
                                           [&] (const WriteBackStep* step) { return awaitedReadLocked (*step) == read; });

    if (answered && ! stillAwaited)
    {
        pace.answered();
        announceWaitsLocked (std::nullopt, false);
        return;
    }

    pace.failed();
    announceWaitsLocked (read, true);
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

    // After a return, nothing is written before device/info has identified the device again
    // (its API path, its firmware): the full refresh below does that and the next job writes.
    const bool identified = [this]
    {
        SharedLock lock (dataLock);
        return deviceStatus.connectionStatus == ConnectionStatus::online;
    }();

    // Reads that waiting writes asked for start, as every refresh does, by checking that the
    // device is there and answers: a device that fails one read for ever is not taken for gone.
    const bool readsAsked = identified && std::any_of (readAsked.begin(), readAsked.end(), [] (const DirtyFlag& f) { return f.isSet(); });

    if (identified && (! readsAsked || checkConnection()))
    {
        // The reads that waiting writes asked for, before the writes that need them.
        for (size_t read = 0; read < readKinds; ++read)
        {
            auto& asked = readAsked[read];

            if (! asked.isSet())
                continue;

            const auto token = asked.token();
            readStep ((DeviceRead) read);
            asked.clearIfUnchanged (token); // asked again on the registry's clock if it must be

            // What the window shows may be known now.
            stateBroadcaster->sendChangeMessage();

            if (stopping()) return;
        }

        runWrites();
    }

    // A refresh that failed on a read the device answered (an error status, a reply of no use)
    // is tried again on the registry's clock, not at the next tick. One the device did not
    // answer goes again once with the next job, whose connection check finds out whether it is
    // gone; if it is still there, the registry's clock sets the pace from then on too.
    auto paced = [this] (DirtyFlag& flag, RetryPace& pace, auto refresh)
    {
        {
            SharedLock lock (dataLock);
            if (! flag.isSet() || ! pace.due())
                return;
        }

        const auto token = flag.token();
        const bool done = refresh();
        const bool answered = lastGetStatusOfThisThread() > 0; // the read it stopped at

        ExclusiveLock lock (dataLock);

        if (done)
        {
            pace.answered();
            flag.clearIfUnchanged (token);
        }
        else if (deviceStatus.connectionStatus == ConnectionStatus::online)
        {
            if (! answered && ! pace.retriedAtOnce)
            {
                pace.retriedAtOnce = true;
                return;
            }

            pace.failed();
            announceWaitsLocked (std::nullopt, true);
        }
    };

    if (stopping()) return;
    paced (mark (Mark::fullRefresh), fullRefreshPace, [this] { return refreshAll(); });

    if (stopping()) return;
    if (mark (Mark::eventsPoll).isSet())
    {
        const auto token = mark (Mark::eventsPoll).token();
        pollEvents();
        mark (Mark::eventsPoll).clearIfUnchanged (token); // one poll, whatever its result
    }

    if (stopping()) return;
    paced (mark (Mark::audioRefresh), audioRefreshPace, [this] { return refreshAudio(); });

    if (stopping()) return;
    sendIfPending (mark (Mark::eventsSetup), [] { return 0; }, [this] (int, juce::uint64) { return setupEvents(); });
}

void Loudspeaker::runWrites()
{
    // Every step in its order; one whose write waits (for a read, for a restore) is left for a
    // later job.
    for (auto* step : writeBackSteps)
    {
        if (writeBackJob->shouldExit())
            return;

        {
            SharedLock lock (dataLock);
            if (waitOfLocked (*step).waits)
                continue;
        }

        step->write();
    }
}

void Loudspeaker::uploadFirmwareStep (DirtyFlag& uploadMark)
{
    if (uploadMark.isSet() && ! skipUploadOfRunningVersion())
        sendIfPending (uploadMark, [this] { return deviceStatus.updateFile; },
                       [this] (const juce::String&, juce::uint64) { return uploadFirmware(); });
}

//==================================================================================================
Loudspeaker::FilterSlots::FilterSlots (WriteBackStep::List& list, Loudspeaker& l)
    : WriteBackStep (list, { DeviceRead::filters, false, true }), owner (l)
{
    slots.reserve ((size_t) filterSlots);

    for (int slot = 0; slot < filterSlots; ++slot)
    {
        Filter none;
        none.x = slot;
        slots.emplace_back (marks[(size_t) slot], none);
    }
}

bool Loudspeaker::FilterSlots::pending() const
{
    return std::any_of (slots.begin(), slots.end(), [] (const FilterSetting& f) { return f.pending(); });
}

bool Loudspeaker::FilterSlots::canGo() const
{
    return std::any_of (slots.begin(), slots.end(), [] (const FilterSetting& f) { return f.pending() && f.ready(); });
}

bool Loudspeaker::FilterSlots::waitsForRead() const
{
    return std::any_of (slots.begin(), slots.end(), [] (const FilterSetting& f) { return f.waiting(); });
}

juce::StringArray Loudspeaker::FilterSlots::namesOf (bool waitingOnly) const
{
    juce::StringArray names;

    for (size_t slot = 0; slot < slots.size(); ++slot)
        if (slots[slot].pending() && (! waitingOnly || slots[slot].waiting()))
            names.add ("Room filter " + juce::String ((int) slot));

    return names;
}

void Loudspeaker::FilterSlots::deviceMayHaveChanged()
{
    for (auto& f : slots)
        f.deviceMayHaveChanged();
}

void Loudspeaker::FilterSlots::drop()
{
    for (auto& f : slots)
        f.drop();
}

void Loudspeaker::FilterSlots::dropWaiting()
{
    // A slot whose edit sets all it needs goes whatever the read answers.
    for (auto& f : slots)
        if (f.waiting())
            f.drop();
}

void Loudspeaker::FilterSlots::write()
{
    struct Ready
    {
        Filter filter;      // the slot's merged record, coefficients computed
        juce::uint64 token; // the slot's token, read with it
    };

    // Every slot whose edit may go, in slot order, copied under one lock.
    std::vector<Ready> ready;

    {
        SharedLock lock (owner.dataLock);

        for (size_t slot = 0; slot < slots.size(); ++slot)
        {
            if (auto w = slots[slot].write())
            {
                auto record = w->values;
                record.x = (int) slot;

                if (! slots[slot].isChosen (filterCoefficients))
                    record.calculateCoefficients();

                ready.push_back ({ record, w->token });
            }
        }
    }

    for (auto& r : ready)
    {
        owner.writeRoomFilter (r.filter, r.token);

        if (owner.writeBackJob->shouldExit())
            return;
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

    firmware.mark.clear();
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
        readStep (DeviceRead::power);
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
        if (! (readDeviceId() && readNetworkSettings() && readStep (DeviceRead::zone) && readStep (DeviceRead::volume)))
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

        if (! (readStep (DeviceRead::profiles) && readStep (DeviceRead::inputs) && readStep (DeviceRead::power)))
            return false;

        if (getStatus().powerState != PowerState::active)
            return true;

        if (! readStep (DeviceRead::led))
            return false;

        readStep (DeviceRead::sleep);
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
    const bool result = readStep (DeviceRead::inputs) && readStep (DeviceRead::filters)
                        && readStep (DeviceRead::sensitivity) && readStep (DeviceRead::delay);
    stateBroadcaster->sendChangeMessage();
    return result;
}
