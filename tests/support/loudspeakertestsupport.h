#pragma once

// Helpers of the tests that drive loudspeakers and services: a JSON object literal (with
// support/jsonobject.h) and the device's room-filter documents, an application-log capture,
// loudspeakers without their timers, readers of the simulated device's request log, and a
// fixture with one online loudspeaker against its own device.

#include "core/loudspeaker.h"
#include "support/devicestatesprint.h"
#include "support/jsonobject.h"
#include "support/simulator.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace testsupport
{
    // One element of a room-filter list as the device sends it: the slot it names (x), who set
    // it, its type, frequency, gain and Q, and its coefficients (c) unless they are void.
    juce::var filterElement (const juce::var& x, const juce::String& owner, const juce::String& type,
                             double fc, double g, double q, const juce::var& coefficients = {});

    // The device's room-filter document listing these elements.
    juce::var roomFilterDocument (const juce::Array<juce::var>& sos);

    // Keeps every line written to the application log while it is installed (pool and service
    // threads write too).
    class CapturingLogger : public juce::Logger
    {
    public:
        CapturingLogger()  { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override;

        juce::StringArray get() const;
        void clear();
        // All lines, one per line.
        juce::String text() const;
        // Lines equal to the given one.
        int count (const juce::String& line) const;
        // Lines that contain the given text.
        int countContaining (const juce::String& text) const;

    private:
        mutable std::mutex mutex;
        juce::StringArray lines;
    };

    // A loudspeaker without its timers: the test makes the calls the timers would.
    std::unique_ptr<Loudspeaker> quietLoudspeaker (const juce::String& ip, const juce::String& mac);
    // The same, started and online: the test makes the calls the write-back job would.
    std::unique_ptr<Loudspeaker> quietOnlineLoudspeaker (const juce::String& ip, const juce::String& mac);

    // Done with its first refresh, or given up on the device: its status decided and the
    // shared pool without a job (of any loudspeaker).
    bool settled (const Loudspeaker& d);

    // A loudspeaker talking to its simulated device (with its timers, outside any registry),
    // settled after its first refresh: online unless the device failed it.
    std::shared_ptr<Loudspeaker> onlineDevice (const juce::String& ip, const juce::String& mac);

    // An event-log entry without its "<day> <month> <year> <time> " stamp.
    juce::String eventText (const juce::String& entry);

    // Until the shared pool holds no job. The message loop does not run meanwhile, so no timer
    // posts another. False when a job did not end in time.
    bool drainPool (int timeoutMilliseconds = 20000);

    // Whatever the loudspeakers had marked, sent: the pool drained, one write-back tick each,
    // and the pool drained again. Deliver the messages that could mark something first
    // (flushMessages); after this, a request the device did not receive is one nothing asked
    // for. Use it, rather than a fixed wait, to show that nothing was sent.
    bool sendWhatIsMarked (std::initializer_list<Loudspeaker*> loudspeakers, int timeoutMilliseconds = 20000);
    bool sendWhatIsMarked (const std::vector<std::shared_ptr<Loudspeaker>>& loudspeakers, int timeoutMilliseconds = 20000);

    // The device's request-log entries of one endpoint and method: the newest, the oldest
    // (void when there is none), and how many there are.
    juce::var lastRequest (const Simulator& sim, const juce::String& ip, const juce::String& endpoint, const juce::String& method);
    juce::var firstRequest (const Simulator& sim, const juce::String& ip, const juce::String& endpoint, const juce::String& method);
    int requestCount (const Simulator& sim, const juce::String& ip, const juce::String& endpoint, const juce::String& method);
    // The parsed bodies of the PUT requests of one endpoint, oldest first.
    juce::Array<juce::var> putBodies (const Simulator& sim, const juce::String& ip, const juce::String& endpoint);

    // An LED record as text, its members sorted by name, so that a device/led write's body and
    // the device's state (which names take and flash "takeControl" and "flashing") compare as
    // one. A member "_time" (an arrival time a test added) is left out.
    juce::String ledText (const juce::var& record);
    juce::String ledText (bool take, bool flash, const juce::String& colour, int intensity, int ledIntensity);

    // One online loudspeaker, without its timers, talking to a simulated device of its own.
    struct LoudspeakerFixture
    {
        // Each test has an address of its own: ctest may run them side by side.
        const juce::String ip;
        const juce::String mac;
        Simulator sim;
        std::unique_ptr<Loudspeaker> ls;

        // device: the simulator's entry for the device (a bare address or its field list).
        LoudspeakerFixture (const juce::String& address, const juce::String& macAddress, const juce::String& device);

        // A fresh loudspeaker, and the device without faults or logged requests.
        void reset();

        // The device's reply for one endpoint: a document (replacing the held one) or a fault.
        struct Reply
        {
            juce::var document;            // replaces the endpoint's document when not void
            juce::String fault;            // "status" or "garbage" when not empty
            int status = 0;
            juce::String body;             // garbage text (empty text: an empty 200 reply)
        };

        static Reply doc (juce::var d)                { return { d, {}, 0, {} }; }
        static Reply status (int s)                   { return { {}, "status", s, {} }; }
        static Reply garbage (const juce::String& b)  { return { {}, "garbage", 0, b }; }

        void arrange (const juce::String& path, const Reply& reply);

        // The newest event-log entry without its stamp.
        juce::String newestEvent() const;
        // The same when the log has grown past this many entries, else empty.
        juce::String eventSince (int entriesBefore) const;

        juce::var lastPut (const juce::String& endpoint) const { return lastRequest (sim, ip, endpoint, "PUT"); }
        int putCount (const juce::String& endpoint) const      { return requestCount (sim, ip, endpoint, "PUT"); }

        // Waits until the device has received this many PUTs of the endpoint. The device logs a
        // request as it arrives, before a delay fault holds the answer back: once this returns
        // true, the request is under way.
        bool waitForPuts (const juce::String& endpoint, int count, int timeoutMilliseconds = 20000) const;
    };

    // Whether an event-log entry is this text behind its stamp ("8 Feb 2021 9:05:03 <text>").
    bool isEntry (const juce::String& entry, const juce::String& text);
}
