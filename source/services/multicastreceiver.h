#pragma once

#include "services/udpsocket.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

// The socket of a service that hears one multicast group on its own receive thread. Every
// open() makes a new socket with the settings of that moment; the receive thread alone opens,
// reads and closes it, and any thread may ask for its state.
//
// open() logs each set-up step as "<prefix><step>: true/false" with the prefix the service
// gives, so every service keeps its own log lines.
class MulticastReceiver
{
public:
    explicit MulticastReceiver (juce::String logPrefix);

    MulticastReceiver (const MulticastReceiver&) = delete;
    MulticastReceiver& operator= (const MulticastReceiver&) = delete;

    // Receive thread. Closes the last socket, then binds a new one (address reuse on) to the
    // port on the interface (empty: all interfaces), joins the group, waits until it is ready
    // to send (ending early when the owner is asked to exit) and turns multicast loopback off.
    void open (int port, const juce::String& interfaceAddress, const juce::String& group,
               const juce::Thread& owner);
    void close();

    // The socket of the last open(), for further set-up; null before. Receive thread only.
    UdpSocket* getSocket() const noexcept { return socket.get(); }

    // One turn of the receive loop, see UdpSocket::receiveOn. Receive thread only.
    int receive (const juce::Thread& owner, int waitMs, void* dest, int maxBytes, juce::String& senderIp);

    // Writes "<prefix><step>: true/false".
    void logStep (const juce::String& step, bool result) const;

    // Any thread.
    bool isBound() const;
    int getBoundPort() const;
    juce::String getInterfaceAddress() const;
    int getReceiveBufferSize() const;

    static constexpr int writableWaitMs = 10000;

    // A datagram's text: each byte one character (bytes from 0x80 taken as Latin-1), up to the
    // first zero byte and at most maxChars.
    static juce::String latin1Text (const uint8_t* data, int size, int maxChars);

private:
    bool waitUntilWritable (int timeoutMs, const juce::Thread& owner) const;

    const juce::String prefix;
    std::unique_ptr<UdpSocket> socket;

    // Held while the socket is replaced and by the getters; the receive thread reads the
    // socket without it, as it is the only thread that replaces it.
    mutable std::mutex socketLock;
};
