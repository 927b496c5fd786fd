/*
 * Runs the virtual-network script as a child process, ties the network's life to an object, talks
 * to a tool's control port over a raw loopback socket, and switches the calling thread's network
 * namespace. ScopedTestnet calls runTestnet once in its constructor ("up") and once in its
 * destructor ("down"). ScopedNetns keeps the thread's former namespace open as a descriptor so
 * that its destructor can switch back.
 */
#include "support/netnstestsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{
    juce::String runTestnet (const juce::StringArray& args, int& exitCode)
    {
        juce::ChildProcess process;
        juce::StringArray command { juce::File (CORVALI_SOURCE_DIR).getChildFile ("tools/netns/testnet.sh").getFullPathName() };
        command.addArray (args);
        if (! process.start (command))
        {
            exitCode = -1;
            return "could not run testnet.sh";
        }
        auto output = process.readAllProcessOutput();
        // The output is read to its end first; the wait, capped at 30 s, is only there to get the
        // exit code.
        process.waitForProcessToFinish (30000);
        exitCode = (int) process.getExitCode();
        return output;
    }

    ScopedTestnet::ScopedTestnet (const juce::String& n, int devices) : name (n)
    {
        int rc = -1;
        upOutput = runTestnet ({ "up", "-n", name, "-d", juce::String (devices) }, rc);
        // Only exit code 0 counts as up; the output is kept either way for output().
        up = rc == 0;
    }

    ScopedTestnet::~ScopedTestnet()
    {
        // Also after a failed start: the script removes what a half-made network left.
        int rc = -1;
        runTestnet ({ "down", "-n", name }, rc);
    }

    juce::var controlRequest (int port, const juce::String& method, const juce::String& path, const juce::String& body)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons ((uint16_t) port);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (fd < 0 || ::connect (fd, reinterpret_cast<sockaddr*> (&to), sizeof (to)) != 0)
        {
            if (fd >= 0)
                ::close (fd);
            return {};
        }

        // With "Connection: close" the tool ends its reply by closing, which the read loop takes
        // as the end; Content-Length counts UTF-8 bytes, not characters.
        const auto request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             + "Content-Type: application/json\r\nContent-Length: " + juce::String (body.getNumBytesAsUTF8())
                             + "\r\n\r\n" + body;
        ::send (fd, request.toRawUTF8(), request.getNumBytesAsUTF8(), MSG_NOSIGNAL);

        juce::MemoryOutputStream reply;
        char buffer[4096];
        for (;;)
        {
            pollfd p { fd, POLLIN, 0 };
            // Five seconds without data, or a poll error, ends the reply as it stands.
            if (::poll (&p, 1, 5000) <= 0)
                break;
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                break;
            reply.write (buffer, (size_t) n);
        }
        ::close (fd);
        // The body is whatever follows the first blank line; with no blank line this gives empty
        // text.
        return juce::JSON::parse (reply.toString().fromFirstOccurrenceOf ("\r\n\r\n", false, false));
    }

    ScopedNetns::ScopedNetns (const juce::String& ns)
    {
        // thread-self names this thread's namespace rather than the process's, since setns moves
        // only the calling thread.
        previous = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open (("/run/netns/" + ns).toRawUTF8(), O_RDONLY | O_CLOEXEC);
        entered = previous >= 0 && target >= 0 && ::setns (target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close (target);
    }

    ScopedNetns::~ScopedNetns()
    {
        // Switches back only if the switch happened; previous stayed open until now to keep the
        // way back.
        if (entered)
            ::setns (previous, CLONE_NEWNET);
        if (previous >= 0)
            ::close (previous);
    }
}
