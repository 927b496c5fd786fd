#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

// Measures how evenly datagrams reach a loudspeaker: every tick of a high-resolution timer it
// sends the same small JSON datagram to the device's control port and records the moment of
// the send. When it goes, it writes the recorded moments to "times.txt".
//
// The caller sets the target, runs the timer (startTimer (10)), stops it and deletes the
// tester. The socket is bound to sourcePort on the configured interface address, or on all
// interfaces when none is configured; a failed bind leaves it unbound (the kernel then picks a
// port for the sends).
class UDPTester : public juce::HighResolutionTimer
{
public:
    static constexpr int sourcePort = 65010;
    static constexpr int controlPort = 49152;

    UDPTester();
    // Stops the timer, writes the file and closes the socket.
    ~UDPTester() override;

    void hiResTimerCallback() override;

    // The address the datagrams go to: an IPv4 address in dotted form. Set it before the timer
    // starts; anything else (a host name would be looked up on the timer thread) sends nothing.
    void setTarget (const juce::String& ipAddress);
    juce::String getTarget() const;

    // The bytes of each datagram.
    static juce::String datagramText();

    int getCount() const noexcept { return count.load(); }
    // The recorded moments: void until the first send, then an array of milliseconds of
    // Time::getMillisecondCounterHiRes in sending order.
    juce::var getTimes() const;
    int getBoundPort() const { return socket.getBoundPort(); }

    // Where the destructor writes: "times.txt" in the maker's folder under the user's
    // documents (a folder the user can write, unlike the machine's shared documents).
    static juce::File timesFile();
    // The file's text for these moments.
    static juce::String timesText (const juce::var& times);

    // A target the datagrams go to until the caller sets one: a LAN address of no one.
    static constexpr const char* defaultTarget = "192.168.1.100";

private:
    juce::DatagramSocket socket;

    mutable std::mutex lock; // guards target and times between the timer thread and the caller
    juce::String target { defaultTarget };
    juce::var times;
    std::atomic<int> count { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UDPTester)
};
