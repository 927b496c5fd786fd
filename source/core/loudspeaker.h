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
#include "core/exceptionreport.h"
#include "core/filter.h"
#include "core/httpclient.h"
#include "core/levels.h"
#include "core/repeatedlinefilter.h"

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

// A mark for the write-back job that cannot lose an update: every set() makes a new
// generation, and the job clears the mark only when no set() happened since it took the
// value it sent (clearIfUnchanged with the token read together with that value).
class DirtyFlag
{
public:
    void set() noexcept                    { generation.fetch_add (1); }
    bool isSet() const noexcept            { return generation.load() != 0; }
    juce::uint64 token() const noexcept    { return generation.load(); }

    // Clears the mark unless it was set again after token was read; true when cleared.
    bool clearIfUnchanged (juce::uint64 tokenRead) noexcept
    {
        return tokenRead != 0 && generation.compare_exchange_strong (tokenRead, 0);
    }

private:
    std::atomic<juce::uint64> generation { 0 };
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
    Filter getFilter (int slot) const; // slot outside 0..19 gives a default Filter
    // The device's record for a filter slot (0 to 19), as it reported it or the user last set
    // it: an edit of that slot waiting to be written, else the newest record that names the
    // slot. None where nothing the device sent or the user set names it: the slots a reply
    // leaves out hold new records, which the device never sent.
    std::optional<Filter> getSlotFilter (int slot) const;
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

    // Setters: store under the exclusive data lock, mark the value for the write-back job and
    // announce the change.
    // A level chosen for the zone, with its mute: it replaces a mute that waits (below).
    bool setVolume (bool mute, float level);
    // A zone's mute alone. A volume write always carries a level: the mute is marked (true)
    // with a level chosen by setVolume that is still to be sent, or else with the device's own
    // level while the device is online and that level is known. Otherwise nothing is marked and
    // the result is false: the choice waits, the latest one replacing an earlier one and a
    // mute-only write not sent yet, and the next volume read that brings a level sends it with
    // that level, unless the device already reports it or has left its zone meanwhile.
    bool setMute (bool mute);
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
    bool writePowerState (PowerState state);
    bool readPowerState();
    bool setIssSettings (int sleepDelay, int threshold, int ledIntensity);
    bool writeIssSettings (int sleepDelay, int threshold, int ledIntensity, bool ledDisable);
    bool readIssSettings();
    SleepSettings getIssSettings() const;
    bool setLed (bool takeControl, bool flashing, const juce::String& colour, int intensity, int ledIntensity);
    bool writeLed (bool takeControl, bool flashing, const juce::String& colour, int intensity, int ledIntensity);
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
    // device accepts a write, the writer stores what it sent only if the flag still has that
    // token: a value the user set while the request was under way set the flag again, so it
    // stays in the record and goes out with the next job. Called without a token, a writer
    // takes the flag's token at its own start.
    // Readers do not overwrite a value whose flag is set: that value is newer than the
    // device's and waits to be written.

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

    // Room filters. Each slot has a generation that setRoomFilter advances whenever it marks
    // the slot changed. A write clears the slot's changed mark (and copies what it sent into
    // the slot) only if the slot's generation is still the one given, i.e. the one read
    // together with the copy that was sent; without one, the generation at the write's start.
    // A record whose x is not a slot (0 to 19) is neither sent nor stored.
    bool writeRoomFilter (const Filter& record, std::optional<juce::uint64> slotGeneration = std::nullopt);
    // Fills slots by the position of the reply's elements; elements past the twentieth and
    // elements whose x is not a slot are ignored, and so are slots waiting to be written.
    bool readRoomFilters();
    // Stores the record into slot x, marked changed; false (nothing stored) when x is no slot.
    bool setRoomFilter (Filter record);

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
    // Selects a profile for the write-back job to restore.
    bool setProfileIndex (int number);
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
    // Work for the write-back job: set by the setters, the timers, the event parser and the job
    // itself, cleared by the job when the work it stands for succeeded (sendIfPending). A new
    // kind of work is a name here and its step in runPendingWrites.
    enum class Mark
    {
        fullRefresh, eventsPoll, eventsSetup, // set from the start (constructor)
        audioRefresh, volumePending, profileRestore, inputsPending, delayPending, sensitivityPending,
        ledPending, firmwareUpload, powerPending, issPending, roomFiltersPending,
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
    bool hasPendingWork() const noexcept;

    template <typename Copy, typename Send>
    void sendIfPending (DirtyFlag& flag, Copy&& copy, Send&& send);

    struct PendingFilter
    {
        Filter filter;                  // copy of the slot, changed mark set
        juce::uint64 generation = 0;    // the slot's generation when copied
    };

    struct PendingFilters
    {
        std::vector<PendingFilter> slots;   // the slots marked changed, in slot order
        juce::uint64 flagToken = 0;         // roomFiltersPending's token, read before the copies
    };

    // What the write-back job sends for roomFiltersPending, copied under one shared lock.
    PendingFilters getChangedFilters() const;

    // Failed uploads in a row of the update under way; a new update starts from none.
    std::atomic<int> failedUploads { 0 };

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

    Settings settings;
    juce::String inputMode;
    std::array<bool, 8> inputFlags {};
    // The volume: what the device reported or accepted last, or what waits to be written
    // (volumePending); mergeVolumeLocked alone changes them, but for a write the device accepted.
    bool mute = false;
    float level = 0.0f;
    bool levelKnown = false;
    // The marked write carries a level chosen for the zone (setVolume), not the device's own.
    bool levelChosen = false;
    // A mute from setMute that waits for a read level, and the zone the device was in. Never
    // set together with volumePending.
    struct WaitingMute { bool mute; int zoneId; };
    std::optional<WaitingMute> waitingMute;

    // What can change the next volume write.
    struct VolumeInput
    {
        enum class Kind
        {
            zoneVolume,   // setVolume: a level and a mute chosen for the zone
            zoneMute,     // setMute: the zone's mute alone
            initialised,  // initialize: the device may have changed its volume while away
            reply         // readVolume: what the device reports
        };

        Kind kind;
        bool mute = false;
        float level = 0.0f;
        bool levelRead = false; // reply: the reply held a number for the level
    };

    // The one place that decides what the next volume write carries: merges the zone's
    // choices, the device's replies and a write not sent yet into level, mute, levelChosen,
    // waitingMute and volumePending, and announces a write it marks. Called with dataLock held
    // exclusively; true when the input was marked for writing.
    bool mergeVolumeLocked (const VolumeInput& input);

    std::array<Filter, 20> filters;
    // A new generation whenever a slot is marked changed, so a write that was under way
    // while the slot changed again does not clear the mark.
    std::array<juce::uint64, 20> filterGenerations {};
    // When each slot last took a record from the device or the user, counted by filterStores
    // (one count for a whole reply); 0 while it holds a new record the device never sent.
    std::array<juce::uint64, 20> filterStamps {};
    juce::uint64 filterStores = 0;
    float delay = 0.0f;
    float sensitivity = 0.0f;
    MeterValues meters;
    DeviceInfo deviceInfo;
    juce::StringArray eventLog;
    juce::String baseUrl;
    juce::String apiVer;
    Credentials credentials;
    Status deviceStatus;
    LedSettings led;
    Features features;
    DanteIdentity danteIdentity;
    SleepSettings sleep;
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
    // PUT of body as JSON: stored() runs when the device accepted it (status 200).
    template <typename Stored>
    bool writeJson (const Endpoint& endpoint, const juce::var& body, Stored&& stored);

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
