/*
 * Sends one small fixed JSON datagram to a loudspeaker's control port on each tick of a
 * high-resolution timer and records the tick's moment. The target and the recorded moments are
 * shared between the caller and the timer thread under one mutex, so setTarget and getTimes may
 * run while the timer does. The destructor stops the timer before reading the moments, writes them
 * as JSON to a file, then closes the socket.
 */
#include "services/udptester.h"

#include "core/appconfig.h"
#include "core/atomicfile.h"
#include "core/globals.h"

namespace
{
    // Four decimal numbers 0-255 joined by dots, nothing else.
    bool isDottedIPv4 (const juce::String& text)
    {
        const auto parts = juce::StringArray::fromTokens (text, ".", {});
        if (parts.size() != 4)
            return false;

        for (auto& part : parts)
            if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
                return false;

        return true;
    }
}

UDPTester::UDPTester()
{
    const auto address = appConfig->getNetworkInterfaceIp();
    socket.bindToPort (sourcePort, address); // empty: all interfaces
}

UDPTester::~UDPTester()
{
    // The timer thread must be done with this object before the file is written from it.
    stopTimer();

    if (! AtomicFile::replaceWithText (timesFile(), timesText (getTimes()), AtomicFile::defaultAccess))
        juce::Logger::writeToLog ("UDPTester: writing " + timesFile().getFullPathName() + " failed");

    socket.shutdown();
}

juce::String UDPTester::datagramText()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("rec", "test");
    return juce::JSON::toString (juce::var (object), false, 5);
}

juce::String UDPTester::timesText (const juce::var& times)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("times", times);
    return juce::JSON::toString (juce::var (object), false, 5);
}

juce::File UDPTester::timesFile()
{
    return makerFolder.getChildFile ("times.txt");
}

void UDPTester::setTarget (const juce::String& ipAddress)
{
    const std::lock_guard<std::mutex> guard (lock);
    target = ipAddress;
}

juce::String UDPTester::getTarget() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return target;
}

juce::var UDPTester::getTimes() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return times.isArray() ? juce::var (*times.getArray()) : juce::var(); // a copy, not a shared array
}

void UDPTester::hiResTimerCallback()
{
    const auto text = datagramText();
    juce::String to;

    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! times.isArray())
            times = juce::Array<juce::var>();
        // A moment is recorded on every tick, even when the target is not a dotted address and
        // nothing is sent; count likewise counts ticks.
        times.append (juce::Time::getMillisecondCounterHiRes());
        to = target;
    }

    ++count;

    if (isDottedIPv4 (to))
        socket.write (to, controlPort, text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}
