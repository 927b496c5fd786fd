/*
 * Helpers for loudspeaker tests. They build JSON documents, capture log lines, and make
 * loudspeakers whose timers are stopped so that only the test drives them. Others wait for the
 * shared threadPool to empty and read the simulator's request log. Sending marked work means
 * draining the pool, ticking the write-back timer and draining again, in that order.
 * LoudspeakerFixture ties one simulated device to a quiet, online loudspeaker.
 */
#include "support/loudspeakertestsupport.h"

#include "core/globals.h"
#include "support/loudspeakertestaccess.h"
#include "support/testsupport.h"

#include <algorithm>
#include <regex>

namespace testsupport
{
    juce::var filterElement (const juce::var& x, const juce::String& owner, const juce::String& type,
                             double fc, double g, double q, const juce::var& coefficients)
    {
        auto element = object ({ { "x", x }, { "owner", owner }, { "type", type }, { "fc", fc }, { "g", g }, { "q", q } });
        // "c" is added only when coefficients are given, so elements without coefficients carry no
        // "c" member at all.
        if (! coefficients.isVoid())
            element.getDynamicObject()->setProperty ("c", coefficients);
        return element;
    }

    juce::var roomFilterDocument (const juce::Array<juce::var>& sos)
    {
        return object ({ { "sr", 96000 }, { "name", "roomUser" }, { "sos", sos } });
    }

    void CapturingLogger::logMessage (const juce::String& message)
    {
        // The lock lets log calls on any thread interleave with the test's reads and clears.
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (message);
    }

    juce::StringArray CapturingLogger::get() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lines;
    }

    void CapturingLogger::clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.clear();
    }

    juce::String CapturingLogger::text() const
    {
        return get().joinIntoString ("\n");
    }

    int CapturingLogger::count (const juce::String& line) const
    {
        const auto all = get();
        // Counts only exact matches; countContaining below counts lines that merely include the
        // text.
        return (int) std::count (all.begin(), all.end(), line);
    }

    int CapturingLogger::countContaining (const juce::String& text) const
    {
        int n = 0;
        for (auto& line : get())
            n += line.contains (text) ? 1 : 0;
        return n;
    }

    std::unique_ptr<Loudspeaker> quietLoudspeaker (const juce::String& ip, const juce::String& mac)
    {
        auto ls = std::make_unique<Loudspeaker> (ip, mac, "loudspeaker");
        // With the write-back, events-poll and events-setup timers stopped, nothing is sent unless
        // the test ticks, for example through sendWhatIsMarked.
        ls->stopTimer (Loudspeaker::writeBackTimer);
        ls->stopTimer (Loudspeaker::eventsPollTimer);
        ls->stopTimer (Loudspeaker::eventsSetupTimer);
        return ls;
    }

    std::unique_ptr<Loudspeaker> quietOnlineLoudspeaker (const juce::String& ip, const juce::String& mac)
    {
        auto ls = quietLoudspeaker (ip, mac);
        ls->initialize (ip);
        // The status is forced to online instead of being waited for as onlineDevice does.
        ls->setConnectionStatus (ConnectionStatus::online);
        return ls;
    }

    bool settled (const Loudspeaker& d)
    {
        // The job that initialises a loudspeaker decides its status and then ends: until then
        // the shared pool holds it.
        const auto status = d.getStatus().connectionStatus;
        const bool decided = status == ConnectionStatus::online || status == ConnectionStatus::offline
                          || status == ConnectionStatus::unauthorized;
        // Any job in the shared pool keeps this false, not only this loudspeaker's own job.
        return decided && threadPool->getNumJobs() == 0;
    }

    std::shared_ptr<Loudspeaker> onlineDevice (const juce::String& ip, const juce::String& mac)
    {
        auto device = std::make_shared<Loudspeaker> (ip, mac, "loudspeaker");
        device->initialize (ip);
        // The device is returned after up to 15000 ms whether or not it settled.
        pumpUntil ([&] { return settled (*device); }, 15000);
        return device;
    }

    bool drainPool (int timeoutMilliseconds)
    {
        // The pool is polled every 2 ms; false means jobs were still queued after the deadline.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        while (threadPool->getNumJobs() > 0)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            juce::Thread::sleep (2);
        }

        return true;
    }

    // Each drain has its own timeout, so the whole call may take up to twice timeoutMilliseconds.
    bool sendWhatIsMarked (std::initializer_list<Loudspeaker*> loudspeakers, int timeoutMilliseconds)
    {
        // A job under way may have passed a step before its value was marked: let it end, so
        // that the tick finds the pool free of it and posts a job for what is left.
        if (! drainPool (timeoutMilliseconds))
            return false;

        for (auto* l : loudspeakers)
            LoudspeakerTestAccess::writeBackTick (*l);

        return drainPool (timeoutMilliseconds);
    }

    bool sendWhatIsMarked (const std::vector<std::shared_ptr<Loudspeaker>>& loudspeakers, int timeoutMilliseconds)
    {
        if (! drainPool (timeoutMilliseconds))
            return false;

        for (auto& l : loudspeakers)
            LoudspeakerTestAccess::writeBackTick (*l);

        return drainPool (timeoutMilliseconds);
    }

    juce::String eventText (const juce::String& entry)
    {
        auto text = entry;
        // Drops the four space-separated stamp fields that isEntry matches (day, month, year,
        // time). An entry "a b c d rest of text" gives "rest of text", and one with fewer than
        // four spaces gives an empty string.
        for (int i = 0; i < 4; ++i)
            text = text.fromFirstOccurrenceOf (" ", false, false);
        return text;
    }

    juce::var lastRequest (const Simulator& sim, const juce::String& ip, const juce::String& endpoint, const juce::String& method)
    {
        const auto log = sim.requestLog (ip, endpoint);
        // Scans from the end of the log and returns a void var when no request has that method.
        for (int i = log.size(); --i >= 0;)
            if (log[i]["method"].toString() == method)
                return log[i];
        return {};
    }

    juce::var firstRequest (const Simulator& sim, const juce::String& ip, const juce::String& endpoint, const juce::String& method)
    {
        const auto log = sim.requestLog (ip, endpoint);
        for (int i = 0; i < log.size(); ++i)
            if (log[i]["method"].toString() == method)
                return log[i];
        return {};
    }

    int requestCount (const Simulator& sim, const juce::String& ip, const juce::String& endpoint, const juce::String& method)
    {
        int n = 0;
        const auto log = sim.requestLog (ip, endpoint);
        for (int i = 0; i < log.size(); ++i)
            n += log[i]["method"].toString() == method ? 1 : 0;
        return n;
    }

    juce::Array<juce::var> putBodies (const Simulator& sim, const juce::String& ip, const juce::String& endpoint)
    {
        juce::Array<juce::var> bodies;
        const auto log = sim.requestLog (ip, endpoint);
        for (int i = 0; i < log.size(); ++i)
            if (log[i]["method"].toString() == "PUT")
                bodies.add (juce::JSON::parse (log[i]["body"].toString()));
        return bodies;
    }

    juce::String ledText (const juce::var& record)
    {
        juce::StringArray members;
        if (auto* o = record.getDynamicObject())
            for (auto& member : o->getProperties())
            {
                const auto name = member.name.toString();
                // "_time" is skipped so that records compare without their timestamp. The two long
                // names are shortened, and the case-sensitive sort makes the result independent of
                // member order. For example, takeControl true and color "red" give "color=\"red\",
                // take=true".
                if (name != "_time")
                    members.add ((name == "takeControl" ? "take" : name == "flashing" ? "flash" : name)
                                 + "=" + juce::JSON::toString (member.value));
            }
        members.sort (false);
        return members.joinIntoString (", ");
    }

    juce::String ledText (bool take, bool flash, const juce::String& colour, int intensity, int ledIntensity)
    {
        // The short names are used directly, so this matches ledText of a record that uses
        // takeControl and flashing.
        return ledText (object ({ { "take", take }, { "flash", flash }, { "color", colour },
                                  { "intensity", intensity }, { "ledIntensity", ledIntensity } }));
    }

    LoudspeakerFixture::LoudspeakerFixture (const juce::String& address, const juce::String& macAddress, const juce::String& device)
        : ip (address), mac (macAddress), sim ({ device })
    {
        reset();
    }

    void LoudspeakerFixture::reset()
    {
        // A fresh loudspeaker, with the simulator's faults and log emptied, so no earlier test's
        // requests or faults carry over.
        ls = quietLoudspeaker (ip, mac);
        ls->initialize (ip);
        ls->setConnectionStatus (ConnectionStatus::online);
        sim.clearFaults();
        sim.clearLog();
    }

    void LoudspeakerFixture::arrange (const juce::String& path, const Reply& reply)
    {
        // Earlier faults are cleared first, so at most one fault is set, with a count of 1. If
        // setState fails, ASSERT_TRUE returns from here before any fault is set.
        sim.clearFaults();
        if (! reply.document.isVoid())
        {
            ASSERT_TRUE (sim.setState (ip, path, reply.document, true));
        }

        if (reply.fault == "status")
            sim.setFault (ip, "status", { { "path", path }, { "status", reply.status }, { "count", 1 } });
        else if (reply.fault == "garbage")
            sim.setFault (ip, "garbage", { { "path", path }, { "body", reply.body }, { "count", 1 } });
    }

    bool LoudspeakerFixture::waitForPuts (const juce::String& endpoint, int count, int timeoutMilliseconds) const
    {
        // ">=" lets extra PUTs beyond the expected count still end the wait.
        return pumpUntil ([&] { return putCount (endpoint) >= count; }, timeoutMilliseconds);
    }

    juce::String LoudspeakerFixture::newestEvent() const
    {
        const auto log = ls->getEventLog();
        // Entry 0 is taken as the newest; with no entries the result is empty.
        return log.isEmpty() ? juce::String() : eventText (log[0]);
    }

    juce::String LoudspeakerFixture::eventSince (int entriesBefore) const
    {
        // Gives an event only if the log grew past entriesBefore, so an older newest entry is not
        // mistaken for a new one.
        return ls->getEventLog().size() > entriesBefore ? newestEvent() : juce::String();
    }

    bool isEntry (const juce::String& entry, const juce::String& text)
    {
        // The stamp is a one- or two-digit day, a capitalised three-letter month, a four-digit
        // year and a time with a one- or two-digit hour, each followed by a space. Everything
        // after it must equal text exactly.
        static const std::regex stamp (R"(^\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2} )");
        std::smatch m;
        const auto s = entry.toStdString();
        return std::regex_search (s, m, stamp) && s.substr ((size_t) m.length()) == text.toStdString();
    }
}
