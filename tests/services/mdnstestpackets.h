/*
 * Packet writes a DNS header with the counts the caller gives and then appends questions and
 * resource records in call order; the counts are never checked against what follows, so a test can
 * claim more or fewer records than it writes. The free functions build encoded names, compression
 * pointers and record data that Packet appends as raw bytes. recordEnds lets a caller find where
 * each record stops, and deviceAnswer uses it to aim later pointers into an earlier record.
 */
#pragma once

// Builds multicast DNS datagrams for the tests, byte by byte.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace mdnstest
{
    using Bytes = std::vector<uint8_t>;

    // Big-endian, low 16 bits only: 0x8400 becomes 0x84, 0x00.
    inline void put16 (Bytes& b, int v) { b.push_back ((uint8_t) (v >> 8)); b.push_back ((uint8_t) v); }
    // High half first, so 120 becomes 00 00 00 78.
    inline void put32 (Bytes& b, uint32_t v) { put16 (b, (int) (v >> 16)); put16 (b, (int) (v & 0xffff)); }

    // Labels of a dotted name; ends with a zero byte unless `pointerTo` >= 0, in which case a
    // compression pointer to that offset ends it.
    inline Bytes name (const std::string& dotted, int pointerTo = -1)
    {
        Bytes b;
        size_t start = 0;
        // An empty string writes no labels, leaving only the terminator; a trailing dot adds no
        // empty label because start then equals the size.
        while (start < dotted.size())
        {
            auto dot = dotted.find ('.', start);
            if (dot == std::string::npos)
                dot = dotted.size();
            b.push_back ((uint8_t) (dot - start));
            b.insert (b.end(), dotted.begin() + (long) start, dotted.begin() + (long) dot);
            // After the last label dot equals the size, so start passes it and the loop ends.
            start = dot + 1;
        }
        if (pointerTo >= 0)
        {
            // The top two bits mark a pointer and the offset fills the other 14 bits: offset 12
            // gives C0 0C.
            b.push_back ((uint8_t) (0xC0 | (pointerTo >> 8)));
            b.push_back ((uint8_t) (pointerTo & 0xff));
        }
        else
        {
            b.push_back (0);
        }
        return b;
    }

    inline Bytes pointer (int offset) { return { (uint8_t) (0xC0 | (offset >> 8)), (uint8_t) (offset & 0xff) }; }

    // Priority and weight are both zero; the target name follows uncompressed unless the caller
    // built it with a pointer.
    inline Bytes srvData (int port, const Bytes& target)
    {
        Bytes b;
        put16 (b, 0);
        put16 (b, 0);
        put16 (b, port);
        b.insert (b.end(), target.begin(), target.end());
        return b;
    }

    // Each string is preceded by its length byte, as TXT data is laid out.
    inline Bytes txtData (std::initializer_list<std::string> strings)
    {
        Bytes b;
        for (auto& s : strings)
        {
            b.push_back ((uint8_t) s.size());
            b.insert (b.end(), s.begin(), s.end());
        }
        return b;
    }

    inline Bytes aData (int a, int b, int c, int d) { return { (uint8_t) a, (uint8_t) b, (uint8_t) c, (uint8_t) d }; }

    struct Packet
    {
        Bytes bytes;
        std::vector<size_t> recordEnds; // offset after each record, in order

        // The id is zero and the header is 12 bytes, so the first name starts at offset 12.
        Packet (int questions, int answers, int authorities, int additionals, int flags = 0x8400)
        {
            put16 (bytes, 0);
            put16 (bytes, flags);
            put16 (bytes, questions);
            put16 (bytes, answers);
            put16 (bytes, authorities);
            put16 (bytes, additionals);
        }

        // The offset the next appended byte will have, usable as a compression target.
        size_t offset() const { return bytes.size(); }

        Packet& raw (const Bytes& b) { bytes.insert (bytes.end(), b.begin(), b.end()); return *this; }

        // Defaults to type 12 (PTR) and class 255 (ANY).
        Packet& question (const Bytes& qname, int type = 12, int qclass = 255)
        {
            raw (qname);
            put16 (bytes, type);
            put16 (bytes, qclass);
            return *this;
        }

        // A resource record; rdlength < 0 means the data's real length.
        Packet& record (const Bytes& owner, int type, const Bytes& data, int rdlength = -1)
        {
            raw (owner);
            put16 (bytes, type);
            // Class 1 with the top bit set, the multicast DNS cache-flush bit.
            put16 (bytes, 0x8001);
            // TTL of 120 seconds.
            put32 (bytes, 120);
            // A given rdlength lets a test declare a length that disagrees with the bytes actually
            // written.
            put16 (bytes, rdlength < 0 ? (int) data.size() : rdlength);
            raw (data);
            recordEnds.push_back (bytes.size());
            return *this;
        }
    };

    // A device's complete answer: PTR, SRV, TXT and A, with compression pointers back to
    // the service name, as devices send it.
    inline Packet deviceAnswer (const std::string& instance, int port, const std::string& mac, std::initializer_list<int> ip)
    {
        // One answer plus three additionals matches the four records written below.
        Packet p (0, 1, 0, 3);
        // Equals 12, the start of the PTR owner name.
        const int serviceAt = (int) p.offset();
        p.record (name ("_corvali._tcp.local"), 12, name (instance, serviceAt));
        // The PTR data ends with the instance labels, size + 1 bytes, and a 2-byte pointer, so
        // stepping back size + 3 lands on the instance name: "Spk" takes 4 + 2 = 6 bytes, which is
        // 3 + 3.
        const int instanceAt = (int) p.recordEnds.back() - (int) (instance.size() + 3);
        const auto host = name ("host.local");
        p.record (pointer (instanceAt), 33, srvData (port, host));
        p.record (pointer (instanceAt), 16, txtData ({ "model=CL-8", "mac=" + mac, "type=loudspeaker" }));
        auto it = ip.begin();
        // Only the first four values of ip are read; the A owner name is written out in full
        // rather than compressed.
        p.record (name ("host.local"), 1, aData (it[0], it[1], it[2], it[3]));
        return p;
    }
}
