// libFuzzer target: random sequences of what happens to a loudspeaker's settings on their way to
// the device. The input is a list of steps: the user's changes to every setting the write-back
// job sends (a level, mute or preset also as a zone's choice: through the loudspeaker for a given
// zone id, or through a zone row whose list of members may be stale), the device changed behind
// the application's back (another manager, its own panel, a profile restore that replaces its
// audio settings with the profile's), how the device answers the next requests of an endpoint or
// every one until told otherwise (documents in odd shapes, 400, 404, 500, 503, 401, refused,
// time-outs, cut replies), its event datagrams, discovery initialising it again, the device going
// away, or coming back in another zone while a read of its first refresh fails, zone changes it
// reports between two ticks of the registry's clock, firmware offers, ticks of the write-back
// timer and of the registry's clock, and a write whose reply is held while other steps run.
//
// The device is a model behind testsupport::FakeHttpClient: a write it answers 200 changes it,
// a read reports it. The job runs on the pool as the tick posts it, and the input waits for it to
// end; a held reply runs its steps inside the request, on the job's thread, while the input
// waits. So one input always runs the same way.
//
// The model of the user's choices follows the loudspeaker's rules, not its code: a zone's choice
// is filed under the zone it was made for, refused when the device last reported another zone,
// waits after a return until the device's zone has been read again, and is dropped when the
// device then reports another zone; a recalled profile drops the audio edits made before it and
// not sent yet, and those made after it wait for its restore; a read answered 404 drops the
// changes waiting for it.
//
// Checked on every write: a field the user did not set carries the device's newest value, read
// since the device last came back (or taken by a write since); a field the user set carries the
// user's latest value; a zone's choice goes only to a device whose latest zone report, read since
// it came back, is that zone; no audio setting goes while a recalled profile waits to be restored;
// no level is sent that is not finite, nor one outside -130 to 0 dB that the device did not report
// itself, nor one at or below -130 dB that neither the device reported nor a user chose (a zone's
// placeholder); nothing is written before the device is identified. Checked on every read: between
// two ticks of the registry's clock the device gets at most maxReadsPerTick requests of one
// endpoint, two more for each request that failed once without an answer (a return, an event or
// a choice starts the count again). Checked after every step: the window shows every choice that
// stands, a choice the loudspeaker takes or refuses is the one the model expects, and a zone row
// that follows its devices shows the record of the device it lists; after every job, the events
// name each change a 404 dropped. Checked at the end, first with every endpoint
// answering and no discovery unless the device is offline: within calmRounds ticks of the
// registry's clock, each followed by two of the write-back timer, every choice that stands has
// reached the device and no more writes go out; then once the device is found again, read and
// every write it takes has gone: the device holds what the window shows, and every choice that
// still stands is what the device holds.
//
// An input is at most maxSteps steps (a held reply runs at most maxHeldSteps of them inside), and
// the end takes at most calmRounds + maxSettleTicks rounds, so each input stays small.

#include "core/globals.h"
#include "core/jsonutil.h"
#include "core/zone.h"
#include "fuzzsupport.h"
#include "support/fakehttpclient.h"
#include "support/jsonobject.h"
#include "support/loudspeakertestaccess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
    using Fake = testsupport::FakeHttpClient;
    using testsupport::object;
    using Failure = HttpClient::Failure;

    constexpr int maxSteps = 96;
    constexpr int maxHeldSteps = 4;
    constexpr int maxSettleTicks = 12;
    // The registry's longest back-off is ten of its ticks; a read waits at most that, and a write
    // that waited for it goes with the next job.
    constexpr int calmRounds = 14;
    // GETs of one endpoint between two ticks of the registry's clock: a full refresh reads the
    // inputs twice, an audio refresh after a restore once more, and a read asked for a choice once.
    constexpr int maxReadsPerTick = 5;
    constexpr int filterSlots = 20;
    constexpr int zoneCount = 4;
    const juce::String deviceIp { "10.0.0.2" };
    const juce::String apiPrefix { "api/v1/" };

    // FUZZ_SETTINGS_TRACE set: every step, request and event entry on stderr, to read how an input runs.
    const bool tracing = std::getenv ("FUZZ_SETTINGS_TRACE") != nullptr;

    [[noreturn]] void fail (const juce::String& what)
    {
        std::fprintf (stderr, "fuzz_settings: %s\n", what.toRawUTF8());
        std::abort();
    }

    bool nearlyEqual (double a, double b)
    {
        if (a == b)
            return true;

        if (! std::isfinite (a) || ! std::isfinite (b))
            return false;

        return std::abs (a - b) <= 1.0e-5 * std::max ({ 1.0, std::abs (a), std::abs (b) });
    }

    //==============================================================================================
    // The input, read front to back; past its end every byte is 0.
    struct Input
    {
        const uint8_t* data = nullptr;
        size_t size = 0, at = 0;

        int byte()              { return at < size ? data[at++] : 0; }
        bool more() const       { return at < size; }

        template <typename T, size_t N>
        const T& pick (const T (&list)[N]) { return list[(size_t) byte() % N]; }
    };

    const char* const inputModes[] = { "ANALOG", "DIGITAL", "AUTO", "MIX", "AOIP", "NO_INPUT" };
    // The last one no control sets: a device's own.
    const char* const filterTypes[] = { "NOTCH", "LPS", "HPS", "LP", "HP", "COEFF", "PEQ" };
    constexpr size_t userFilterTypes = 6;
    const char* const owners[] = { "DEVICE", "USER", "CALIBRATION" };
    const char* const colours[] = { "white", "red", "green", "blue" };
    const char* const versions[] = { "1.0.0", "1.1.0", "2.0.0" };
    // The last: a state the application has no name for.
    const char* const devicePowerStates[] = { "ACTIVE", "STANDBY", "SLEEP", "ISS_SLEEP", "ECO" };
    const PowerState userPowerStates[] = { PowerState::active, PowerState::standby, PowerState::boot };
    const double frequencies[] = { 10, 50, 100, 500, 800, 1000, 1900, 5000, 20000, 47999, 60000, 0, -5, 1e300, 0.001, 12345.678 };
    const double gains[] = { 0, -10, -3.5, 6, 12, -30, 100, -1e9 };
    const double qs[] = { 1, 0.5, 0.707, 2, 4, 10, 0, -1, 1e-9, 1e9 };
    // Device levels beyond what a user can choose: out of range, beyond a float, between steps.
    const double oddLevels[] = { -200, 6, 1e6, 1e39, -1e39, -0.04, 3.3e38, -130.04 };

    float userLevel (int b)        { return b == 0 ? -130.0f : -0.5f * (float) (255 - b); }
    double deviceLevel (int b)     { return b >= 248 ? oddLevels[b - 248] : -130.0 + b * 0.53; }

    // The input names a write of this mode and flags sends, as the device lists them.
    juce::StringArray inputNames (const juce::String& mode, bool first, bool second)
    {
        juce::StringArray names;
        if (Loudspeaker::usesAnalogInputs (mode) || mode == "NO_INPUT")
            names.add ("SUM");
        if (Loudspeaker::usesDigitalInputs (mode))
        {
            if (first)  names.add ("D1A");
            if (second) names.add ("D1B");
        }
        return names;
    }

    juce::var textArray (const juce::StringArray& texts)
    {
        juce::Array<juce::var> a;
        for (auto& t : texts)
            a.add (t);
        return a;
    }

    //==============================================================================================
    // A field's value as the wire carries it: a text, or up to five numbers.
    struct Value
    {
        juce::String text;
        std::array<double, 5> numbers {};

        static Value of (double n)                 { Value v; v.numbers[0] = n; return v; }
        static Value of (const juce::String& t)    { Value v; v.text = t; return v; }

        bool matches (const Value& other) const
        {
            if (text != other.text)
                return false;
            for (size_t i = 0; i < numbers.size(); ++i)
                if (! nearlyEqual (numbers[i], other.numbers[i]))
                    return false;
            return true;
        }

        juce::String describe() const
        {
            return text.isNotEmpty() ? text
                                     : juce::String (numbers[0], 6) + (numbers[1] != 0 || numbers[2] != 0 ? " ..." : "");
        }
    };

    using Values = std::vector<Value>;

    struct FilterRecord
    {
        juce::String type { "NOTCH" }, owner { "DEVICE" };
        double fc = 1000.0, g = 0.0, q = 1.0;
    };

    Values filterValues (const juce::String& type, double fc, double g, double q, const juce::String& owner,
                         const std::array<double, 5>& c)
    {
        Value coefficients;
        coefficients.numbers = c;
        return { Value::of (type), Value::of (fc), Value::of (g), Value::of (q), Value::of (owner), coefficients };
    }

    std::array<double, 5> wireCoefficients (const Filter& f)
    {
        return { f.b0, f.b1, f.b2, -f.a1, -f.a2 };
    }

    //==============================================================================================
    // What the application may know of each setting the job sends, field by field: the user's
    // latest value while it stands, and the device's newest value (reported or taken by a write),
    // with the count of the device's returns it was learnt in. Kept from what the steps did and
    // what the fake answered, never from the loudspeaker.
    enum SettingId { volumeS, powerS, inputsS, delayS, sensitivityS, ledS, sleepS, profileS, filterS, settingCount = filterS + filterSlots };

    // What a marked setting waits for before its write may go.
    enum class Await { nothing, restore, zone, ownRead };

    struct Field
    {
        Value user, device;
        bool chosen = false, known = false;
        bool chosenInFlight = false; // chosen again since the setting's write was copied
        unsigned returns = 0;
        std::optional<int> zone;       // a zone's choice: the zone it was made for (none: any zone)
        std::optional<int> droppedFor; // the zone of a choice dropped when the device reported another
    };

    struct Setting
    {
        std::vector<Field> fields;
        bool pending = false;        // marked for writing (an edit of no field marks it too)
        bool markedInFlight = false; // marked again since the write was copied

        bool anyChosen() const
        {
            for (auto& f : fields)
                if (f.chosen)
                    return true;
            return false;
        }
    };

    struct Model
    {
        std::array<Setting, settingCount> settings;
        unsigned returns = 0; // the device's returns the application went through (bumped while it is not online)
        std::optional<int> appZone; // the zone the device last reported (a read, or a zone it took)
        unsigned zoneReadIn = ~0u;  // the return in which it did

        Model()
        {
            const int sizes[] = { 2, 1, 2, 1, 1, 5, 4, 1 };
            for (int s = 0; s < settingCount; ++s)
                settings[(size_t) s].fields.resize ((size_t) (s < filterS ? sizes[s] : 6));
        }

        static bool zoneChoice (int id)   { return id == volumeS || id == profileS; }
        static bool setByProfile (int id) { return id == inputsS || id == delayS || id == sensitivityS || id >= filterS; }

        bool fresh (const Field& f) const { return f.known && f.returns == returns; }
        bool zoneFresh() const            { return appZone.has_value() && zoneReadIn == returns; }

        // A device that reported another zone takes no choice of this one.
        bool otherZone (std::optional<int> zone) const { return zone.has_value() && appZone.has_value() && *zone != *appZone; }
        // The zone a choice is for: the one given, else the device's (none: any zone).
        std::optional<int> choiceZone (std::optional<int> zone) const { return zone.has_value() ? zone : appZone; }

        bool waiting (const Setting& s) const
        {
            if (! s.pending)
                return false;
            for (auto& f : s.fields)
                if (! f.chosen && ! fresh (f))
                    return true;
            return false;
        }

        bool forSomeZone (const Setting& s) const
        {
            for (auto& f : s.fields)
                if (f.chosen && f.zone.has_value())
                    return true;
            return false;
        }

        Await awaitOf (int id) const
        {
            const auto& s = settings[(size_t) id];
            if (! s.pending)
                return Await::nothing;
            if (zoneChoice (id) && forSomeZone (s) && ! zoneFresh())
                return Await::zone;
            if (setByProfile (id) && settings[profileS].pending)
                return Await::restore;
            return waiting (s) ? Await::ownRead : Await::nothing;
        }

        void choose (int id, const Values& values, unsigned mask, std::optional<int> zone = std::nullopt)
        {
            auto& s = settings[(size_t) id];

            // A choice of no zone goes with a zone's fields chosen before it, not sent yet and not
            // chosen again now: a mute alone joins the zone of the level it goes with.
            if (! zone.has_value())
                for (size_t i = 0; i < s.fields.size(); ++i)
                    if ((mask & (1u << i)) == 0 && s.fields[i].chosen && s.fields[i].zone.has_value())
                        zone = s.fields[i].zone;

            for (size_t i = 0; i < s.fields.size(); ++i)
            {
                auto& f = s.fields[i];
                if ((mask & (1u << i)) != 0)
                {
                    f.user = values[i];
                    f.chosen = true;
                    f.chosenInFlight = true;
                    f.zone = zone;
                    f.droppedFor.reset();
                }
                else if (f.chosen && zone.has_value())
                {
                    // A zone's mute goes with the level chosen before it and not sent yet: both are
                    // that zone's now.
                    f.zone = zone;
                }
            }
            s.pending = true;
            s.markedInFlight = true;
        }

        void release (int id, unsigned mask)
        {
            auto& s = settings[(size_t) id];
            for (size_t i = 0; i < s.fields.size(); ++i)
                if ((mask & (1u << i)) != 0)
                    s.fields[i].chosen = false;
        }

        // The choice and its mark are gone (a write in flight finds its mark stale).
        void drop (int id)
        {
            release (id, ~0u);
            settings[(size_t) id].pending = false;
        }

        // The job copied the setting's write.
        void copied (int id)
        {
            auto& s = settings[(size_t) id];
            s.markedInFlight = false;
            for (auto& f : s.fields)
                f.chosenInFlight = false;
        }

        // The device reports fields (mask), of which read were really read. A write that waited
        // for this and finds the device holding the user's fields is not sent.
        void report (int id, const Values& values, unsigned mask, unsigned read)
        {
            auto& s = settings[(size_t) id];
            const bool waited = waiting (s);

            for (size_t i = 0; i < s.fields.size(); ++i)
            {
                if ((mask & (1u << i)) == 0)
                    continue;
                s.fields[i].device = values[i];
                s.fields[i].known = (read & (1u << i)) != 0;
                s.fields[i].returns = returns;
            }

            if (! waited || waiting (s))
                return;

            for (auto& f : s.fields)
                if (f.chosen && ! f.user.matches (f.device))
                    return;

            drop (id);
        }

        void accepted (int id, const Values& sent)
        {
            auto& s = settings[(size_t) id];
            for (size_t i = 0; i < s.fields.size(); ++i)
            {
                s.fields[i].device = sent[i];
                s.fields[i].known = true;
                s.fields[i].returns = returns;
            }
            returned (id);
        }

        // A refused write ends the choices it carried; one made since stays.
        void refused (int id)
        {
            returned (id);
        }

        // A write that returns ends its mark unless the setting was marked again since it was
        // copied, and then every field whose last choice it carried.
        void returned (int id)
        {
            auto& s = settings[(size_t) id];
            if (! s.markedInFlight)
            {
                drop (id);
                return;
            }
            for (auto& f : s.fields)
                if (! f.chosenInFlight)
                    f.chosen = false;
        }

        // The device reports its zone (a read, or a zone it took): a zone's choice for another is
        // not for it.
        void zoneReported (int zone)
        {
            appZone = zone;
            zoneReadIn = returns;

            for (int id : { volumeS, profileS })
            {
                auto& s = settings[(size_t) id];
                bool dropped = false;
                for (auto& f : s.fields)
                    if (f.chosen && f.zone.has_value() && *f.zone != zone)
                    {
                        f.chosen = false;
                        f.droppedFor = f.zone;
                        dropped = true;
                    }
                if (dropped && ! s.anyChosen())
                    s.pending = false;
                if (dropped && tracing)
                    std::fprintf (stderr, "  setting %d: a choice of another zone dropped (zone %d reported)\n", id, zone);
            }
        }

        // A profile recalled: the audio edits not sent yet are superseded.
        void recalled (int number, std::optional<int> zone)
        {
            for (int id = 0; id < settingCount; ++id)
                if (setByProfile (id))
                    drop (id);
            choose (profileS, { Value::of (number) }, 1, zone);
        }

        // The device restored a profile: its audio settings are the profile's, not read yet.
        void restored()
        {
            for (int id = 0; id < settingCount; ++id)
                if (setByProfile (id))
                    for (auto& f : settings[(size_t) id].fields)
                        f.known = false;
        }
    };

    //==============================================================================================
    enum Endpoint { info, deviceId, features, network, zone, volume, profiles, inputs, power, led, iss, events,
                    trace, filters, sensitivity, delay, eventsSetup, upload, endpointCount };

    struct Route { Endpoint endpoint; const char* get; const char* put; };

    const Route routes[] = {
        { info,        "device/info",            nullptr },
        { deviceId,    "device/id",              nullptr },
        { features,    "device/features",        nullptr },
        { network,     "network/ipv4",           nullptr },
        { zone,        "network/zone",           "network/zone" },
        { volume,      "audio/volume",           "audio/volume" },
        { profiles,    "profile/list",           "profile/restore" },
        { inputs,      "audio/inputs",           "audio/inputs" },
        { power,       "device/pwr",             "device/pwr" },
        { led,         "device/led",             "device/led" },
        { iss,         "device/iss",             "device/iss" },
        { events,      "events",                 nullptr },
        { trace,       "devel/trace",            nullptr },
        { filters,     "audio/filters/roomUser", "audio/filters/roomUser" },
        { sensitivity, "audio/sensitivity",      "audio/sensitivity" },
        { delay,       "audio/delay",            "audio/delay" },
        { eventsSetup, nullptr,                  "events/setup" },
        { upload,      nullptr,                  "device/uploadFw" },
    };

    // The read that brings a setting's values, which its write may wait for.
    Endpoint ownRead (int id)
    {
        const Endpoint reads[] = { volume, power, inputs, delay, sensitivity, led, iss, profiles };
        return id >= filterS ? filters : reads[id];
    }

    // How the device answers the next requests of one endpoint and method.
    enum class Kind { ok, variantA, variantB, variantC, variantD, variantE, badRequest, notFound, serverError,
                      busy, unauthorized, refused, timeout, timeoutTaken, cut, garbage, count };

    bool unanswered (Kind k) { return k == Kind::refused || k == Kind::timeout || k == Kind::timeoutTaken; }

    struct Mode
    {
        Kind kind = Kind::ok;
        int remaining = 0; // requests left to answer this way; below 0: every one until changed
    };

    // Kinds a read of the first refresh fails with when the device comes back in another zone.
    const Kind firstRefreshFailures[] = { Kind::serverError, Kind::notFound, Kind::refused, Kind::timeout, Kind::garbage,
                                          Kind::cut, Kind::busy };

    // The device: what it holds, as its replies report it and its writes change it.
    struct Device
    {
        double level = -20.0;
        bool mute = false;
        juce::String power { "ACTIVE" };
        juce::String inputMode { "ANALOG" };
        juce::StringArray inputList { "SUM" };
        double delayNode = 96.0, sensitivity = 0.0;
        bool ledTake = false, ledFlash = false;
        juce::String ledColour { "white" };
        int ledIntensity = 50, ledSleepIntensity = 10;
        int sleepDelay = 600, threshold = -60, sleepLed = 20;
        bool ledDisable = false;
        int profile = 0;
        unsigned storedProfiles = 0x7;
        std::array<std::optional<FilterRecord>, filterSlots> filters;
        int zone = 1;
        juce::String fwId { "1.0.0" }, installedOnBoot;

        // What a profile sets when the device restores it (when it replaces its audio settings):
        // what its own panel stored, else a content of its own for each profile.
        struct Audio
        {
            juce::String inputMode;
            juce::StringArray inputList;
            double delayNode = 0.0, sensitivity = 0.0;
            std::array<std::optional<FilterRecord>, filterSlots> filters;
        };

        bool restoreReplacesAudio = false;
        std::array<std::optional<Audio>, 8> storedAudio;

        Device()
        {
            // A few records, one of them away from the others: a reply stays short.
            for (int slot : { 0, 1, 2, 7 })
            {
                FilterRecord r;
                r.fc = 100.0 * (slot + 1);
                filters[(size_t) slot] = r;
            }
        }

        Audio audio() const { return { inputMode, inputList, delayNode, sensitivity, filters }; }

        static Audio profileAudio (int id)
        {
            Audio a;
            a.inputMode = inputModes[(size_t) id % std::size (inputModes)];
            a.inputList = inputNames (a.inputMode, (id & 1) != 0, (id & 2) != 0);
            a.delayNode = 48.0 * id;
            a.sensitivity = -2.5 * id;
            FilterRecord r;
            r.type = "PEQ";
            r.fc = 250.0 * (id + 1);
            r.g = -1.5 * id;
            a.filters[(size_t) (id + 3) % filterSlots] = r;
            return a;
        }

        void restore (int id)
        {
            if (! restoreReplacesAudio)
                return;
            const auto a = storedAudio[(size_t) id].value_or (profileAudio (id));
            inputMode = a.inputMode;
            inputList = a.inputList;
            delayNode = a.delayNode;
            sensitivity = a.sensitivity;
            filters = a.filters;
        }
    };

    //==============================================================================================
    struct Harness;
    Harness* current = nullptr; // the input being run; the fake's replies go to it

    struct Harness
    {
        Input in;
        std::shared_ptr<Loudspeaker> loudspeaker;
        Loudspeaker& l;
        // The zone rows, each listing the device while it reported their id at the registry's
        // last tick: between ticks a row may still list a device that has moved.
        std::array<std::unique_ptr<Zone>, zoneCount> zones;
        Device device;
        Model model;
        std::array<std::array<Mode, endpointCount>, 2> modes {}; // [put][endpoint]
        bool away = false;
        int holdSteps = 0;
        bool holding = false;
        int steps = 0;
        int settingWrites = 0;
        juce::String offeredVersion;
        std::vector<double> reportedLevels, userLevels;
        juce::File bundle;
        // GETs of each endpoint since the registry's last tick, and those more allowed by
        // requests that failed once without an answer (the refresh they stopped goes again).
        std::array<int, endpointCount> readsSinceTick {};
        int readsAllowed = 0;
        // What the events must say once the running job has ended.
        juce::StringArray expectedEvents;

        Harness (const uint8_t* data, size_t size, const juce::File& bundleFile)
            : in { data, size }, loudspeaker (fuzzsupport::quietLoudspeaker ("fuzz")), l (*loudspeaker), bundle (bundleFile)
        {
            for (int z = 0; z < zoneCount; ++z)
                zones[(size_t) z] = std::make_unique<Zone> ("Zone " + juce::String (z), z);
            l.initialize (deviceIp);
        }

        //------------------------------------------------------------------------------------------
        // Every time the application takes the device for away or found again, it forgets what it
        // read: when the input initialises it or marks it offline, and when the status is seen to
        // leave Online (a failure, a 401, a BOOT). A write the device takes while it is not online
        // is news of it all the same.
        bool wasOnline = false;

        void observe()
        {
            const bool online = l.getStatus().connectionStatus == ConnectionStatus::online;
            if (wasOnline && ! online)
                ++model.returns;
            wasOnline = online;
        }

        void leaveOnline()
        {
            ++model.returns;
            wasOnline = false;
            newReadCount(); // whatever failed before may answer now
        }

        // One tick of the write-back timer, and the job it posted run to its end.
        void tick()
        {
            LoudspeakerTestAccess::writeBackTick (l);

            // The only job in the pool is this loudspeaker's (it outlives the wait).
            if (auto* job = threadPool->getJob (0))
                threadPool->waitForJobToFinish (job, -1);

            if (threadPool->getNumJobs() != 0)
                fail ("the input went on while a job was in the pool");

            observe();
            checkEvents();
            traceEvents();
        }

        // Tracing: the entries the device's events gained since the last look (the log is newest
        // first: the old log follows them, cut at its end).
        juce::StringArray tracedEvents;

        void traceEvents()
        {
            if (! tracing)
                return;

            const auto log = l.getEventLog();
            int added = tracedEvents.isEmpty() ? log.size() : 0;
            for (; added < log.size(); ++added)
            {
                bool follows = true;
                for (int i = 0; follows && added + i < log.size() && i < tracedEvents.size(); ++i)
                    follows = log[added + i] == tracedEvents[i];
                if (follows)
                    break;
            }
            for (int i = added; --i >= 0;)
                std::fprintf (stderr, "  event: %s\n", log[i].toRawUTF8());
            tracedEvents = log;
        }

        // One tick of the registry's clock, as the registry makes it: each zone row lists the
        // device while its zone is that row's (not while it is being read again), the device
        // asks again for the reads whose turn has come, and the rows follow what their devices
        // report (the message loop's turn).
        void registryTick()
        {
            if (l.getStatus().connectionStatus != ConnectionStatus::initializing)
                for (auto& z : zones)
                    z->addLoudspeaker (loudspeaker);

            if (tracing)
                std::fprintf (stderr, "registry tick\n");

            l.registryTick();

            for (auto& z : zones)
                follow (*z);

            newReadCount();
        }

        // A zone row follows its devices (the message loop's turn after one reported): it shows
        // the record of the device it lists, not a copy of an older one.
        void follow (Zone& zone)
        {
            zone.updateVolumeFromDevices();
            zone.updateActiveProfile();

            const auto members = zone.getDevices();
            if (std::find (members.begin(), members.end(), loudspeaker) == members.end())
                return;

            const auto settings = l.getSettings();
            if (settings.zoneId != zone.getId())
                return;

            const auto a = l.getAcousticSettings();
            const bool level = a.levelKnown && a.level >= -130.0f && a.level <= 0.0f;
            const auto name = "zone " + juce::String (zone.getId());

            if (zone.getLevel() != (level ? a.level : Zone::unknownLevel))
                fail (name + " shows the level " + juce::String (zone.getLevel()) + ", its device " + juce::String (a.level)
                      + (a.levelKnown ? "" : " (not known)"));
            if (level && zone.getMute() != a.mute)
                fail (name + " shows " + (zone.getMute() ? "muted" : "not muted") + ", its device the other");
            if (settings.profileKnown && zone.getActiveProfileIndex() != settings.profileIndex)
                fail (name + " shows profile " + juce::String (zone.getActiveProfileIndex()) + " active, its device "
                      + juce::String (settings.profileIndex));
        }

        void newReadCount()
        {
            readsSinceTick = {};
            readsAllowed = 0;
        }

        // A GET of the endpoint reached the device.
        void countRead (Endpoint e)
        {
            const auto path = routes[(size_t) e].get;
            if (++readsSinceTick[(size_t) e] > maxReadsPerTick + readsAllowed)
                fail ("GET " + juce::String (path) + " asked " + juce::String (readsSinceTick[(size_t) e])
                      + " times between two ticks of the registry's clock");
        }

        // After a job: the events say what a 404 dropped.
        void checkEvents()
        {
            if (expectedEvents.isEmpty())
                return;

            const auto log = l.getEventLog();
            for (auto& expected : expectedEvents)
            {
                bool found = false;
                for (auto& entry : log)
                    found = found || entry.endsWith (expected);
                if (! found)
                    fail ("the events do not say \"" + expected + "\"");
            }
            expectedEvents.clear();
        }

        //------------------------------------------------------------------------------------------
        // The user's changes, noted as the model's choices. A level, mute or preset is a zone's
        // choice: for the zone given, or none (the device's zone, or any zone before it reported one).
        void chooseVolume (bool mute, float level, std::optional<int> zone = std::nullopt)
        {
            const bool other = model.otherZone (zone);
            const auto result = l.setVolume (mute, level, zone);
            newReadCount();
            if (tracing)
                std::fprintf (stderr, "  level %g for zone %s: %s\n", (double) level, describeZone (zone).toRawUTF8(), describe (result).toRawUTF8());

            if (result != (other ? Loudspeaker::ZoneChoice::otherZone : Loudspeaker::ZoneChoice::taken))
                fail ("a level for zone " + describeZone (zone) + " was " + describe (result) + ", the device having reported zone "
                      + describeZone (model.appZone));
            if (! other)
                zoneVolume (mute, level, zone);
        }

        void zoneVolume (bool mute, float level, std::optional<int> zone)
        {
            model.choose (volumeS, { Value::of ((double) level), Value::of (mute ? 1.0 : 0.0) }, 3, model.choiceZone (zone));
            userLevels.push_back (level);
        }

        void chooseMute (bool mute, std::optional<int> zone = std::nullopt)
        {
            const bool other = model.otherZone (zone);
            const auto result = l.setMute (mute, zone);
            newReadCount();
            if (tracing)
                std::fprintf (stderr, "  mute %d for zone %s: %s\n", (int) mute, describeZone (zone).toRawUTF8(), describe (result).toRawUTF8());

            if (! other)
                model.choose (volumeS, { Value{}, Value::of (mute ? 1.0 : 0.0) }, 2, model.choiceZone (zone));

            // A mute alone waits for the device's level when that has not been read since it came back.
            const auto expected = other ? Loudspeaker::ZoneChoice::otherZone
                                        : model.waiting (model.settings[volumeS]) ? Loudspeaker::ZoneChoice::waitsForLevel
                                                                                  : Loudspeaker::ZoneChoice::taken;
            if (result != expected)
                fail ("a mute for zone " + describeZone (zone) + " was " + describe (result) + ", not " + describe (expected));
        }

        void recall (int number, std::optional<int> zone = std::nullopt)
        {
            const bool other = model.otherZone (zone);
            const bool taken = l.setProfileIndex (number, zone);
            newReadCount();
            if (tracing)
                std::fprintf (stderr, "  profile %d for zone %s: %s\n", number, describeZone (zone).toRawUTF8(), taken ? "taken" : "refused");

            if (taken == other)
                fail ("profile " + juce::String (number) + " for zone " + describeZone (zone) + (taken ? " was taken" : " was not taken")
                      + ", the device having reported zone " + describeZone (model.appZone));
            if (taken)
                model.recalled (number, model.choiceZone (zone));
        }

        static juce::String describeZone (std::optional<int> zone) { return zone.has_value() ? juce::String (*zone) : juce::String ("none"); }

        static juce::String describe (Loudspeaker::ZoneChoice c)
        {
            return c == Loudspeaker::ZoneChoice::taken ? "taken" : c == Loudspeaker::ZoneChoice::waitsForLevel ? "waiting for the level" : "refused";
        }

        // The zone a step names: none, the one the device last reported, or one of them all.
        std::optional<int> zoneNamed (int b)
        {
            const int pick = b % (zoneCount + 2);
            if (pick == 0) return std::nullopt;
            if (pick == 1) return model.appZone;
            return pick - 2;
        }

        void choosePower (PowerState state)
        {
            l.setPowerState (state);
            model.choose (powerS, { Value::of (toText (state)) }, 1);
        }

        void chooseFilter()
        {
            const int slot = in.byte() % (filterSlots + 2); // two that are no slot
            const unsigned mask = (unsigned) in.byte() & 63u;

            Filter record;
            record.x = slot;
            record.type = filterTypes[(size_t) in.byte() % userFilterTypes];
            record.fc = in.pick (frequencies);
            record.g = in.pick (gains);
            record.q = in.pick (qs);
            record.owner = in.pick (owners);

            if ((in.byte() & 1) != 0)
            {
                record.calculateCoefficients();
            }
            else
            {
                record.b0 = (in.byte() - 128) / 64.0;
                record.b1 = (in.byte() - 128) / 64.0;
                record.a1 = (in.byte() - 128) / 64.0;
            }

            unsigned fields = mask & 31u;
            if ((mask & 32u) != 0)
                fields |= Loudspeaker::filterCoefficients;

            const bool taken = l.setRoomFilter (record, fields);

            // The model has no place for the two that are no slot: the loudspeaker must refuse them.
            if (slot >= filterSlots)
            {
                if (taken)
                    fail ("a filter for slot " + juce::String (slot) + " was taken");
                return;
            }

            if (! taken)
                return;

            const int id = filterS + slot;
            if ((mask & 32u) == 0)
                model.release (id, 32u); // coefficients follow from the fields again
            model.choose (id, filterValues (record.type, record.fc, record.g, record.q, record.owner, wireCoefficients (record)), mask);
        }

        void chooseSleep (int which, int value)
        {
            Values v (4);
            v[3] = Value::of (0.0);
            const Loudspeaker::SleepField fields[] = { Loudspeaker::SleepField::sleepDelay, Loudspeaker::SleepField::threshold,
                                                       Loudspeaker::SleepField::ledIntensity };
            v[(size_t) which] = Value::of ((double) value);
            l.setIssSetting (fields[which], value);
            model.choose (sleepS, v, (1u << which) | 8u);
        }

        static int sleepValue (int which, int b) { return which == 0 ? b * 10 : which == 1 ? -(b % 100) : b % 101; }

        //------------------------------------------------------------------------------------------
        // A change the device makes behind the application's back.
        void changeDevice()
        {
            const int what = in.byte() % 19;
            const int v = in.byte();

            switch (what)
            {
                case 0:  device.level = deviceLevel (v); break;
                case 1:  device.mute = (v & 1) != 0; break;
                case 2:  device.power = devicePowerStates[(size_t) v % std::size (devicePowerStates)]; break;
                case 3:  device.inputMode = inputModes[(size_t) v % std::size (inputModes)];
                         device.inputList = inputNames (device.inputMode, (v & 64) != 0, (v & 128) != 0); break;
                case 4:  device.delayNode = v * 7.0; break;
                case 5:  device.sensitivity = (v - 128) * 0.25; break;
                case 6:  device.ledTake = (v & 1) != 0; device.ledFlash = (v & 2) != 0;
                         device.ledColour = colours[(size_t) (v >> 2) % std::size (colours)]; device.ledIntensity = v % 101;
                         device.ledSleepIntensity = (v * 7) % 101; break;
                case 7:  device.sleepDelay = v * 10; break;
                case 8:  device.threshold = -(v % 100); break;
                case 9:  device.sleepLed = v % 101; break;
                case 10: device.ledDisable = (v & 1) != 0; break;
                case 11: device.profile = v % 6; device.storedProfiles |= 1u << device.profile; break;
                case 12: device.storedProfiles = (unsigned) v | (1u << device.profile); break;
                case 13:
                {
                    FilterRecord r;
                    r.type = in.pick (filterTypes);
                    r.fc = in.pick (frequencies);
                    r.g = in.pick (gains);
                    r.q = in.pick (qs);
                    r.owner = in.pick (owners);
                    device.filters[(size_t) (v % filterSlots)] = r;
                    break;
                }
                case 14:
                {
                    // A device always holds one filter at least.
                    int held = 0;
                    for (auto& f : device.filters)
                        held += f.has_value() ? 1 : 0;
                    if (held > 1)
                        device.filters[(size_t) (v % filterSlots)].reset();
                    break;
                }
                case 15: device.zone = v % zoneCount; break;
                case 16: device.fwId = versions[(size_t) v % std::size (versions)]; break;
                case 17: device.restoreReplacesAudio = (v & 1) != 0; break;
                default:
                {
                    // Its panel stores the audio settings it holds as a profile.
                    const int id = v % 6;
                    device.storedAudio[(size_t) id] = device.audio();
                    device.storedProfiles |= 1u << id;
                    break;
                }
            }
        }

        //------------------------------------------------------------------------------------------
        // The user acts in a zone row: on each device it lists, which may have moved since the
        // registry's last tick (the device then refuses a choice for that zone).
        void zoneRow (bool held)
        {
            const int z = in.byte() % zoneCount;
            const int what = in.byte() % 6;
            auto& zone = *zones[(size_t) z];

            const auto members = zone.getDevices();
            const bool member = std::find (members.begin(), members.end(), loudspeaker) != members.end();
            if (tracing)
                std::fprintf (stderr, "  zone row %d, action %d, level %g, %s the device\n", z, what, (double) zone.getLevel(),
                              member ? "listing" : "not listing");

            // What a device takes of the zone's level: a level, not the placeholder of a zone
            // whose devices hold none.
            auto levelTaken = [this, member, z] (bool mute, float level)
            {
                if (member && std::isfinite (level) && level > Zone::unknownLevel && ! model.otherZone (z))
                    zoneVolume (mute, level, z);
            };

            switch (what)
            {
                case 0:
                {
                    const bool mute = (in.byte() & 1) != 0;
                    const float level = userLevel (in.byte());
                    zone.setVolume (mute, level);
                    levelTaken (mute, level);
                    break;
                }
                case 1:
                {
                    const bool mute = (in.byte() & 1) != 0;
                    zone.setMute (mute);
                    if (member && ! model.otherZone (z))
                        model.choose (volumeS, { Value{}, Value::of (mute ? 1.0 : 0.0) }, 2, z);
                    break;
                }
                case 2:
                {
                    const int number = in.byte() % 6;
                    const bool mute = zone.getMute();
                    const float level = zone.getLevel();
                    zone.recallProfile (*zone.getProfile (number));
                    if (member && ! model.otherZone (z))
                        model.recalled (number, z);
                    levelTaken (mute, level);
                    break;
                }
                case 3:
                {
                    // The zone's own level again, as a recall sends it: the placeholder when its
                    // devices hold no level.
                    const bool mute = zone.getMute();
                    const float level = zone.getLevel();
                    zone.setVolume (mute, level);
                    levelTaken (mute, level);
                    break;
                }
                case 4:
                    follow (zone);
                    break;
                default:
                {
                    // The device moved into the zone, which recalls its active profile on it.
                    if (held)
                        break;
                    const int number = zone.getActiveProfileIndex();
                    if (zone.assignLoudspeaker (loudspeaker) && ! model.otherZone (z))
                        model.recalled (number, z);
                    break;
                }
            }

            newReadCount();
        }

        // The device is away and comes back in another zone; one read of its first refresh fails,
        // once or until the input says otherwise.
        void returnInAnotherZone()
        {
            const int z = in.byte() % zoneCount;
            const Endpoint failing[] = { deviceId, network, zone, volume };
            const auto e = in.pick (failing);
            const auto kind = in.pick (firstRefreshFailures);
            const bool forEver = (in.byte() & 1) != 0;

            if (tracing)
                std::fprintf (stderr, "  back in zone %d, GET %s answered as kind %d %s\n", z, routes[(size_t) e].get, (int) kind,
                              forEver ? "for ever" : "once");
            l.setConnectionStatus (ConnectionStatus::offline);
            leaveOnline();
            device.zone = z;
            modes[0][(size_t) e] = { kind, forEver ? -1 : 1 };
            l.initialize (deviceIp);
            leaveOnline();
        }

        void event (int which)
        {
            const char* const names[] = { "standby", "issSleep", "wakeup" };
            const char* const states[] = { "STANDBY", "ISS_SLEEP", "ACTIVE" };
            device.power = states[which];
            l.parseEventMessage (juce::String ("{\"events\":[\"") + names[which] + "\"]}");
            newReadCount(); // the device asks to be read again

            if (which < 2)
                model.report (powerS, { Value::of (states[which]) }, 1, 1);
        }

        //------------------------------------------------------------------------------------------
        // One step of the input. Inside a held reply only steps that send nothing: the job holds
        // the request lock there.
        void step (bool held)
        {
            ++steps;
            const int op = in.byte() % 40;
            if (tracing)
                std::fprintf (stderr, "step %d%s\n", op, held ? " (held)" : "");

            switch (op)
            {
                case 0:  { const bool mute = (in.byte() & 1) != 0; chooseVolume (mute, userLevel (in.byte())); break; }
                case 1:  chooseMute ((in.byte() & 1) != 0); break;
                case 2:
                {
                    const int a = sleepValue (0, in.byte()), b = sleepValue (1, in.byte()), c = sleepValue (2, in.byte());
                    l.setIssSettings (a, b, c);
                    model.choose (sleepS, { Value::of (a), Value::of (b), Value::of (c), Value::of (0.0) }, 15);
                    break;
                }
                case 3:  { const int which = in.byte() % 3; chooseSleep (which, sleepValue (which, in.byte())); break; }
                case 4:
                {
                    const int bits = in.byte();
                    const juce::String colour = in.pick (colours);
                    const int intensity = in.byte() % 101, sleepIntensity = in.byte() % 101;
                    l.setLed ((bits & 1) != 0, (bits & 2) != 0, colour, intensity, sleepIntensity);
                    model.choose (ledS, { Value::of ((bits & 1) != 0 ? 1.0 : 0.0), Value::of ((bits & 2) != 0 ? 1.0 : 0.0),
                                          Value::of (colour), Value::of (intensity), Value::of (sleepIntensity) }, 31);
                    break;
                }
                case 5:  choosePower (in.pick (userPowerStates)); break;
                case 6:
                {
                    const juce::String mode = in.pick (inputModes);
                    const bool flag = (in.byte() & 1) != 0;
                    l.setInputs (mode, flag);
                    model.choose (inputsS, { Value::of (mode), Value::of (inputNames (mode, flag, flag).joinIntoString (",")) }, 3);
                    break;
                }
                case 7:
                {
                    const float ms = (float) in.byte() * 0.25f;
                    l.setDelay (ms);
                    model.choose (delayS, { Value::of ((double) (ms * 48.0f)) }, 1);
                    break;
                }
                case 8:
                {
                    const float value = (float) (in.byte() - 128) * 0.5f;
                    l.setSensitivity (value);
                    model.choose (sensitivityS, { Value::of ((double) value) }, 1);
                    break;
                }
                case 9:  chooseFilter(); break;
                case 10: recall (in.byte() % 6); break;
                case 11:
                {
                    const int z = in.byte() % 4;
                    if (! held)
                        l.setZone (z, "Zone " + juce::String (z));
                    break;
                }
                case 12:
                {
                    offeredVersion = in.pick (versions);
                    l.setAvailableUpdate (offeredVersion, (in.byte() & 1) != 0 ? bundle.getFullPathName() : juce::String(), {});
                    l.startFirmwareUpdate();
                    break;
                }
                case 13: changeDevice(); break;
                case 14:
                {
                    const int target = in.byte() % (2 * endpointCount);
                    auto& mode = modes[(size_t) (target / endpointCount)][(size_t) (target % endpointCount)];
                    mode.kind = (Kind) (in.byte() % (int) Kind::count);
                    mode.remaining = 1 + in.byte() % 4;
                    break;
                }
                case 15: event (in.byte() % 3); break;
                case 16: l.initialize (deviceIp); leaveOnline(); break; // a discovery answer
                case 17: l.setConnectionStatus (ConnectionStatus::offline); leaveOnline(); break;
                case 18: away = (in.byte() & 1) != 0; break;
                case 19:
                    if (! held)
                        holdSteps = 1 + in.byte() % maxHeldSteps;
                    break;
                case 20: registryTick(); break;
                case 21:
                {
                    // Every request of an endpoint answered this way until the input says otherwise.
                    const int target = in.byte() % (2 * endpointCount);
                    auto& mode = modes[(size_t) (target / endpointCount)][(size_t) (target % endpointCount)];
                    mode.kind = (Kind) (in.byte() % (int) Kind::count);
                    mode.remaining = mode.kind == Kind::ok ? 0 : -1;
                    if (tracing)
                        std::fprintf (stderr, "  every %s of endpoint %d answered as kind %d\n", target < endpointCount ? "GET" : "PUT",
                                      target % endpointCount, (int) mode.kind);
                    break;
                }
                case 22:
                {
                    // A zone's choice through the loudspeaker, for the zone the step names.
                    const int what = in.byte() % 3;
                    const auto zone = zoneNamed (in.byte());
                    const int value = in.byte();
                    if (what == 0)      chooseVolume ((value & 1) != 0, userLevel (in.byte()), zone);
                    else if (what == 1) chooseMute ((value & 1) != 0, zone);
                    else                recall (value % 6, zone);
                    break;
                }
                case 23: zoneRow (held); break;
                case 24: returnInAnotherZone(); break;
                case 25:
                {
                    // The device moves to another zone between two ticks of the registry's clock,
                    // and a read of a refresh or one asked for a waiting choice finds it.
                    device.zone = in.byte() % zoneCount;
                    const bool refresh = (in.byte() & 1) == 0;
                    if (held)
                        break;
                    if (refresh)
                        event (2);
                    else
                        registryTick();
                    tick();
                    break;
                }
                default:
                    if (! held)
                        tick();
                    break;
            }

            // A choice may ask for a read at once.
            if (op <= 10)
                newReadCount();

            observe();
            checkShown();
        }

        //------------------------------------------------------------------------------------------
        // The fake's answer to one request.
        Fake::Reply serve (const HttpClient::Request& request)
        {
            observe();
            if (tracing)
                std::fprintf (stderr, "%s %s %s\n", request.method.toRawUTF8(), request.url.toRawUTF8(), toText (l.getStatus().connectionStatus).toRawUTF8());

            const bool put = request.method == "PUT";
            auto path = juce::URL (request.url).getSubPath().trimCharactersAtStart ("/");
            const bool prefixed = path.startsWith (apiPrefix);
            if (prefixed)
                path = path.substring (apiPrefix.length());

            const Route* route = nullptr;
            for (auto& r : routes)
                if (auto* known = put ? r.put : r.get; known != nullptr && path == known)
                    route = &r;

            if (route == nullptr)
                return Fake::status (404);

            if (! put)
                countRead (route->endpoint);

            const bool atRoot = route->endpoint == info;
            if (put && prefixed == atRoot)
                fail ("a write went out before the device was identified: PUT " + request.url);
            if (! put && prefixed == atRoot)
                return Fake::status (404);

            if (away)
            {
                // The device is gone: its loudspeaker finds out within a few requests.
                ++readsAllowed;
                return Fake::failed (Failure::refused);
            }

            return put ? write (route->endpoint, request) : read (route->endpoint);
        }

        Mode takeMode (bool put, Endpoint e)
        {
            auto& mode = modes[put ? 1 : 0][(size_t) e];
            const auto taken = mode;
            if (mode.remaining > 0 && --mode.remaining == 0)
                mode.kind = Kind::ok;
            return taken.remaining != 0 ? taken : Mode {};
        }

        // A failure of the kind, or nothing when the kind answers 200 with a whole document.
        static std::optional<Fake::Reply> failureOf (Kind kind)
        {
            switch (kind)
            {
                case Kind::badRequest:   return Fake::status (400);
                case Kind::notFound:     return Fake::status (404);
                case Kind::serverError:  return Fake::status (500);
                case Kind::busy:         return Fake::status (503);
                case Kind::unauthorized: return Fake::status (401);
                case Kind::refused:      return Fake::failed (Failure::refused);
                case Kind::timeout:
                case Kind::timeoutTaken: return Fake::failed (Failure::timeout);
                case Kind::cut:          return Fake::Reply { 200, "{\"", Failure::truncated };
                case Kind::garbage:      return Fake::status (200, "{\"level\": ");
                default:                 return std::nullopt;
            }
        }

        // A 503 asks the device to become active: the loudspeaker chooses that itself.
        void noteBusy (Kind kind, Endpoint e)
        {
            if (kind == Kind::busy && e != upload)
                model.choose (powerS, { Value::of ("ACTIVE") }, 1);
        }

        //------------------------------------------------------------------------------------------
        Fake::Reply read (Endpoint e)
        {
            const auto mode = takeMode (false, e);
            noteBusy (mode.kind, e);

            // A refresh stopped by a request that got no answer goes again with the next job.
            if (mode.remaining > 0 && unanswered (mode.kind))
                readsAllowed += 2;

            if (mode.kind == Kind::notFound)
                notFound (e);

            if (auto failure = failureOf (mode.kind))
                return *failure;

            auto reply = Fake::json (document (e, mode.kind));
            if (tracing) std::fprintf (stderr, "  -> %s\n", reply.body.removeCharacters (" \r\n").substring (0, 200).toRawUTF8());
            return reply;
        }

        juce::var filterElement (int x, const FilterRecord& r)
        {
            return object ({ { "x", x }, { "type", r.type }, { "fc", r.fc }, { "g", r.g }, { "q", r.q }, { "owner", r.owner } });
        }

        // The device's document for a read, in the shape the kind picks, noted as the model's
        // report where the loudspeaker takes one from it.
        juce::var document (Endpoint e, Kind kind)
        {
            switch (e)
            {
                case info:
                    // A: without its firmware version.
                    return object ({ { "hwId", "hw" }, { "model", "fuzz" }, { "fwId", kind == Kind::variantA ? juce::String() : device.fwId },
                                     { "apiVer", "v1" }, { "category", "loudspeaker" }, { "baseId", "b" }, { "upgradeId", "u" } });
                case deviceId:  return object ({ { "mac", "fuzz-device" }, { "barcode", "0" } });
                case features:  return object ({ { "voviviv", false }, { "analog", true }, { "digital", true } });
                case network:   return object ({ { "mode", "dhcp" }, { "ip", deviceIp }, { "hostname", "fuzz" } });
                case events:    return object ({ { "psuAmp", 1.0 } });
                case trace:     return object ({});

                case zone:
                    model.zoneReported (device.zone);
                    return object ({ { "zone", device.zone }, { "name", "Zone " + juce::String (device.zone) } });

                case volume:
                {
                    // A: the level as text, B: no level, C: a level beyond a float, D: a whole
                    // number, E: one beyond 32 bits.
                    juce::var level = device.level;
                    if (kind == Kind::variantA)      level = juce::String (device.level);
                    else if (kind == Kind::variantB) level = juce::var();
                    else if (kind == Kind::variantC) level = 1e39;
                    else if (kind == Kind::variantD) level = (int) std::round (juce::jlimit (-1.0e9, 1.0e9, device.level));
                    else if (kind == Kind::variantE) level = (juce::int64) 3000000000LL;

                    const bool numeric = level.isDouble() || level.isInt() || level.isInt64();
                    const double wire = numeric ? (double) level : 0.0;
                    const float rounded = std::round (JsonUtil::toFloat (wire) * 10.0f) / 10.0f;
                    const bool read = numeric && std::isfinite (rounded);
                    if (read)
                        reportedLevels.push_back (rounded);

                    model.report (volumeS, { Value::of ((double) rounded), Value::of (device.mute ? 1.0 : 0.0) }, 3, read ? 3 : 2);

                    auto* o = new juce::DynamicObject();
                    if (! level.isVoid())
                        o->setProperty ("level", level);
                    o->setProperty ("mute", device.mute);
                    return juce::var (o);
                }

                case profiles:
                {
                    juce::Array<juce::var> list;
                    for (int id = 0; id < 8; ++id)
                        if ((device.storedProfiles & (1u << id)) != 0)
                            list.add (object ({ { "name", "P" + juce::String (id) }, { "id", id } }));
                    model.report (profileS, { Value::of (device.profile) }, 1, 1);
                    return object ({ { "list", list }, { "selected", device.profile } });
                }

                case inputs:
                {
                    // A: the inputs left out. Without a list the flags are not reported.
                    const bool listed = kind != Kind::variantA;
                    const unsigned fields = ! listed || device.inputList.isEmpty() ? 1u : 3u;
                    model.report (inputsS, { Value::of (device.inputMode), Value::of (device.inputList.joinIntoString (",")) },
                                  fields, fields);
                    auto main = object ({ { "mode", device.inputMode } });
                    if (listed)
                        main.getDynamicObject()->setProperty ("input", textArray (device.inputList));
                    return object ({ { "main", main }, { "lfe", object ({ { "mode", "ANALOG" }, { "input", textArray ({ "LFE" }) } }) } });
                }

                case power:
                    // A: on a supply too weak for full power.
                    model.report (powerS, { Value::of (device.power) }, 1, 1);
                    return object ({ { "state", device.power }, { "poeAllocatedPwr", 25.0 }, { "poePd15W", kind == Kind::variantA } });

                case led:
                    model.report (ledS, { Value::of (device.ledTake ? 1.0 : 0.0), Value::of (device.ledFlash ? 1.0 : 0.0),
                                          Value::of (device.ledColour), Value::of (device.ledIntensity),
                                          Value::of (device.ledSleepIntensity) }, 31, 31);
                    return object ({ { "takeControl", device.ledTake }, { "flashing", device.ledFlash }, { "color", device.ledColour },
                                     { "intensity", device.ledIntensity }, { "ledIntensity", device.ledSleepIntensity } });

                case iss:
                    model.report (sleepS, { Value::of (device.sleepDelay), Value::of (device.threshold), Value::of (device.sleepLed),
                                            Value::of (device.ledDisable ? 1.0 : 0.0) }, 15, 15);
                    return object ({ { "sleepDelay", device.sleepDelay }, { "threshold", device.threshold },
                                     { "ledIntensity", device.sleepLed }, { "ledDisable", device.ledDisable },
                                     { "meas", -70.5 }, { "supported", true } });

                case sensitivity:
                    model.report (sensitivityS, { Value::of ((double) JsonUtil::toFloat (device.sensitivity)) }, 1, 1);
                    return object ({ { "node", device.sensitivity } });

                case delay:
                    model.report (delayS, { Value::of (device.delayNode) }, 1, 1);
                    return object ({ { "node", device.delayNode } });

                case filters:
                    return filterDocument (kind);

                case eventsSetup:
                case upload:
                case endpointCount:
                    break;
            }

            return object ({});
        }

        // The device's filters in slot order (A: reversed; B: after records that lose to them, at
        // no slot's own position; C: followed by records that lose to those at their own position,
        // and by records of no slot; D: no list, which reports nothing; E: an empty list, which
        // reports every slot empty).
        juce::var filterDocument (Kind kind)
        {
            if (kind == Kind::variantD)
                return object ({ { "sr", 96000 }, { "name", "roomUser" } });
            if (kind == Kind::variantE)
            {
                // An empty list is the device saying it holds none: every slot takes a new record.
                for (int slot = 0; slot < filterSlots; ++slot)
                {
                    Filter none;
                    model.report (filterS + slot, filterValues (none.type, none.fc, none.g, none.q, none.owner, wireCoefficients (none)), 63, 63);
                }

                return object ({ { "sr", 96000 }, { "name", "roomUser" }, { "sos", juce::Array<juce::var>() } });
            }

            std::vector<int> held;
            for (int slot = 0; slot < filterSlots; ++slot)
                if (device.filters[(size_t) slot].has_value())
                    held.push_back (slot);

            FilterRecord decoy;
            decoy.type = "LP";
            decoy.fc = 1900.0;
            decoy.q = 0.5;

            juce::Array<juce::var> sos;

            if (kind == Kind::variantB)
            {
                const int decoys = 3;
                for (int slot : held)
                    if (slot >= decoys && sos.size() < decoys)
                        sos.add (filterElement (slot, decoy));
                while (sos.size() < decoys)
                    sos.add (filterElement (filterSlots + sos.size(), decoy));
            }

            if (kind == Kind::variantA)
                std::reverse (held.begin(), held.end());

            for (int slot : held)
                sos.add (filterElement (slot, *device.filters[(size_t) slot]));

            if (kind == Kind::variantC)
            {
                for (int i = 0; i < (int) held.size(); ++i)
                    if (held[(size_t) i] == i)
                        sos.add (filterElement (i, decoy));
                sos.add (filterElement (-1, decoy));
                sos.add (filterElement (filterSlots, decoy));
                sos.add (filterElement (99999, decoy));
            }

            // What the loudspeaker takes from it: every slot the device holds, the others none.
            for (int slot = 0; slot < filterSlots; ++slot)
            {
                Filter none;
                auto r = device.filters[(size_t) slot].value_or (FilterRecord { none.type, none.owner, none.fc, none.g, none.q });
                model.report (filterS + slot, filterValues (r.type, r.fc, r.g, r.q, r.owner, wireCoefficients (none)), 63, 63);
            }

            return object ({ { "sr", 96000 }, { "name", "roomUser" }, { "sos", sos } });
        }

        // The device does not have what the read asks for: the changes waiting for it are dropped,
        // each named in the events.
        void notFound (Endpoint e)
        {
            for (int id = 0; id < settingCount; ++id)
            {
                const auto wait = model.awaitOf (id);
                const bool awaited = (wait == Await::zone && e == zone) || (wait == Await::ownRead && e == ownRead (id));
                if (! awaited)
                    continue;

                expectedEvents.add (nameOf (id) + " not supported by the device: not sent");
                if (tracing)
                    std::fprintf (stderr, "  dropped: %s\n", nameOf (id).toRawUTF8());
                model.drop (id);
            }
        }

        // A setting as the device's events name it.
        juce::String nameOf (int id) const
        {
            const auto& f = model.settings[(size_t) id].fields[0];
            const auto& shown = f.chosen ? f.user : f.device;
            switch (id)
            {
                case volumeS:      return "Volume";
                case powerS:       return "Power state " + shown.text;
                case inputsS:      return "Inputs";
                case delayS:       return "Delay";
                case sensitivityS: return "Sensitivity";
                case ledS:         return "LED settings";
                case sleepS:       return "Sleep settings";
                case profileS:     return "Profile " + juce::String ((int) shown.numbers[0]);
                default:           return "Room filter " + juce::String (id - filterS);
            }
        }

        //------------------------------------------------------------------------------------------
        // A write: checked as copied, held if the input asks, then answered.
        Fake::Reply write (Endpoint e, const HttpClient::Request& request)
        {
            juce::var body;
            const bool bytes = e == upload;
            if (! bytes && JsonUtil::parse (request.body.toString(), body).failed())
                fail ("a write whose body is not JSON: " + request.body.toString());

            std::optional<int> setting;
            Values sent;

            if (! bytes)
                std::tie (setting, sent) = checkWrite (e, body);

            if (setting.has_value())
            {
                ++settingWrites;
                model.copied (*setting);
            }

            // Only a write of the job is held: the zone's is the input's own request (a zone row
            // makes it holding the row's lock).
            if (holdSteps > 0 && ! holding && e != eventsSetup && e != zone)
            {
                holding = true;
                const int count = std::exchange (holdSteps, 0);
                for (int i = 0; i < count && in.more() && steps < maxSteps; ++i)
                    step (true);
                holding = false;
                observe();
            }

            auto mode = takeMode (true, e);
            noteBusy (mode.kind, e);

            // The device's own refusal: a profile it does not hold.
            if (e == profiles && mode.kind <= Kind::variantE)
            {
                const int id = JsonUtil::toInt (body["id"]);
                if (id < 0 || id >= 32 || (device.storedProfiles & (1u << id)) == 0)
                    mode.kind = Kind::badRequest;
            }

            if (tracing)
                std::fprintf (stderr, "  %s answered as kind %d\n", request.body.toString().removeCharacters (" \r\n").substring (0, 120).toRawUTF8(), (int) mode.kind);

            // A 200 is a 200 whatever its body; a write that timed out may have been taken.
            const bool acceptedAs200 = mode.kind <= Kind::variantE || mode.kind == Kind::cut || mode.kind == Kind::garbage;
            const bool taken = acceptedAs200 || mode.kind == Kind::timeoutTaken;

            if (taken)
                apply (e, body);

            if (setting.has_value())
            {
                if (acceptedAs200)
                    model.accepted (*setting, sent);
                else if (mode.kind == Kind::badRequest)
                    model.refused (*setting);
            }

            if (e == profiles && acceptedAs200)
                model.restored();

            if (e == upload && acceptedAs200)
                model.choose (powerS, { Value::of ("BOOT") }, 1); // the device restarts into it

            if (e == zone && acceptedAs200)
                model.zoneReported (JsonUtil::toInt (body["zone"]));

            if (mode.kind == Kind::cut)
                return Fake::Reply { 200, "{", Failure::truncated };

            if (auto failure = failureOf (mode.kind))
                return *failure;

            return Fake::status (200, "{}");
        }

        void apply (Endpoint e, const juce::var& body)
        {
            switch (e)
            {
                case volume:      device.level = (double) body["level"]; device.mute = (bool) body["mute"]; break;
                case profiles:
                    device.profile = JsonUtil::toInt (body["id"]);
                    if (tracing && device.restoreReplacesAudio)
                        std::fprintf (stderr, "  the device's audio settings are profile %d's\n", device.profile);
                    device.restore (device.profile);
                    break;
                case zone:        device.zone = JsonUtil::toInt (body["zone"]); break;
                case delay:       device.delayNode = (double) body["node"]; break;
                case sensitivity: device.sensitivity = (double) body["node"]; break;
                case upload:      device.installedOnBoot = offeredVersion; break;
                case inputs:
                {
                    device.inputMode = body["main"]["mode"].toString();
                    device.inputList.clear();
                    if (auto* list = body["main"]["input"].getArray())
                        for (auto& name : *list)
                            device.inputList.add (name.toString());
                    break;
                }
                case power:
                {
                    device.power = body["state"].toString();
                    if (device.power == "BOOT")
                    {
                        device.power = "ACTIVE";
                        if (device.installedOnBoot.isNotEmpty())
                            device.fwId = std::exchange (device.installedOnBoot, {});
                    }
                    break;
                }
                case led:
                    device.ledTake = (bool) body["take"];
                    device.ledFlash = (bool) body["flash"];
                    device.ledColour = body["color"].toString();
                    device.ledIntensity = JsonUtil::toInt (body["intensity"]);
                    device.ledSleepIntensity = JsonUtil::toInt (body["ledIntensity"]);
                    break;
                case iss:
                    device.sleepDelay = JsonUtil::toInt (body["sleepDelay"]);
                    device.threshold = JsonUtil::toInt (body["threshold"]);
                    device.sleepLed = JsonUtil::toInt (body["ledIntensity"]);
                    device.ledDisable = (bool) body["ledDisable"];
                    break;
                case filters:
                {
                    const auto element = body["sos"][0];
                    FilterRecord r;
                    r.type = element["type"].toString();
                    r.owner = element["owner"].toString();
                    r.fc = (double) element["fc"];
                    r.g = (double) element["g"];
                    r.q = (double) element["q"];
                    device.filters[(size_t) JsonUtil::toInt (element["x"])] = r;
                    break;
                }
                default: break;
            }
        }

        static bool number (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); }

        // The setting a write sends and its fields as the wire carries them, each checked against
        // what the application may know.
        std::pair<std::optional<int>, Values> checkWrite (Endpoint e, const juce::var& body)
        {
            int id = -1;
            Values sent;

            switch (e)
            {
                case volume:
                {
                    const auto level = body["level"];
                    if (! number (level) || ! std::isfinite ((double) level))
                        fail ("a volume write without a finite level: " + juce::JSON::toString (body, true));

                    const double dB = level;
                    if (dB < -130.0 || dB > 0.0)
                    {
                        bool reported = false;
                        for (auto r : reportedLevels)
                            reported = reported || nearlyEqual (r, dB);
                        if (! reported)
                            fail ("a level outside -130 to 0 dB that the device never reported: " + juce::String (dB));
                    }

                    // At the bottom of the range only a level someone gave: a zone's placeholder is none.
                    if (dB <= -130.0)
                    {
                        bool given = false;
                        for (auto r : reportedLevels)
                            given = given || nearlyEqual (r, dB);
                        for (auto u : userLevels)
                            given = given || nearlyEqual (u, dB);
                        if (! given)
                            fail ("a level of " + juce::String (dB) + " dB that neither the device reported nor a user chose");
                    }

                    id = volumeS;
                    sent = { Value::of (dB), Value::of ((bool) body["mute"] ? 1.0 : 0.0) };
                    break;
                }
                case power:       id = powerS; sent = { Value::of (body["state"].toString()) }; break;
                case delay:       id = delayS; sent = { Value::of ((double) body["node"]) }; break;
                case sensitivity: id = sensitivityS; sent = { Value::of ((double) body["node"]) }; break;
                case profiles:    id = profileS; sent = { Value::of (JsonUtil::toInt (body["id"])) }; break;
                case inputs:
                {
                    juce::StringArray names;
                    if (auto* list = body["main"]["input"].getArray())
                        for (auto& name : *list)
                            names.add (name.toString());
                    id = inputsS;
                    sent = { Value::of (body["main"]["mode"].toString()), Value::of (names.joinIntoString (",")) };
                    break;
                }
                case led:
                    id = ledS;
                    sent = { Value::of ((bool) body["take"] ? 1.0 : 0.0), Value::of ((bool) body["flash"] ? 1.0 : 0.0),
                             Value::of (body["color"].toString()), Value::of (JsonUtil::toInt (body["intensity"])),
                             Value::of (JsonUtil::toInt (body["ledIntensity"])) };
                    break;
                case iss:
                    id = sleepS;
                    sent = { Value::of (JsonUtil::toInt (body["sleepDelay"])), Value::of (JsonUtil::toInt (body["threshold"])),
                             Value::of (JsonUtil::toInt (body["ledIntensity"])), Value::of ((bool) body["ledDisable"] ? 1.0 : 0.0) };
                    break;
                case filters:
                {
                    const auto element = body["sos"][0];
                    const auto x = element["x"];
                    if (! x.isInt() || (int) x < 0 || (int) x >= filterSlots)
                        fail ("a filter write for no slot: " + juce::JSON::toString (body, true));

                    std::array<double, 5> c {};
                    auto* list = element["c"].getArray();
                    if (list == nullptr || list->size() != 5)
                        fail ("a filter write without its five coefficients");
                    for (int i = 0; i < 5; ++i)
                    {
                        if (! number ((*list)[i]) || ! std::isfinite ((double) (*list)[i]))
                            fail ("a filter write with a coefficient that is not finite: " + juce::JSON::toString (body, true));
                        c[(size_t) i] = (*list)[i];
                    }

                    id = filterS + (int) x;
                    sent = filterValues (element["type"].toString(), element["fc"], element["g"], element["q"],
                                         element["owner"].toString(), c);
                    break;
                }
                default:
                    return { std::nullopt, {} };
            }

            auto& setting = model.settings[(size_t) id];

            // What a recalled profile sets goes after its restore, which would undo it.
            if (Model::setByProfile (id) && model.settings[profileS].pending)
                fail ("setting " + juce::String (id) + " sent before the restore of profile "
                      + model.settings[profileS].fields[0].user.describe() + " recalled before it");

            for (size_t i = 0; i < setting.fields.size(); ++i)
            {
                const auto& f = setting.fields[i];
                const bool user = f.chosen && f.user.matches (sent[i]);
                const bool newest = model.fresh (f) && f.device.matches (sent[i]);

                // A zone's choice goes only to a device that reports that zone, read since it came back.
                if (user && ! newest && f.zone.has_value())
                {
                    if (model.appZone != f.zone)
                        fail ("setting " + juce::String (id) + " field " + juce::String ((int) i) + ": the choice of zone "
                              + juce::String (*f.zone) + " sent to a device whose latest report is zone " + describeZone (model.appZone));
                    if (! model.zoneFresh())
                        fail ("setting " + juce::String (id) + " field " + juce::String ((int) i) + ": the choice of zone "
                              + juce::String (*f.zone) + " sent before the device's zone was read since it came back");
                }

                if (user || newest)
                    continue;

                if (f.droppedFor.has_value() && f.user.matches (sent[i]))
                    fail ("setting " + juce::String (id) + " field " + juce::String ((int) i) + ": the choice of zone "
                          + juce::String (*f.droppedFor) + " sent after the device reported zone " + describeZone (model.appZone));

                // Coefficients no one gave follow from the fields sent (a type no control sets keeps
                // the ones it had).
                if (id >= filterS && i == 5)
                {
                    Filter f2;
                    f2.type = sent[0].text;
                    f2.fc = sent[1].numbers[0];
                    f2.g = sent[2].numbers[0];
                    f2.q = sent[3].numbers[0];
                    f2.calculateCoefficients();

                    Value computed;
                    computed.numbers = wireCoefficients (f2);
                    if (computed.matches (sent[i]) || ! juce::StringArray (filterTypes, (int) userFilterTypes).contains (f2.type))
                        continue;
                }

                fail ("setting " + juce::String (id) + " field " + juce::String ((int) i) + " sent as " + sent[i].describe()
                      + (f.chosen ? ", the user's being " + f.user.describe() : juce::String (", not the user's"))
                      + (f.known ? ", the device's " + f.device.describe() + (model.fresh (f) ? "" : " (read before it came back)")
                                 : juce::String (", the device's never read")));
            }

            return { id, sent };
        }

        //------------------------------------------------------------------------------------------
        // The end, first without discovery: every endpoint answers again, the registry's clock and
        // the write-back timer run, and the device is initialised only when it is offline. Whatever
        // waited for a read has gone within the registry's longest back-off.
        void calm()
        {
            away = false;
            holdSteps = 0;
            modes = {};

            auto round = [this]
            {
                foundAgainIfGone();
                registryTick();
                tick();
                tick();
            };

            for (int i = 0; i < calmRounds; ++i)
                round();

            // A firmware restart in the last rounds: found again.
            for (int i = 0; i < 3 && l.getStatus().connectionStatus != ConnectionStatus::online; ++i)
                round();

            if (l.getStatus().connectionStatus != ConnectionStatus::online)
                fail ("the device is not online once every read answers");

            compareChoices ("every read answered for " + juce::String (calmRounds) + " ticks of the registry's clock");

            const int before = settingWrites;
            round();
            if (settingWrites != before)
                fail ("writes still go out once every read answered");
        }

        // A device that went offline (or unauthorised) is found again by discovery.
        void foundAgainIfGone()
        {
            const auto status = l.getStatus().connectionStatus;
            if (status == ConnectionStatus::offline || status == ConnectionStatus::unauthorized)
            {
                l.initialize (deviceIp);
                leaveOnline();
            }
        }

        // Then the user wakes the device and discovery finds it; the job runs until it has
        // nothing left to send.
        void settle()
        {
            choosePower (PowerState::active);
            l.initialize (deviceIp);
            leaveOnline();

            for (int i = 0; i < maxSettleTicks; ++i)
            {
                foundAgainIfGone();
                registryTick();
                tick();
            }

            if (l.getStatus().connectionStatus != ConnectionStatus::online)
                fail ("the device is not online after settling");

            const int before = settingWrites;
            tick();
            if (settingWrites != before)
                fail ("writes still go out after settling");
        }

        bool levelReadable() const
        {
            return std::isfinite (std::round (JsonUtil::toFloat (device.level) * 10.0f) / 10.0f);
        }

        // Whenever a step ends, the window shows every choice that stands, and a level it calls
        // the device's is a number.
        void checkShown()
        {
            const auto a = l.getAcousticSettings();
            if (a.levelKnown && ! std::isfinite (a.level))
                fail ("the window shows a level that is not a number as known");

            auto check = [this] (int id, size_t field, const Value& shown)
            {
                const auto& f = model.settings[(size_t) id].fields[field];
                if (f.chosen && ! f.user.matches (shown))
                    fail ("setting " + juce::String (id) + " field " + juce::String ((int) field) + " shows " + shown.describe()
                          + ", the user chose " + f.user.describe());
            };

            check (volumeS, 0, Value::of ((double) a.level));
            check (volumeS, 1, Value::of (a.mute ? 1.0 : 0.0));
            const auto status = l.getStatus();
            check (powerS, 0, Value::of (toText (status.powerState, status.otherPowerState)));
            check (inputsS, 0, Value::of (a.inputMode));
            check (delayS, 0, Value::of ((double) (a.delay * 48.0f)));
            check (sensitivityS, 0, Value::of ((double) a.sensitivity));

            const auto ledShown = l.getLed();
            const Value ledValues[] = { Value::of (ledShown.takeControl ? 1.0 : 0.0), Value::of (ledShown.flashing ? 1.0 : 0.0),
                                        Value::of (ledShown.colour), Value::of (ledShown.intensity), Value::of (ledShown.ledIntensity) };
            for (size_t i = 0; i < 5; ++i)
                check (ledS, i, ledValues[i]);

            const auto sleep = l.getIssSettings();
            const Value sleepValues[] = { Value::of (sleep.sleepDelay), Value::of (sleep.threshold), Value::of (sleep.ledIntensity),
                                          Value::of (sleep.ledDisable ? 1.0 : 0.0) };
            for (size_t i = 0; i < 4; ++i)
                check (sleepS, i, sleepValues[i]);

            check (profileS, 0, Value::of (l.getSettings().profileIndex));

            for (int slot = 0; slot < filterSlots; ++slot)
            {
                const auto& setting = model.settings[(size_t) (filterS + slot)];
                const auto f = l.getFilter (slot);
                const auto values = filterValues (f.type, f.fc, f.g, f.q, f.owner, wireCoefficients (f));

                for (size_t i = 0; i < values.size(); ++i)
                    check (filterS + slot, i, values[i]);

                if (setting.anyChosen() && ! l.getSlotFilter (slot).has_value())
                    fail ("filter slot " + juce::String (slot) + " shows none while edited");
            }

            if (l.getSlotFilter (-1).has_value() || l.getSlotFilter (filterSlots).has_value() || l.getFilter (-1).x != Filter().x)
                fail ("a filter shown for no slot");
        }

        // The window shows what the device holds.
        void compareWindow (const char* when)
        {
            auto mismatch = [when] (const juce::String& what) { fail (juce::String ("after ") + when + ": " + what); };

            const auto a = l.getAcousticSettings();

            if (levelReadable() && (std::abs (a.level - device.level) > 0.06 || a.mute != device.mute))
                mismatch ("volume shows " + juce::String (a.level) + (a.mute ? " muted" : "") + ", the device holds "
                          + juce::String (device.level) + (device.mute ? " muted" : ""));

            if (a.inputMode != device.inputMode)
                mismatch ("input mode shows " + a.inputMode + ", the device holds " + device.inputMode);

            if (Loudspeaker::usesDigitalInputs (device.inputMode) && ! device.inputList.isEmpty()
                && (a.inputFlags[0] != device.inputList.contains ("D1A") || a.inputFlags[1] != device.inputList.contains ("D1B")))
                mismatch ("input flags differ from " + device.inputList.joinIntoString (","));

            if (! nearlyEqual (a.delay * 48.0f, device.delayNode))
                mismatch ("delay shows " + juce::String (a.delay) + " ms, the device holds " + juce::String (device.delayNode) + " samples");

            if (! nearlyEqual (a.sensitivity, JsonUtil::toFloat (device.sensitivity)))
                mismatch ("sensitivity shows " + juce::String (a.sensitivity) + ", the device holds " + juce::String (device.sensitivity));

            const auto status = l.getStatus();
            const auto shownPower = toText (status.powerState, status.otherPowerState);
            if (shownPower != device.power)
                mismatch ("power shows " + shownPower + ", the device holds " + device.power);

            const auto ledShown = l.getLed();
            if (ledShown.takeControl != device.ledTake || ledShown.flashing != device.ledFlash || ledShown.colour != device.ledColour
                || ledShown.intensity != device.ledIntensity || ledShown.ledIntensity != device.ledSleepIntensity)
                mismatch ("LED settings differ");

            const auto sleep = l.getIssSettings();
            if (sleep.sleepDelay != device.sleepDelay || sleep.threshold != device.threshold
                || sleep.ledIntensity != device.sleepLed || sleep.ledDisable != device.ledDisable)
                mismatch ("sleep settings show " + juce::String (sleep.sleepDelay) + " " + juce::String (sleep.threshold) + " "
                          + juce::String (sleep.ledIntensity) + ", the device holds " + juce::String (device.sleepDelay) + " "
                          + juce::String (device.threshold) + " " + juce::String (device.sleepLed));

            const auto settings = l.getSettings();
            if (settings.profileIndex != device.profile)
                mismatch ("profile shows " + juce::String (settings.profileIndex) + ", the device holds " + juce::String (device.profile));
            if (settings.zoneId != device.zone)
                mismatch ("zone shows " + juce::String (settings.zoneId) + ", the device holds " + juce::String (device.zone));

            for (int slot = 0; slot < filterSlots; ++slot)
            {
                const auto shown = l.getSlotFilter (slot);
                const auto& held = device.filters[(size_t) slot];

                if (shown.has_value() != held.has_value())
                    mismatch ("filter slot " + juce::String (slot) + (held.has_value() ? " shows none" : " shows a record the device does not hold"));

                if (held.has_value() && (shown->type != held->type || shown->owner != held->owner || ! nearlyEqual (shown->fc, held->fc)
                                         || ! nearlyEqual (shown->g, held->g) || ! nearlyEqual (shown->q, held->q) || shown->changed))
                    mismatch ("filter slot " + juce::String (slot) + " shows " + shown->type + " " + juce::String (shown->fc)
                              + " Hz, the device holds " + held->type + " " + juce::String (held->fc) + " Hz");
            }
        }

        // Every choice that still stands is what the device holds.
        void compareChoices (const juce::String& when)
        {
            auto holds = [this] (int id, size_t field, const Value& v) -> bool
            {
                switch (id)
                {
                    case volumeS:      return ! levelReadable() || (field == 0 ? nearlyEqual (v.numbers[0], device.level)
                                                                               : (v.numbers[0] != 0) == device.mute);
                    case powerS:       return v.text == device.power || (v.text == "BOOT" && device.power == "ACTIVE");
                    case inputsS:      return field == 0 ? v.text == device.inputMode : v.text == device.inputList.joinIntoString (",");
                    case delayS:       return nearlyEqual (v.numbers[0], device.delayNode);
                    case sensitivityS: return nearlyEqual (v.numbers[0], device.sensitivity);
                    case profileS:     return (int) v.numbers[0] == device.profile;
                    case ledS:
                    {
                        const Value held[] = { Value::of (device.ledTake ? 1.0 : 0.0), Value::of (device.ledFlash ? 1.0 : 0.0),
                                               Value::of (device.ledColour), Value::of (device.ledIntensity),
                                               Value::of (device.ledSleepIntensity) };
                        return held[field].matches (v);
                    }
                    case sleepS:
                    {
                        const Value held[] = { Value::of (device.sleepDelay), Value::of (device.threshold), Value::of (device.sleepLed),
                                               Value::of (device.ledDisable ? 1.0 : 0.0) };
                        return held[field].matches (v);
                    }
                    default:
                    {
                        const auto& r = device.filters[(size_t) (id - filterS)];
                        if (! r.has_value())
                            return false;
                        const Value held[] = { Value::of (r->type), Value::of (r->fc), Value::of (r->g), Value::of (r->q),
                                               Value::of (r->owner), v };
                        return held[field].matches (v);
                    }
                }
            };

            for (int id = 0; id < settingCount; ++id)
            {
                const auto& s = model.settings[(size_t) id];
                for (size_t i = 0; i < s.fields.size(); ++i)
                    if (s.fields[i].chosen && ! holds (id, i, s.fields[i].user))
                        fail ("the user's " + s.fields[i].user.describe() + " for setting " + juce::String (id) + " field "
                              + juce::String ((int) i) + " never reached the device (" + when + ")");
            }
        }

        void run()
        {
            observe();

            while (in.more() && steps < maxSteps)
                step (false);

            calm();
            settle();
            compareWindow ("settling");
            compareChoices ("settling");
        }
    };

    //==============================================================================================
    struct Target
    {
        std::shared_ptr<Fake> client = std::make_shared<Fake>();
        juce::TemporaryFile bundle;

        Target()
        {
            fuzzsupport::silenceLog();
            fuzzsupport::makeSharedObjects();
            bundle.getFile().replaceWithText ("firmware bundle");

            // Every path the loudspeaker may ask for, with and without the API path: the input's
            // harness answers.
            for (auto& r : routes)
                for (auto* method : { "GET", "PUT" })
                    if (auto* path = juce::String (method) == "GET" ? r.get : r.put)
                        for (auto& prefix : { juce::String(), apiPrefix })
                            client->answer (method, prefix + path, [] (const HttpClient::Request& request)
                            {
                                return current->serve (request);
                            });

            HttpClient::install (client);
        }
    };

    Target& target()
    {
        static Target t;
        return t;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& t = target();

    {
        Harness harness (data, size, t.bundle.getFile());
        current = &harness;
        harness.run();
        current = nullptr;
    }

    t.client->forgetRequests();
    return 0;
}
