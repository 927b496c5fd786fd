// Measurement support of the loudspeaker: arming a recording, downloading it, and reading the
// two files the calibration cloud returns (frequency response and calibration result).

#include "core/jsonutil.h"
#include "core/logtext.h"
#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include <cstring>
#include <map>

namespace
{
    using loudspeakerinternal::ExclusiveLock;

    constexpr int notchCount = 6;

    // The text of a result file: UTF-8 bytes (a byte-order mark dropped), up to a zero byte as
    // a juce::String would end it. Every pass below is one walk over these bytes, so a file of
    // any shape up to the size cap is read in time linear in its size.
    struct Text
    {
        const char* begin = nullptr;
        const char* end = nullptr;
    };

    // Calls visit (lineBegin, lineEnd) for every line; lines end at LF, CR LF or a lone CR.
    template <typename Visit>
    void forEachLine (Text text, Visit&& visit)
    {
        auto start = text.begin;

        for (auto p = text.begin; p < text.end;)
        {
            const auto c = *p;
            if (c == '\n' || c == '\r')
            {
                visit (start, p);
                ++p;
                if (c == '\r' && p < text.end && *p == '\n')
                    ++p;
                start = p;
            }
            else
            {
                ++p;
            }
        }

        if (start < text.end)
            visit (start, text.end);
    }

    // The first maxTokens tokens of a line (the readers use no more). Every single blank or tab
    // ends a token (so two in a row give an empty token); between double quotes they do not,
    // and the quotes stay in the token. An empty line has none. The bytes are valid UTF-8 and
    // blank, tab and quote are ASCII, so every token is whole UTF-8 text.
    juce::StringArray tokens (const char* begin, const char* end, int maxTokens)
    {
        juce::StringArray result;
        if (begin == end)
            return result;

        auto start = begin;
        bool quoted = false;

        for (auto p = begin; p < end && result.size() < maxTokens; ++p)
        {
            if (*p == '"')
                quoted = ! quoted;

            if (! quoted && (*p == ' ' || *p == '\t'))
            {
                result.add (juce::String::fromUTF8 (start, (int) (p - start)));
                start = p + 1;
            }
        }

        if (result.size() < maxTokens)
            result.add (juce::String::fromUTF8 (start, (int) (end - start)));

        return result;
    }

    double number (const juce::StringArray& t, int index)
    {
        return index < t.size() ? JsonUtil::numberInText (t[index]) : 0.0;
    }

    float narrow (double value) { return JsonUtil::toFloat (value); }

    // The file's bytes as checked text, or false (with the log line) when it is missing, too
    // large to be a result of ours, or not UTF-8 text.
    bool readResultText (const juce::File& file, juce::MemoryBlock& bytes, Text& text)
    {
        const auto name = LogText::clean (file.getFileName());

        if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        {
            juce::Logger::writeToLog (name + " does not exist");
            return false;
        }

        if (file.getSize() > Loudspeaker::maxResultFileBytes)
        {
            juce::Logger::writeToLog (name + " is too large");
            return false;
        }

        // At most the cap, even when the file grows in the meantime.
        juce::FileInputStream in (file);
        if (in.openedOk())
            in.readIntoMemoryBlock (bytes, Loudspeaker::maxResultFileBytes);

        const auto* begin = static_cast<const char*> (bytes.getData());
        auto size = bytes.getSize();

        if (size > 0)
            if (const auto* zero = std::memchr (begin, 0, size))
                size = (size_t) (static_cast<const char*> (zero) - begin);

        if (! JsonUtil::isValidUtf8 (begin, size))
        {
            juce::Logger::writeToLog (name + " is not UTF-8 text");
            return false;
        }

        if (size >= 3 && std::memcmp (begin, "\xef\xbb\xbf", 3) == 0)
        {
            begin += 3;
            size -= 3;
        }

        text = { begin, begin + size };
        return true;
    }
}

//==================================================================================================
bool Loudspeaker::prepareRecording()
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("rec", true);

    return writeJson ({ "audio/prepare", "Prepare record failed!" }, body, [] {});
}

bool Loudspeaker::downloadMeasurement (const juce::File& destination)
{
    // The calibration service asks for the recording it has just armed, whatever the status.
    Endpoint endpoint { "audio/meas", "Measuring failed!" };
    endpoint.timeoutMs = measurementTimeoutMs;
    endpoint.options.evenWhenNotOnline = true;

    return downloadTo (endpoint, destination, maxMeasurementBytes);
}

//==================================================================================================
bool Loudspeaker::readFrequencyResponseFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    Text text;
    if (! readResultText (file, bytes, text))
        return false;

    juce::Array<FrequencyPoint> points;
    forEachLine (text, [&points] (const char* begin, const char* end)
    {
        const auto t = tokens (begin, end, 4);
        FrequencyPoint point;
        point.freq = narrow (number (t, 0));

        // Header lines, blank lines and the lowest band carry no point.
        if (! (point.freq > 15.0f))
            return;

        point.measuredDb = narrow (number (t, 1));
        point.filterDb = narrow (number (t, 2));
        point.correctedDb = narrow (number (t, 3));
        points.add (point);
    });

    {
        ExclusiveLock lock (dataLock);
        frequencyResponse.responseFile = file.getFullPathName();
        frequencyResponse.points = std::move (points);
    }

    stateBroadcaster->sendChangeMessage();
    return true;
}

bool Loudspeaker::readCalibrationResult (const juce::File& file)
{
    juce::MemoryBlock bytes;
    Text text;
    if (! readResultText (file, bytes, text))
        return false;

    // Keys without regard to case; a key given again replaces the earlier value. Only the keys
    // read below are kept (a missing one reads as 0, as an empty value does), so a file of
    // many other keys costs no memory.
    std::map<juce::String, juce::String> values;
    for (int n = 1; n <= notchCount; ++n)
        for (auto* suffix : { "_Frequency_Hz]", "_Gain_dB]", "_Q]" })
            values[("[Notch_" + juce::String (n) + suffix).toLowerCase()];
    for (auto* key : { "[time_of_flight_s]", "[level_db]" })
        values[key];

    forEachLine (text, [&values] (const char* begin, const char* end)
    {
        const auto t = tokens (begin, end, 2);
        if (t.isEmpty())
            return;

        const auto found = values.find (t[0].toLowerCase());
        if (found != values.end())
            found->second = t.size() > 1 ? t[1] : juce::String();
    });

    auto value = [&values] (const juce::String& key) { return JsonUtil::numberInText (values[key.toLowerCase()]); };

    for (int n = 1; n <= notchCount; ++n)
    {
        const auto prefix = "[Notch_" + juce::String (n);

        Filter notch;
        notch.fc = narrow (value (prefix + "_Frequency_Hz]"));
        notch.g = narrow (value (prefix + "_Gain_dB]"));
        notch.q = narrow (value (prefix + "_Q]"));
        notch.x = n - 1;
        notch.type = "NOTCH";
        notch.owner = "DEVICE";
        notch.calculateCoefficients();

        // A refused notch is reported by the request layer; the others still go out.
        writeRoomFilter (notch);
    }

    {
        ExclusiveLock lock (dataLock);
        frequencyResponse.timeOfFlight = narrow (value ("[Time_of_Flight_s]")) * 1000.0f;
        frequencyResponse.levelDb = narrow (value ("[Level_dB]"));
    }

    stateBroadcaster->sendChangeMessage();
    return true;
}
