#include "services/volumeservice.h"

#include "core/appconfig.h"
#include "core/devicemanager.h"
#include "core/exceptionreport.h"
#include "core/globals.h"
#include "core/jsonutil.h"
#include "core/loudspeaker.h"
#include "core/zone.h"

#include <cmath>
#include <limits>

namespace
{
    const juce::String parseFailure { " parsing volume message failed!" };

    // A JSON number, or a text that starts with one (read as its leading number).
    bool isNumber (const juce::var& value)
    {
        if (value.isInt() || value.isInt64() || value.isDouble())
            return true;

        if (! value.isString())
            return false;

        const auto text = value.toString().trimStart();
        auto p = text.getCharPointer();
        if (*p == '+' || *p == '-')
            ++p;
        if (*p == '.')
            ++p;
        return *p >= '0' && *p <= '9';
    }
}

VolumeService::VolumeService (int receivePort)
    : juce::Thread ("Volume service"), port (receivePort)
{
}

VolumeService::~VolumeService()
{
    // The thread first: it is the one that starts the timer.
    stopThread (1000);
    stopTimer();
}

bool VolumeService::isSocketBound() const
{
    return receiver.isBound();
}

juce::String VolumeService::getGroup() const
{
    const std::lock_guard<std::mutex> lock (groupLock);
    return group;
}

//==================================================================================================
std::optional<VolumeService::Message> VolumeService::parse (const juce::String& text, Refusal& refusal)
{
    refusal = Refusal::none;

    juce::var json;
    if (JsonUtil::parse (text, json).failed())
    {
        refusal = Refusal::notJson;
        return std::nullopt;
    }

    // Other commands share the group (and any host may send to it): a document that holds no
    // volume command must not read as "every zone to 0 dB, unmuted".
    const auto vol = json["vol"];
    if (! vol.isObject())
    {
        refusal = Refusal::noVolume;
        return std::nullopt;
    }

    Message m;
    const auto levelValue = vol["level"];

    // A level that is missing or holds no number would read as 0 dB, the loudest: such a
    // message sets no level, only the mute when it carries one.
    if (isNumber (levelValue))
    {
        m.level = JsonUtil::toFloat (JsonUtil::toDouble (levelValue));

        if (! std::isfinite (*m.level))
        {
            refusal = Refusal::badLevel;
            return std::nullopt;
        }

        m.mute = (bool) vol["mute"];
    }
    else if (vol["mute"].isBool())
    {
        m.mute = (bool) vol["mute"];
    }
    else
    {
        refusal = Refusal::noLevel;
        return std::nullopt;
    }

    // Only an integer names a zone; text, a fraction or nothing means every zone.
    const auto zone = vol["zone"];
    if (zone.isInt() || zone.isInt64())
        m.zone = (juce::int64) zone;

    return m;
}

void VolumeService::apply (const Message& message)
{
    auto* registry = deviceManager;
    if (registry == nullptr)
        return;

    registry->forEachZone ([&message] (Zone& zone)
    {
        if (message.zone.has_value() && *message.zone != (juce::int64) zone.getId())
            return;

        if (! message.level.has_value())
        {
            zone.updateMute (message.mute);
            return;
        }

        const auto highest = zone.getMaxLevel();
        zone.updateVolume (message.mute, juce::jlimit (juce::jmin (minimumLevel, highest), highest, *message.level));
    });
}

void VolumeService::logRefusal (const juce::String& line)
{
    for (auto& l : refusals.pass (line, RepeatedLineFilter::now()))
        juce::Logger::writeToLog (Loudspeaker::timeStamp() + l);
}

void VolumeService::handleDatagram (const uint8_t* data, int size)
{
    if (size < 1)
        return;

    Refusal refusal = Refusal::none;
    const auto message = parse (MulticastReceiver::latin1Text (data, size, bufferSize), refusal);

    if (! message.has_value())
    {
        if (refusal == Refusal::notJson)
            logRefusal (parseFailure);
        else if (refusal == Refusal::badLevel)
            logRefusal (" volume message without a finite level ignored");

        return;
    }

    if (message->level.has_value())
        level = *message->level;
    mute = message->mute;
    apply (*message);
    sendChangeMessage();
}

void VolumeService::timerCallback()
{
    auto* registry = deviceManager;
    if (registry == nullptr)
        return;

    for (auto* zone : registry->getZones())
        if (zone->hasKnownLevel())
            zone->setVolume (zone->getMute(), zone->getLevel());
}

//==================================================================================================
void VolumeService::openSocket()
{
    const auto config = appConfig->get();

    {
        const std::lock_guard<std::mutex> lock (groupLock);
        group = config.multicastaddress;
    }

    juce::Logger::writeToLog ("Volume service started...");
    receiver.open (port, config.networkInterfaceIp, config.multicastaddress, *this);
}

void VolumeService::run()
{
    ExceptionReport::guard ("volumeservice", __LINE__, [this] { openSocket(); });

    // Whole seconds from the configuration, at least one.
    const auto seconds = juce::jlimit (1, std::numeric_limits<int>::max() / 1000, appConfig->get().volumeResendInterval);
    startTimer (seconds * 1000);
    resendTimerStarted = true;

    while (! threadShouldExit())
    {
        ExceptionReport::guard ("volumeservice", __LINE__, [this]
        {
            uint8_t buffer[bufferSize] = {};
            juce::String senderIp;
            const int bytesRead = receiver.receive (*this, receiveWaitMs, buffer, bufferSize, senderIp);

            if (bytesRead > 0)
                handleDatagram (buffer, bytesRead);
        });
    }
}
