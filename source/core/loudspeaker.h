#pragma once

// Loudspeaker: the model of one device, and the client that keeps the device in step with it.
// Its declaration below, section by section, and where each section is defined:
//   records ................................................ (plain values)
//   lifecycle, timers, write-back job, refresh sequences ... loudspeakerjob.cpp
//   change broadcasters .................................... (here)
//   getters, setters, event log and error reporting ........ loudspeaker.cpp
//   request options and limits ............................. loudspeakerrequests.cpp
//   identity, power, sleep, LED, events, traces, tests ..... loudspeakerdevice.cpp
//   event datagrams ........................................ loudspeakerevents.cpp
//   firmware upload and reboot ............................. loudspeakerfirmware.cpp
//   audio endpoints and room filters ....................... loudspeakeraudio.cpp
//   network, zone and profile endpoints .................... loudspeakernetwork.cpp
//   device file and frequency-response file ................ loudspeakerfiles.cpp
//   measurement support .................................... loudspeakermeasurement.cpp
//   helpers for file names, logs and time stamps ........... loudspeaker.cpp, loudspeakerrequests.cpp
//   private: the broadcasters and the write-back job's work; the locks and the record; the
//   device's logs, the event log and the request layer (its templates: loudspeakerinternal.h)
// Others change the record only through the setters, which mark the work for the write-back
// job; listeners register with stateChanges(), meterChanges() and zoneChanges().

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "core/devicestates.h"
#include "core/dirtyflag.h"
#include "core/exceptionreport.h"
#include "core/filter.h"
#include "core/httpclient.h"
#include "core/levels.h"
#include "core/pendingsetting.h"
#include "core/repeatedlinefilter.h"
#include "core/writebacksetting.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

// The device's Dante identity: filled by the identity reader and the Dante resolver. Held by
// the loudspeaker, read and changed through it (getDanteIdentity, updateDanteIdentity).
struct DanteIdentity
{
    juce::String id;
    juce::String fname;
    juce::String address;
    DanteState state = DanteState::none;
    juce::uint32 errorFlags = 0; // the library's flags when state is activeWithErrors
    juce::String rxChannelName[2];
    juce::String rxSubscription[2];
    juce::String rxStatus[2];
    void* deviceHandle = nullptr;
};

// What one request may do beyond the common rule, chosen by the endpoint that sends it.
struct LoudspeakerRequestOptions
{
    bool evenWhenNotOnline = false;            // power and identity: sent whatever the status
    bool notFoundIsAnswer = false;             // a 404 means "not on this device": no report
    bool unauthorizedMeansUnsupported = false; // a 401 means old firmware: a warning only
    bool discardBody = false;                  // a throughput test: count the bytes, keep none
    bool finishWhenStopped = false;            // a firmware upload: a stopping job sees it to its
                                               // end (deadline), as half an image is worse than the wait
};

class Loudspeaker : public juce::MultiTimer
{
public:
    //==============================================================================================
    // Records handed out by the getters: plain copies, independent of the loudspeaker.

    struct ProfileInfo
    {
        juce::String name;
        int id = 0;
    };

    struct Settings
    {
        juce::String name { "Not set" };
        juce::String type;
        juce::String mac;
        juce::String ip;
        juce::String ipMode;
        juce::String gateway;
        juce::String mask;
        juce::String volIp;
        juce::String volPort;
        juce::String zoneName { "unknown" };
        int zoneId = -1;
        int profileIndex = 0;
        // profileIndex was read from the device since its last initialisation, or chosen;
        // otherwise it is a placeholder, not the device's.
        bool profileKnown = false;
        bool profileActive = false;
        juce::Array<ProfileInfo> profiles;
    };

    struct AcousticSettings
    {
        juce::String inputMode;
        std::array<bool, 8> inputFlags {};
        bool mute = false;
        float level = 0.0f;
        // The level was read from the device (a reply with a number for it) since its last
        // initialisation, written to it, or given by setVolume; otherwise level is a
        // placeholder, not the device's.
        bool levelKnown = false;
        std::array<Filter, 20> filters;
        float delay = 0.0f;
        float sensitivity = 0.0f;
    };

    struct Status
    {
        Severity errorSeverity = Severity::none;
        ConnectionStatus connectionStatus = ConnectionStatus::none;
        PowerState powerState = PowerState::none;
        float poeAllocatedPwr = 0.0f;
        bool poePd15W = false;
        juce::String availableUpdate;
        UpdateState updateStatus = UpdateState::none;
        juce::String releaseNote;
        juce::String updateFile;
        bool clipDetected = false;
        juce::String otherPowerState; // the device's name when powerState is other
    };

    struct DeviceInfo
    {
        juce::String barcode, hwId, model, category, technology, fwId, baseId, upgradeId;
    };

    struct MeterValues
    {
        bool pot = false, mic = false, locked = false;
        float cpuT = 0.0f, cpuLoad = 0.0f;
        float inLevel = levels::none, twLevel = levels::none, mdLevel = levels::none, bsLevel = levels::none;
        float meanLevel = levels::none, lfeLevel = levels::none; // meanLevel: (bsLevel + twLevel) / 2, set with them
        float twCoilT = 0.0f, mdCoilT = 0.0f, bsCoilT = 0.0f, fanSpeed = 0.0f;
        float micLevel = 0.0f, potLevel = 0.0f, prot = 0.0f, clip = 0.0f;
        float psuAmp = 0.0f, psuMains = 0.0f, nwInKbps = 0.0f;
    };

    struct Credentials
    {
        juce::String user, password, encoded;

        static juce::String encode (const juce::String& user, const juce::String& password);
    };

    struct FrequencyPoint
    {
        float freq = 0.0f, measuredDb = 0.0f, filterDb = 0.0f, correctedDb = 0.0f;
    };

    struct FrequencyResponse
    {
        juce::Array<FrequencyPoint> points;
        float timeOfFlight = 0.0f;
        float levelDb = 0.0f;
        juce::String responseFile;
    };

    struct LedSettings
    {
        bool takeControl = false;
        bool flashing = false;
        juce::String colour;
        int intensity = 0;
        int ledIntensity = 0;
    };

    struct Features
    {
        bool voviviv = false, rAVEzuze = false, analog = false, digital = false;
    };

    struct SleepSettings
    {
        int sleepDelay = 0, threshold = 0, ledIntensity = 0;
        bool ledDisable = false;
        float meas = 0.0f;
        bool supported = false;
    };

    //==============================================================================================
    // Lifecycle, timers and the write-back job.
    Loudspeaker (const juce::String& ip, const juce::String& mac, const juce::String& type);
    ~Loudspeaker() override;

    // Starts (or restarts) talking to the device at this address; an empty address keeps the
    // one held.
    void initialize (const juce::String& ip);

    // Writes the "... repeated N times" summaries still held back to their logs. The
    // application calls it at quit, once the jobs have ended and before its log closes, so
    // those lines reach the log file.
    void writeHeldLogLines() { writeHeldRepeats (true); }

    // The MultiTimer ids. The write-back tick posts the job when work is marked; the events
    // setup timer marks the subscription for renewal. Nothing starts the events poll timer.
    enum TimerId { writeBackTimer = 0, eventsPollTimer = 1, eventsSetupTimer = 2 };

    void timerCallback (int timerId) override;

    // The registry's clock (every few seconds, message thread): reads that waiting writes need,
    // and reads that failed, are asked for again at this pace.
    void registryTick();

    // The write-back job and the refresh sequences (run on a pool thread).
    void runPendingWrites();
    bool refreshAll();
    bool refreshAudio();
    bool checkConnection();

    //==============================================================================================
    // Change messages, asynchronous, on the message thread: the general state (settings,
    // status, errors, events), the meter values, and the zone membership (a zone change, or
    // the device went offline).
    juce::ChangeBroadcaster& stateChanges() noexcept   { return *stateBroadcaster; }
    juce::ChangeBroadcaster& meterChanges() noexcept   { return *meterBroadcaster; }
    juce::ChangeBroadcaster& zoneChanges() noexcept    { return *zoneBroadcaster; }

    //==============================================================================================
    // Getters: copies taken under the shared data lock.
    Settings getSettings() const;
    AcousticSettings getAcousticSettings() const;
    // The record of a filter slot (0 to 19): the device's newest record for it with the user's
    // edit still to be sent over it; a new record (x the slot, adding nothing to the response)
    // where neither names the slot. A slot outside 0..19 gives a default Filter.
    Filter getFilter (int slot) const;
    // The same, but none where neither the device's last reply nor a user's edit names the slot.
    std::optional<Filter> getSlotFilter (int slot) const;
    // The fields of that record whose values are known (FilterField): all of them once the
    // device's filters have been read, before that only what the user set.
    unsigned getSlotKnownFields (int slot) const;

    // What a zone takes from its devices at each of their reports, without copying the rest of
    // the record (the profile list, the filters): the values getSettings and
    // getAcousticSettings give.
    struct ZoneReport
    {
        bool loudspeaker = false; // type "loudspeaker"
        int zoneId = -1;
        int profileIndex = 0;
        bool profileKnown = false;
        float level = 0.0f;
        bool mute = false;
        bool levelKnown = false;
    };
    ZoneReport getZoneReport() const;
    MeterValues getMeterValues() const;
    Status getStatus() const;
    DeviceInfo getDeviceInfo() const;
    Credentials getCredentials() const;
    FrequencyResponse getFrequencyResponse() const;
    LedSettings getLed() const;
    Features getFeatures() const;
    juce::StringArray getEventLog() const;
    juce::String getEventLogText() const;
    StatusSummary getStatusSummary() const;
    juce::String getStatusText() const;
    juce::String getInputModeText() const;
    juce::String getBaseUrl() const;
    // The address and MAC address of the settings alone: what look-ups compare, per event
    // datagram and per registry tick, without copying the whole settings record.
    juce::String getIp() const;
    juce::String getMac() const;
    DanteIdentity getDanteIdentity() const;
    // Applies change to the Dante identity under the exclusive data lock (the Dante resolver's
    // stores). change must not call back into this loudspeaker.
    void updateDanteIdentity (const std::function<void (DanteIdentity&)>& change);

    // Setters: store the user's choice under the exclusive data lock, mark it for the write-back
    // job and announce the change. Each setting's write carries the fields the user set since the
    // device last accepted them, and the device's newest values for the rest; a field the device
    // has not reported since it came back waits for that read (asked for at once when the device
    // is online, then on the registry's clock until it answers).
    //
    // A zone's level, mute and preset are that zone's choice (zone; none: the zone the device
    // reports now). A device that reports another zone takes none of them. After a return they
    // wait until the device's zone has been read again, and are dropped if it reports another.
    enum class ZoneChoice
    {
        taken,         // kept, and sent as soon as the device may be sent to
        waitsForLevel, // kept, but sent only once a read brings the device's own level (a mute alone)
        otherZone      // not taken: the device reports another zone
    };

    // A level chosen for the zone, with its mute.
    ZoneChoice setVolume (bool mute, float level, std::optional<int> zone = std::nullopt);
    // A zone's mute alone, sent with the device's own level: a device whose level has not been
    // read since it came back gets it once a read brings its level (unless it then reports that
    // mute already).
    ZoneChoice setMute (bool mute, std::optional<int> zone = std::nullopt);
    bool setSensitivity (float sensitivity);
    bool setDelay (float delay);
    bool setCredentials (const juce::String& user, const juce::String& password);
    bool startFirmwareUpdate();

    //==============================================================================================
    // Error reporting; each takes the data lock itself.
    void addError (Severity severity, const juce::String& message);
    void setConnectionStatus (ConnectionStatus status);

    //==============================================================================================
    // Request options and limits.
    using RequestOptions = LoudspeakerRequestOptions;

    // The address of a path at the device's root ("http://<ip>:9000/<path>").
    static juce::String deviceUrl (const juce::String& ip, const juce::String& path = {});

    // Requests this layer allows to wait at most this long in all.
    static constexpr int putTimeoutMs = 2000;
    static constexpr int readTimeoutMs = 2000;

    //==============================================================================================
    // Identity and capability endpoints.
    bool readDeviceInfo();
    bool confirmFirmwareUpdate();
    bool readDeviceId();
    bool readFeatures();
    bool readDanteIdentity();

    // Power, automatic sleep and LED.
    bool setPowerState (PowerState state);
    bool writePowerState (PowerState state, std::optional<juce::uint64> powerToken = std::nullopt);
    bool readPowerState();
    // All three sleep values at once (with ledDisable false).
    bool setIssSettings (int sleepDelay, int threshold, int ledIntensity);
    // One sleep value (with ledDisable false); the others stay the device's.
    enum class SleepField { sleepDelay, threshold, ledIntensity };
    bool setIssSetting (SleepField which, int value);
    bool writeIssSettings (int sleepDelay, int threshold, int ledIntensity, bool ledDisable,
                           std::optional<juce::uint64> issToken = std::nullopt);
    bool readIssSettings();
    SleepSettings getIssSettings() const;
    bool setLed (bool takeControl, bool flashing, const juce::String& colour, int intensity, int ledIntensity);
    // Puts back replacement's values in the LED fields where they differ from expected and
    // still show what expected set (the end of a blink): a field changed since, by the user or
    // the device, stays. False when there was nothing to put back.
    bool setLedWhereUnchanged (const LedSettings& expected, const LedSettings& replacement);
    bool writeLed (bool takeControl, bool flashing, const juce::String& colour, int intensity, int ledIntensity,
                   std::optional<juce::uint64> ledToken = std::nullopt);
    bool readLed();

    // Event subscription, polled meters, traces and throughput tests.
    bool setupEvents();
    bool pollEvents();
    bool startTrace();
    bool readTrace();
    bool testUpload (const juce::File& file);
    bool testDownload();
    static constexpr int throughputTimeoutMs = 15000;

    // Applies one event datagram's text (meters, temperatures, events, power changes); false
    // when it was not JSON. Called on the event receiver's thread.
    bool parseEventMessage (const juce::String& text);

    //==============================================================================================
    // The one-off requests a click starts (reboot, firmware confirmation, network settings, zone,
    // profile store, traces) report their failure in the device's events even when the request
    // was refused because the device is not online; the window that started one shows these
    // texts for the devices whose request returned false.
    struct ActionFailure
    {
        static constexpr const char* boot            = "Booting device failed!";
        static constexpr const char* confirmUpdate   = "ConfirmFwUpdate failed!";
        static constexpr const char* networkSettings = "Setting network settings failed!";
        static constexpr const char* zone            = "Setting zone failed!";
        static constexpr const char* profileStore    = "Setting profile failed!";
    };

    //==============================================================================================
    // Firmware upload and reboot.

    // Offers a firmware version whose bundle the firmware service has cached; the event log
    // hears of it only when the version is new. Takes the data lock itself.
    bool setAvailableUpdate (const juce::String& version, const juce::String& bundleFile,
                             const juce::String& note);
    // Sends the cached bundle to the device (write-back job). True when the job may clear
    // firmwareUpload: the device took the bundle, there is no bundle to send, or the upload
    // failed maxUploadAttempts times in a row (then the update is abandoned and reported).
    bool uploadFirmware();
    // Asks the device to restart; true when it accepted. The loudspeaker is then offline
    // until the registry initialises it again.
    bool rebootDevice();
    static constexpr int uploadTimeoutMs = 15000;
    static constexpr int maxUploadAttempts = 3;

    //==============================================================================================
    // Audio endpoints: volume, inputs, delay, sensitivity, room filters.
    //
    // Writers driven by a dirty flag take, last, the token of that flag which the write-back
    // job read together with the values it passes (under the same shared lock). When the
    // device accepts a write, what it sent becomes the device's record, and the user's choice
    // is done only if the flag still has that token: a value the user set while the request was
    // under way set the flag again, so it stays in front and goes out with the next job. Called
    // without a token, a writer takes the flag's token at its own start. A write the device
    // answers with 400 is not sent again: the choice is dropped (unless made again since) and
    // one error entry names the setting.
    // Readers store the device's values; a field the user set and the job has not sent stays
    // in front of them.

    bool writeVolume (float level, bool mute, std::optional<juce::uint64> volumeToken = std::nullopt);
    bool readVolume();

    // Which inputs an input mode uses: the analog ones (ANALOG, AUTO, MIX) and the digital
    // ones (DIGITAL, AUTO, MIX, AOIP). What writeInputs sends and what the inputs panel shows.
    static bool usesAnalogInputs (const juce::String& mode);
    static bool usesDigitalInputs (const juce::String& mode);

    // Stores the mode with all eight input flags set to flag, marks them for writing.
    bool setInputs (const juce::String& mode, bool flag);
    bool writeInputs (const juce::String& mode, const std::array<bool, 8>& flags,
                      std::optional<juce::uint64> inputsToken = std::nullopt);
    bool readInputs();

    bool writeDelay (float delay, std::optional<juce::uint64> delayToken = std::nullopt);
    bool readDelay();

    bool writeSensitivity (float sensitivity, std::optional<juce::uint64> sensitivityToken = std::nullopt);
    bool readSensitivity();

    // Room filters, one record per slot, found by its x. Each slot has a mark of its own; a
    // write accepted becomes the slot's device record, and ends the slot's edit only if the
    // slot's token is still the one given (read together with the copy that was sent; without
    // one, the token at the write's start). A record whose x is not a slot (0 to 19) is neither
    // sent nor stored.
    bool writeRoomFilter (const Filter& record, std::optional<juce::uint64> slotToken = std::nullopt);
    // Puts each element whose x is a slot into that slot (within one reply, the element at its
    // own position wins, else the later one); elements with another x are ignored, and a slot
    // the reply does not list holds no record. An edit still to be sent stays over the reply.
    bool readRoomFilters();
    // The fields of a filter slot an edit can set. The window's controls set the first four, and
    // the coefficients follow from the merged record; a whole record (the default) sets its owner
    // and its coefficients too.
    enum FilterField : unsigned { filterType = 1, filterFrequency = 2, filterGain = 4, filterQ = 8,
                                  filterOwner = 16, filterCoefficients = 0x7e0, allFilterFields = 0x7ff };
    // Sets these fields of slot x from the record, to be sent; the slot's other fields stay the
    // device's. False (nothing stored) when x is no slot.
    bool setRoomFilter (const Filter& record, unsigned fields = allFilterFields);

    //==============================================================================================
    // Network and profile endpoints.

    // Sends the network settings with the credentials (given user and password when both are
    // non-empty, else the stored ones); on success keeps the host name and those credentials.
    bool setNetworkSettings (const juce::String& mode, const juce::String& hostName, const juce::String& ip,
                             const juce::String& mask, const juce::String& gateway, const juce::String& volIp,
                             int volPort, const juce::String& user, const juce::String& password);
    bool readNetworkSettings();
    bool setZone (int zoneId, const juce::String& zoneName);
    bool readZone();

    bool readProfileList();
    bool storeProfile (int number, const juce::String& name);
    // Like the audio writers: stores the number as profileIndex only if profileRestore still
    // has the token given (or, without one, the token at the call's start).
    bool restoreProfile (int number, std::optional<juce::uint64> restoreToken = std::nullopt);
    // Selects a profile for the write-back job to restore: a zone's choice, like its level. The
    // audio settings the profile sets (inputs, delay, sensitivity, filters) that were changed
    // before and not sent yet are superseded; those changed after it go once the device has
    // restored it. False when the device reports another zone.
    bool setProfileIndex (int number, std::optional<int> zone = std::nullopt);
    // Sends nothing: waits for a request under way and returns true.
    bool setProfileState (bool active);

    //==============================================================================================
    // Device file and frequency-response file, in devicesFolder, named from the MAC address
    // (macForFileName). A loudspeaker whose MAC names no file writes none: false.

    // Writes <mac>.txt readable by its owner only (it holds the credentials); false, with a
    // log line, when it could not be written.
    bool saveToFile();
    // Restores settings, identity, profiles and credentials from a device file; false, with
    // the loudspeaker unchanged, when the file cannot be read. The credentials are taken only
    // when they decode to a user and password, and then all three together.
    bool loadFromFile (const juce::File& file);
    // Writes <mac>_<profile>.txt with the measured points; false, with a log line, on failure.
    bool saveFrequencyResponse (int profile);

    juce::File getDeviceFile() const;
    juce::File getFrequencyResponseFile (int profile) const;
    // The frequency-response file's text for these points.
    static juce::String frequencyResponseText (const juce::Array<FrequencyPoint>& points);

    //==============================================================================================
    // Measurement support for the calibration service (loudspeakermeasurement.cpp).

    // PUT audio/prepare {"rec": true}; false, reported, unless the device answers 200.
    bool prepareRecording();
    // Streams the device's audio/meas reply into destination. True only for a complete 200
    // reply of at most maxMeasurementBytes; otherwise reports "Measuring failed!" and leaves
    // the file empty.
    bool downloadMeasurement (const juce::File& destination);
    // The frequency-response text file into the frequency-response points; false when it is
    // missing, larger than maxResultFileBytes or not UTF-8 text.
    bool readFrequencyResponseFile (const juce::File& file);
    // The calibration result file: six notch filters sent to slots 0-5, the time of flight (ms)
    // and the level; false, nothing sent, when the file is missing, too large or not UTF-8 text.
    bool readCalibrationResult (const juce::File& file);
    static constexpr int measurementTimeoutMs = 7000;
    static constexpr juce::int64 maxMeasurementBytes = 64 * 1024 * 1024;
    static constexpr juce::int64 maxResultFileBytes = 4 * 1024 * 1024;

    //==============================================================================================
    // Helpers for file names, logs and time stamps, shared with the registry and the services.

    // The twelve hex digits of a MAC address for use in file names; empty when the text does
    // not hold exactly twelve (such a device names no file).
    static juce::String macForFileName (const juce::String& mac);

    // A request body or header text with passwords and authorisation values masked, for logs.
    static juce::String redactForLog (const juce::String& text);

    // The time stamp of event-log entries and network-log lines.
    static juce::String timeStamp();

private:
    //==============================================================================================
    // Behind stateChanges(), meterChanges() and zoneChanges().
    std::unique_ptr<juce::ChangeBroadcaster> stateBroadcaster;
    std::unique_ptr<juce::ChangeBroadcaster> meterBroadcaster;
    std::unique_ptr<juce::ChangeBroadcaster> zoneBroadcaster;

    //==============================================================================================
    // Work for the write-back job besides the settings (each setting has a mark of its own,
    // below): the refreshes, the events poll and the subscription. Set by the timers, the event
    // parser and the job itself, cleared by the job when the work it stands for succeeded
    // (sendIfPending).
    enum class Mark
    {
        fullRefresh, eventsPoll, eventsSetup, // set from the start (constructor)
        audioRefresh,
        count
    };

    std::array<DirtyFlag, (size_t) Mark::count> marks;
    DirtyFlag& mark (Mark m) noexcept              { return marks[(size_t) m]; }
    const DirtyFlag& mark (Mark m) const noexcept  { return marks[(size_t) m]; }

    // Set by the write-back tick when it posts the job, cleared by the job when it ends.
    std::atomic<bool> jobRunning { false };

    static constexpr int writeBackTickMs = 100;
    static constexpr int eventsSetupIntervalMs = 20000;

    class WriteBackJob;
    std::unique_ptr<WriteBackJob> writeBackJob; // posted to threadPool; one at a time
    // Work the tick may post a job for: a mark set whose work waits for nothing (a read of the
    // device, a restore under way, the next turn of a retry). Called with dataLock held.
    bool hasPendingWorkLocked() const noexcept;

    template <typename Copy, typename Send>
    void sendIfPending (DirtyFlag& flag, Copy&& copy, Send&& send);

    // The job's writes in the order of the steps (power, firmware, volume, profile, inputs,
    // delay, sensitivity, LED, sleep, filters); only to a device identified since it came back.
    void runWrites();
    // The firmware step: uploads the cached bundle unless the device already runs that version.
    void uploadFirmwareStep (DirtyFlag& uploadMark);
    // Ends the update offer instead of uploading when the device already runs that version.
    bool skipUploadOfRunningVersion();

    // Failed uploads in a row of the update under way; a new update starts from none.
    std::atomic<int> failedUploads { 0 };

    //==============================================================================================
    // Reads asked for again. A write that waits for a read of the device asks for it: at once when
    // the choice is made and nothing failed yet, otherwise on the registry's clock. A read or a
    // refresh that fails is tried again on that clock, after twice as many ticks for each failure
    // in a row, up to maxRetryTicks: a device is never asked the same thing at every write-back
    // tick. Guarded by dataLock.
    struct RetryPace
    {
        int failures = 0;          // in a row
        int ticksLeft = 0;         // registry ticks before the next try
        bool retriedAtOnce = false; // a failure without an answer went again with the next job
        bool due() const noexcept { return ticksLeft == 0; }
        void failed() noexcept    { ++failures; ticksLeft = juce::jmin (1 << juce::jmin (failures - 1, 8), maxRetryTicks); }
        void answered() noexcept  { failures = 0; ticksLeft = 0; retriedAtOnce = false; }
        void tick() noexcept      { if (ticksLeft > 0) --ticksLeft; }
    };
    static constexpr int maxRetryTicks = 10;
    static constexpr size_t readKinds = (size_t) DeviceRead::delay + 1;

    std::array<DirtyFlag, readKinds> readAsked; // the next job makes these reads on their own
    std::array<RetryPace, readKinds> readPace;
    RetryPace fullRefreshPace, audioRefreshPace;
    juce::StringArray announcedWaits;           // the waits the device's events have named

    // What a marked step waits for before its write may go: nothing, a read of the device (its
    // values, or for a zone's choice its zone), or the restore of a profile recalled after it
    // was chosen (read none). Called with dataLock held.
    struct Wait
    {
        bool waits = false;
        DeviceRead read = DeviceRead::none;
    };
    Wait waitOfLocked (const WriteBackStep& step) const;
    // The read the step, or a part of it, waits for (its values, or for a zone's choice its
    // zone); none while it waits for a restore or for nothing. Called with dataLock held.
    std::optional<DeviceRead> awaitedReadLocked (const WriteBackStep& step) const;
    // One read of the device, its outcome noted: its retries' pace, the changes it keeps waiting
    // (named once in the events), and those it drops when the device does not have the resource
    // (404).
    bool readStep (DeviceRead read);
    bool runRead (DeviceRead read);
    void noteReadLocked (DeviceRead read, bool answered, bool notFound);
    // Asks for the reads that waiting writes need, where their turn has come (the registry's
    // tick, a new choice). Nothing while the full refresh, which reads them all, is still to
    // come. dataLock held exclusively.
    void askWaitingReadsLocked();
    // Forgets the waits that ended and, when announce, names in the events, once each, the
    // changes that wait for this read (none: for any read). dataLock held exclusively.
    void announceWaitsLocked (std::optional<DeviceRead> read, bool announce);
    // A zone's choice is for this device only while it reports that zone (or none yet).
    bool inOtherZoneLocked (std::optional<int> zone) const;
    // Drops the zone's choices when the device now reports another zone.
    void dropChoicesOfOtherZoneLocked();
    // A profile recalled: the audio settings it sets, not sent yet, are superseded.
    void supersedeProfileSettingsLocked();

    //==============================================================================================
    // The locks, the device's logs and the record.

    // Held by every request sequence; always taken before dataLock.
    std::mutex requestLock;
    // Guards every field below.
    mutable std::shared_mutex dataLock;

    int failureCount = 0;                 // guarded by requestLock
    // The request that the last putRequest or getRequest made was refused without being sent
    // (the connection status does not allow it). Guarded by requestLock.
    bool lastRequestRefused = false;

    // This device's lines in the application log and its network log. A failing device is
    // retried on every tick, so a line that repeats is collapsed (per device and log) instead
    // of being written each time. logLock guards the network log and both filters; it is taken
    // after dataLock and nothing is locked while holding it.
    std::mutex logLock;
    std::unique_ptr<juce::FileLogger> networkLog;
    RepeatedLineFilter appLogRepeats, stampedAppLogRepeats, networkLogRepeats;

    Settings settings; // its profileIndex is not kept here: selectedProfile (below) holds it
    // settings.zoneId came from the device (or its file); and it was read since the device last
    // came back, which a zone's choice (WriteBackStep::choiceZone) waits for.
    bool zoneReported = false;
    bool zoneKnown = false;
    // The zone a choice of no zone is made for: the one the device reports, or any before it
    // reported one.
    std::optional<int> zoneOfLocked (std::optional<int> zone) const
    {
        return zone.has_value() ? zone : (zoneReported ? std::optional<int> (settings.zoneId) : std::nullopt);
    }

    //----------------------------------------------------------------------------------------------
    // The settings the write-back job writes. Each is the device's newest report with the user's
    // fields over it (PendingSetting); the getters hand out that merged record, and each write
    // carries it. Each step is declared once, below, in the job's order (WriteBackStep).
    struct VolumeRecord
    {
        float level = 0.0f;
        bool mute = false;
    };

    struct InputsRecord
    {
        juce::String mode;
        std::array<bool, 8> flags {};
    };

    struct SleepRecord
    {
        int sleepDelay = 0, threshold = 0, ledIntensity = 0;
        bool ledDisable = false;
    };

    using VolumeSetting = PendingSetting<VolumeRecord, &VolumeRecord::level, &VolumeRecord::mute>;
    using InputsSetting = PendingSetting<InputsRecord, &InputsRecord::mode, &InputsRecord::flags>;
    using SleepSetting = PendingSetting<SleepRecord, &SleepRecord::sleepDelay, &SleepRecord::threshold,
                                        &SleepRecord::ledIntensity, &SleepRecord::ledDisable>;
    using LedSetting = PendingSetting<LedSettings, &LedSettings::takeControl, &LedSettings::flashing,
                                      &LedSettings::colour, &LedSettings::intensity, &LedSettings::ledIntensity>;
    using FilterSetting = PendingSetting<Filter, &Filter::type, &Filter::fc, &Filter::g, &Filter::q, &Filter::owner,
                                         &Filter::a0, &Filter::a1, &Filter::a2, &Filter::b0, &Filter::b1, &Filter::b2>;

    static_assert (FilterSetting::field<&Filter::type>() == filterType && FilterSetting::field<&Filter::fc>() == filterFrequency
                   && FilterSetting::field<&Filter::g>() == filterGain && FilterSetting::field<&Filter::q>() == filterQ
                   && FilterSetting::field<&Filter::owner>() == filterOwner && FilterSetting::allFields == allFilterFields
                   && (FilterSetting::field<&Filter::a0>() | FilterSetting::field<&Filter::b2>()) == (filterCoefficients & 0x420));

    static constexpr int filterSlots = 20;

    // The room filters: one record per slot, each with a mark of its own, written slot by slot.
    class FilterSlots : public WriteBackStep
    {
    public:
        FilterSlots (WriteBackStep::List& list, Loudspeaker& owner);

        FilterSetting& operator[] (size_t slot)              { return slots[slot]; }
        const FilterSetting& operator[] (size_t slot) const  { return slots[slot]; }
        DirtyFlag& markOf (size_t slot)                      { return marks[slot]; }

        bool pending() const override;
        bool canGo() const override;
        bool waitsForRead() const override;
        juce::StringArray namesOf (bool waitingOnly) const override;
        void deviceMayHaveChanged() override;
        void drop() override;
        void dropWaiting() override;
        void write() override;

        // The device's last reply listed the slot.
        std::array<bool, filterSlots> reported {};
        // A reply of the device's filters came since the loudspeaker was made: until then no
        // slot's values are known.
        bool everRead = false;

    private:
        Loudspeaker& owner;
        std::array<DirtyFlag, filterSlots> marks;
        std::vector<FilterSetting> slots;
    };

    using Token = juce::uint64;

    WriteBackStep::List writeBackSteps; // every step below adds itself, in the job's order

    WriteBackSetting<PendingValue<PowerState>> power { writeBackSteps, dataLock, { DeviceRead::power },
        [] (const SingleValue<PowerState>& v) { return "Power state " + toText (v.value); },
        [this] (const SingleValue<PowerState>& v, Token t) { writePowerState (v.value, t); } };

    MarkedStep firmware { writeBackSteps, [this] (DirtyFlag& m) { uploadFirmwareStep (m); } };

    WriteBackSetting<VolumeSetting> volume { writeBackSteps, dataLock, { DeviceRead::volume, true }, WriteBackStep::named ("Volume"),
        [this] (const VolumeRecord& v, Token t) { writeVolume (v.level, v.mute, t); } };

    WriteBackSetting<PendingValue<int>> selectedProfile { writeBackSteps, dataLock, { DeviceRead::profiles, true },
        [] (const SingleValue<int>& v) { return "Profile " + juce::String (v.value); },
        [this] (const SingleValue<int>& v, Token t)
        {
            if (restoreProfile (v.value, t))
                mark (Mark::audioRefresh).set();
        } };

    WriteBackSetting<InputsSetting> inputs { writeBackSteps, dataLock, { DeviceRead::inputs, false, true }, WriteBackStep::named ("Inputs"),
        [this] (const InputsRecord& v, Token t) { writeInputs (v.mode, v.flags, t); } };

    WriteBackSetting<PendingValue<float>> delay { writeBackSteps, dataLock, { DeviceRead::delay, false, true }, WriteBackStep::named ("Delay"),
        [this] (const SingleValue<float>& v, Token t) { writeDelay (v.value, t); } };

    WriteBackSetting<PendingValue<float>> sensitivity { writeBackSteps, dataLock, { DeviceRead::sensitivity, false, true },
        WriteBackStep::named ("Sensitivity"), [this] (const SingleValue<float>& v, Token t) { writeSensitivity (v.value, t); } };

    WriteBackSetting<LedSetting> led { writeBackSteps, dataLock, { DeviceRead::led }, WriteBackStep::named ("LED settings"),
        [this] (const LedSettings& v, Token t) { writeLed (v.takeControl, v.flashing, v.colour, v.intensity, v.ledIntensity, t); } };

    WriteBackSetting<SleepSetting> sleep { writeBackSteps, dataLock, { DeviceRead::sleep }, WriteBackStep::named ("Sleep settings"),
        [this] (const SleepRecord& v, Token t) { writeIssSettings (v.sleepDelay, v.threshold, v.ledIntensity, v.ledDisable, t); } };

    FilterSlots filters { writeBackSteps, *this };

    // The merged record of a filter slot (0 to 19), its changed field telling whether an edit
    // waits to be sent. Called with dataLock held.
    Filter getFilterLocked (int slot) const;
    // A reply's filter records by slot (none: the device holds no record there) into the slots.
    void reportFiltersLocked (const std::array<std::optional<Filter>, filterSlots>& bySlot);
    // Every setting forgets which of the device's values it has read: the device may have
    // changed them while away.
    void deviceMayHaveChangedLocked();
    // The one error entry of a write the device refused with 400: not sent again. Announces the
    // change, so the window shows the device's own value again.
    void reportRefusedLocked (const juce::String& what);
    // Whether the shown level and profile are the device's or the user's, not placeholders.
    bool levelKnownLocked() const;
    bool profileKnownLocked() const;
    // The shown power state (the user's choice over the device's report).
    PowerState powerStateLocked() const { return power.shown().value; }

    MeterValues meters;
    DeviceInfo deviceInfo;
    juce::StringArray eventLog;
    juce::String baseUrl;
    juce::String apiVer;
    Credentials credentials;
    Status deviceStatus; // its powerState is not kept here: power (above) holds it
    Features features;
    DanteIdentity danteIdentity;
    // What the device measures for its sleep decision and whether it sleeps at all: its own.
    float sleepMeas = 0.0f;
    bool sleepSupported = false;
    FrequencyResponse frequencyResponse;

    //==============================================================================================
    // The device's logs (loudspeakerrequests.cpp).
    void openNetworkLog();

    // One line to the application log, with the time stamp in front when stamped; a repeat
    // of a line written lately is held back and summed up (RepeatedLineFilter).
    void writeAppLog (const juce::String& line, bool stamped = false);
    // One time-stamped line to the network log (when there is one); repeats collapsed unless
    // every line counts (each firmware or test upload).
    void writeNetworkLog (const juce::String& line, bool collapseRepeats = true);
    // Writes the summaries of repeats that have stopped (timer) or all of them (destructor).
    void writeHeldRepeats (bool all);

    //==============================================================================================
    // The event log and error state. These expect the data lock to be held exclusively by the
    // caller (the lock is not re-entrant); addError and setConnectionStatus take it themselves.
    void addEventLocked (const juce::String& text);
    void addErrorLocked (Severity severity, const juce::String& message);
    void setConnectionStatusLocked (ConnectionStatus status);

    //==============================================================================================
    // Request layer. Callers hold requestLock for the whole call.

    // PUT with a JSON body: -1 when refused without sending, else the HTTP status (0: no
    // connection).
    int putRequest (const juce::URL& url, const juce::String& body, const RequestOptions& options = {});

    // GET: the reply body for a complete 200 reply, otherwise empty text.
    juce::String getRequest (const juce::URL& url, int timeoutMs, const RequestOptions& options = {});

    // A failure report of an endpoint operation (addError), left out when its
    // request was refused without being sent: that is the connection status at work, not a
    // device fault, unless the user's click asked for it (reportRefusal). Called with
    // requestLock held.
    void reportFailure (Severity severity, const juce::String& message, bool reportRefusal = false);

    // Runs a request sequence under the one exception policy (source "loudspeaker"): its
    // result, or false when it threw.
    template <typename Body>
    static bool guarded (int line, Body&& body)
    {
        bool result = false;
        ExceptionReport::guard ("loudspeaker", line, [&] { result = body(); });
        return result;
    }

    // One endpoint request: sent to the API base URL + path (or the device root), with what the
    // endpoint does with the answer, under requestLock and the one exception policy.
    struct Endpoint
    {
        juce::String path;
        juce::String failure;                  // reported when the request fails
        Severity severity = Severity::error;
        RequestOptions options;
        int timeoutMs = readTimeoutMs;
        bool atDeviceRoot = false;             // the path is not under the API version
        bool quietWhenBusy = false;            // PUT: a 503 already asked the device to wake up
        // A click started it and the user waits for its outcome: a request refused because the
        // device is not online is reported as the failure too (once per click), where the
        // write-back job's retries of the same refusal stay quiet.
        bool startedByUser = false;
    };

    // The pattern every helper below follows: takes requestLock and runs send() (which sends
    // the request and deals with the answer) under the one exception policy. send() returns
    // nullopt when the request got no usable answer; that, or a throw, is reported as the
    // endpoint's failure (severity, message) unless the message is empty or the request was
    // refused. A send() that returns false has reported its own reason.
    template <typename Send>
    bool exchange (const Endpoint& endpoint, Send&& send);

    // GET: apply (replyText) runs for a non-empty complete reply.
    template <typename Apply>
    bool readText (const Endpoint& endpoint, Apply&& apply);
    // GET: apply (parsedReply) runs for a reply that is non-empty JSON.
    template <typename Apply>
    bool readJson (const Endpoint& endpoint, Apply&& apply);
    // PUT of body as JSON: stored() runs when the device accepted it (status 200). refused(),
    // when given, runs instead of the endpoint's failure report when the device answered 400:
    // a write-back write that is not to be sent again (the request layer reported the status).
    template <typename Stored, typename Refused = std::nullptr_t>
    bool writeJson (const Endpoint& endpoint, const juce::var& body, Stored&& stored, Refused&& refused = nullptr);

    // GET streamed into destination as it arrives (a reply is never held whole in memory): true
    // only for a complete 200 reply of at most maxBytes; otherwise the file is left empty and the
    // endpoint's failure reported. A failed status is the endpoint's to report, not the common
    // rule's.
    bool downloadTo (const Endpoint& endpoint, const juce::File& destination, juce::int64 maxBytes);

    juce::URL urlOf (const Endpoint& endpoint) const;

    // The common request pattern's pieces: a JSON request body in the indented layout, and a
    // reply parsed only when it is non-empty JSON.
    static juce::String jsonBody (const juce::var& body);
    static bool parseReply (const juce::String& body, juce::var& parsed);
    juce::URL endpointUrl (const juce::String& path) const; // base URL + path
    juce::String requestHeaders (bool withContentType) const;
    // A request to the device with this loudspeaker's headers, deadlines and redirect limit.
    HttpClient::Request deviceRequest (const char* method, const juce::URL& url, int timeoutMs,
                                       int connectTimeoutMs, bool withContentType) const;
    // Whether the connection status forbids sending a request with these options now; noted in
    // lastRequestRefused for reportFailure. Called with requestLock held.
    bool refusedNow (const RequestOptions& options);
    // PUT of a file's bytes as the body (the test and firmware uploads), inside exchange(): the
    // HTTP status, 0 when the device did not answer; the network log (and on no answer the app
    // log) says which.
    int putBytes (const Endpoint& endpoint, juce::MemoryBlock body);

    enum class Method { get, put };
    void handleFailedStatus (Method method, const juce::URL& url, const juce::String& body, int status,
                             const RequestOptions& options);

    friend struct LoudspeakerTestAccess; // the write-back tick, and a mark set for the job's tests

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Loudspeaker)
};
