// Measurement support of the loudspeaker: arming a recording, downloading it, and reading the
// two files the calibration cloud returns (frequency response and calibration result).

#include "core/jsonutil.h"
#include "core/logtext.h"
#include "core/loudspeaker.h"
#include "core/loudspeakerinternal.h"

#include <map>

namespace
{
    using loudspeakerinternal::ExclusiveLock;

    constexpr int notchCount = 6;

    // Lines end at LF, CR LF or a lone CR.
    juce::StringArray splitLines (const juce::String& text)
    {
        juce::StringArray lines;
        auto p = text.getCharPointer();
        auto start = p;

        while (! p.isEmpty())
        {
            const auto c = *p;
            if (c == '\n' || c == '\r')
            {
                lines.add (juce::String (start, p));
                ++p;
                if (c == '\r' && *p == '\n')
                    ++p;
                start = p;
            }
            else
            {
                ++p;
            }
        }

        if (! (start == p))
            lines.add (juce::String (start, p));

        return lines;
    }

    // Every single blank or tab ends a token (so two in a row give an empty token); between
    // double quotes they do not, and the quotes stay in the token. An empty line has none.
    juce::StringArray tokens (const juce::String& line)
    {
        juce::StringArray result;
        if (line.isEmpty())
            return result;

        juce::String current;
        bool quoted = false;

        for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c == '"')
                quoted = ! quoted;

            if (! quoted && (c == ' ' || c == '\t'))
            {
                result.add (current);
                current.clear();
            }
            else
            {
                current += c;
            }
        }

        result.add (current);
        return result;
    }

    double number (const juce::StringArray& t, int index)
    {
        return index < t.size() ? JsonUtil::numberInText (t[index]) : 0.0;
    }

    float narrow (double value) { return JsonUtil::toFloat (value); }

    // The file's text, or false (with the log line) when it is missing or too large to be a
    // result of ours.
    bool readResultText (const juce::File& file, juce::String& text)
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

        text = file.loadFileAsString();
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
    juce::String text;
    if (! readResultText (file, text))
        return false;

    juce::Array<FrequencyPoint> points;
    for (auto& line : splitLines (text))
    {
        const auto t = tokens (line);
        FrequencyPoint point;
        point.freq = narrow (number (t, 0));

        // Header lines, blank lines and the lowest band carry no point.
        if (! (point.freq > 15.0f))
            continue;

        point.measuredDb = narrow (number (t, 1));
        point.filterDb = narrow (number (t, 2));
        point.correctedDb = narrow (number (t, 3));
        points.add (point);
    }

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
    juce::String text;
    if (! readResultText (file, text))
        return false;

    // Keys without regard to case; a key given again replaces the earlier value.
    std::map<juce::String, juce::String> values;
    for (auto& line : splitLines (text))
    {
        const auto t = tokens (line);
        if (! t.isEmpty())
            values[t[0].toLowerCase()] = t.size() > 1 ? t[1] : juce::String();
    }

    auto value = [&values] (const juce::String& key)
    {
        const auto found = values.find (key.toLowerCase());
        return found != values.end() ? JsonUtil::numberInText (found->second) : 0.0;
    };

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
