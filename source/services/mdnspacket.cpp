/*
 * Builds and reads the multicast DNS datagrams used for discovery: makeQuery writes three PTR
 * questions, makeAppAnnouncement returns fixed bytes, and parsePacket reads a received datagram
 * into a ParsedPacket. Reading moves one cursor through the header, the questions and the resource
 * records. readName, readQuestion and parseRecord each move that cursor only on success, so a
 * failure leaves it where the failed item began. Names are read by readNameAt, which follows
 * compression pointers recursively under a shared byte budget and a depth limit, so neither a
 * pointer loop nor an overlong name can run on without end.
 */
#include "services/mdnspacket.h"
#include "services/packettext.h"

#include <cstring>

namespace mdns
{
    namespace
    {
        constexpr uint16_t typeA = 1, typePtr = 12, typeTxt = 16, typeSrv = 33;
        constexpr size_t headerSize = 12;

        // Big-endian 16-bit value; the caller must already have checked that two bytes remain.
        uint16_t read16 (const uint8_t* p) { return (uint16_t) ((p[0] << 8) | p[1]); }

        // Writes the low 16 bits of value in network order, so 255 becomes 0x00 0xFF.
        void write16 (juce::MemoryOutputStream& out, int value)
        {
            out.writeByte ((char) ((value >> 8) & 0xff));
            out.writeByte ((char) (value & 0xff));
        }

        // Writes uncompressed labels and then the closing zero byte, so "a.bc" becomes 1 'a' 2 'b'
        // 'c' 0; in release builds a label that writeLabel rejects is skipped silently.
        void writeName (juce::MemoryOutputStream& out, const juce::String& dotted)
        {
            for (auto& label : juce::StringArray::fromTokens (dotted, ".", {}))
            {
                uint8_t bytes[1 + maxLabelBytes];
                const auto end = writeLabel (bytes, sizeof (bytes), 0, label);
                jassert (end > 0); // our own service names only
                if (end > 0)
                    out.write (bytes, (size_t) end);
            }

            out.writeByte (0);
        }

        // Reads labels until a zero byte or a pointer; a pointer always ends the name. The cursor
        // moves past the zero byte or the two pointer bytes, never to the pointer's target. The
        // budget is shared with the recursion and counts label bytes plus their length bytes only.
        bool readNameAt (const uint8_t* data, size_t size, size_t& cursor, int depth, int& budget, juce::String& name)
        {
            // Past the depth limit the rest reads as empty instead of failing, which also ends a
            // self-pointing loop; "a" followed by such a pointer yields "a." with a trailing dot.
            if (depth > maxPointerDepth)
            {
                name.clear();
                return true;
            }

            juce::String result;
            size_t c = cursor;

            for (;;)
            {
                if (c >= size)
                    return false;

                const uint8_t b = data[c];

                // The two top bits mark a pointer, and its offset is the low six bits of this byte
                // and the next byte: 0xC0 0x0C points to offset 12, the first byte after the
                // header.
                if (b >= 0xC0)
                {
                    if (c + 1 >= size)
                        return false;

                    size_t target = ((size_t) (b & 0x3f) << 8) | data[c + 1];
                    c += 2;

                    if (target >= size)
                        return false;

                    juce::String rest;
                    if (! readNameAt (data, size, target, depth + 1, budget, rest))
                        return false;

                    result << "." << rest;
                    break;
                }

                if (b == 0)
                {
                    ++c;
                    break;
                }

                const size_t length = b;
                // Written this way so that the sum cannot wrap; c < size is already known here.
                if (length + 1 > size - c)
                    return false;

                // Four 63-byte labels need 4 × 64 = 256 bytes and fail against the 255-byte
                // budget.
                budget -= (int) length + 1;
                if (budget < 0)
                    return false;

                result << "." << packetText (data + c + 1, length);
                c += 1 + length;
            }

            // Each part was prefixed with a dot, so only the first dot is dropped; a lone zero
            // byte gives an empty name.
            if (result.startsWithChar ('.'))
                result = result.substring (1);

            name = result;
            cursor = c;
            return true;
        }

        // Reads one resource record at cursor. False when it does not fit; then cursor is
        // left where it was. With `use` set, its data updates the record.
        bool parseRecord (const uint8_t* data, size_t size, size_t& cursor, DiscoveryRecord& record, bool use)
        {
            size_t c = cursor;
            juce::String owner;
            if (! readName (data, size, c, owner))
                return false;

            // Ten fixed bytes follow the owner name: TYPE, CLASS, a four-byte TTL and RDLENGTH at
            // offset 8. CLASS and TTL are not read.
            if (size - c < 10)
                return false;

            const auto type = read16 (data + c);
            const size_t length = read16 (data + c + 8);
            c += 10;

            if (length > size - c)
                return false;

            const size_t start = c, end = c + length;

            // With use false the record is still stepped over, so that the records after it can be
            // reached.
            if (use)
            {
                switch (type)
                {
                    // The target is read against the whole datagram because it may point back into
                    // it; an unreadable target leaves record.name as it was.
                    case typePtr:
                    {
                        size_t at = start;
                        juce::String target;
                        if (readName (data, size, at, target))
                            record.name = target;
                        break;
                    }

                    // SRV data is priority, weight and port, so the port is the 16-bit field at
                    // offset 4; the target name is not read.
                    case typeSrv:
                        if (length >= 6)
                            record.port = read16 (data + start + 4);
                        break;

                    // Length-prefixed strings inside RDATA; a zero or overrunning length ends the
                    // scan, and a later "mac=" entry overwrites an earlier one.
                    case typeTxt:
                    {
                        size_t at = start;
                        while (at < end)
                        {
                            const size_t stringLength = data[at];
                            if (stringLength == 0 || stringLength > end - at - 1)
                                break;

                            const auto text = packetText (data + at + 1, stringLength);
                            if (text.startsWith ("mac="))
                                record.mac = text.substring (4);

                            at += 1 + stringLength;
                        }
                        break;
                    }

                    case typeA:
                        if (length >= 4)
                            record.ip = juce::String ((int) data[start]) + "." + juce::String ((int) data[start + 1]) + "."
                                        + juce::String ((int) data[start + 2]) + "." + juce::String ((int) data[start + 3]);
                        break;

                    default:
                        break;
                }
            }

            // The cursor always jumps to the end of RDATA, so malformed data inside a record does
            // not shift the records that follow.
            cursor = end;
            return true;
        }
    }

    // Each name starts with a fresh budget of maxNameBytes.
    bool readName (const uint8_t* data, size_t size, size_t& cursor, juce::String& name)
    {
        if (data == nullptr)
            return false;

        int budget = maxNameBytes;
        return readNameAt (data, size, cursor, 0, budget, name);
    }

    // The length is counted in UTF-8 bytes, not characters, so multibyte characters reach the 63
    // limit sooner. Because position > bufferSize is tested first, the subtraction after it cannot
    // wrap.
    int writeLabel (uint8_t* buffer, size_t bufferSize, size_t position, const juce::String& label)
    {
        const auto length = label.getNumBytesAsUTF8();

        if (buffer == nullptr || length == 0 || length > (size_t) maxLabelBytes
             || position > bufferSize || bufferSize - position < 1 + length)
            return -1;

        buffer[position] = (uint8_t) length;
        memcpy (buffer + position + 1, label.toRawUTF8(), length);
        return (int) (position + 1 + length);
    }

    bool readQuestion (const uint8_t* data, size_t size, size_t& cursor, juce::String& name)
    {
        size_t c = cursor;
        juce::String read;

        if (! readName (data, size, c, read) || size - c < 4)
            return false;

        name = read;
        cursor = c + 4; // QTYPE, QCLASS
        return true;
    }

    // Header with ID 0 and flags 0, then the three service PTR questions with class 255, each name
    // written in full.
    juce::MemoryBlock makeQuery()
    {
        juce::MemoryOutputStream out;
        write16 (out, 0); // ID
        write16 (out, 0); // flags: standard query
        write16 (out, 3); // QDCOUNT
        write16 (out, 0); // ANCOUNT
        write16 (out, 0); // NSCOUNT
        write16 (out, 0); // ARCOUNT

        for (auto* service : { "_dodiro._tcp.local", "_corvali._tcp.local", "_corvali_manager._tcp.local" })
        {
            writeName (out, service);
            write16 (out, typePtr);
            write16 (out, 255); // class ANY
        }

        return out.getMemoryBlock();
    }

    juce::MemoryBlock makeAppAnnouncement()
    {
        // A PTR answer without owner name and with RDLENGTH 7 for 14 bytes of data: the form
        // that the applications asking for "dodiro_app" have always been sent.
        static const uint8_t bytes[] = {
            0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x0c,             // TYPE PTR
            0x00, 0x01,             // CLASS IN
            0x00, 0x00, 0x0e, 0x10, // TTL 3600
            0x00, 0x07,             // RDLENGTH
            12, '_', 'c', 'o', 'r', 'v', 'a', 'l', 'i', '_', 'a', 'p', 'p', 0
        };

        return juce::MemoryBlock (bytes, sizeof (bytes));
    }

    ParsedPacket parsePacket (const uint8_t* data, size_t size, const juce::String& senderIp)
    {
        ParsedPacket result;
        // Preset, so a packet without an A record still names its sender.
        result.record.ip = senderIp;

        if (data == nullptr || size < headerSize)
        {
            result.complete = false;
            return result;
        }

        // The ID and flags are not read, so a query is told apart from an answer only by a
        // non-zero QDCOUNT.
        const auto questions = read16 (data + 4);
        const auto answers = read16 (data + 6);
        const auto authorities = read16 (data + 8);
        const auto additionals = read16 (data + 10);
        size_t cursor = headerSize;

        // In a query, every answer section is ignored; the first question naming "dodiro_app"
        // returns at once, and the later questions are not read.
        if (questions != 0)
        {
            result.isQuery = true;

            for (int i = 0; i < questions; ++i)
            {
                juce::String name;
                if (! readQuestion (data, size, cursor, name))
                {
                    result.complete = false;
                    return result;
                }

                if (name.contains ("dodiro_app"))
                {
                    result.asksForApp = true;
                    return result;
                }
            }

            return result;
        }

        // No answers means complete stays true and the record holds only the sender's address,
        // even when other sections have records.
        if (answers == 0)
            return result;

        auto readRecords = [&] (int count, bool use)
        {
            for (int i = 0; i < count; ++i)
                if (! parseRecord (data, size, cursor, result.record, use))
                    return false;
            return true;
        };

        // Authority records are only stepped over to reach the additionals. Through && a failed
        // section stops the later ones, while the fields set before the failure stay.
        result.complete = readRecords (answers, true)
                       && readRecords (authorities, false)
                       && readRecords (additionals, true);
        return result;
    }
}
