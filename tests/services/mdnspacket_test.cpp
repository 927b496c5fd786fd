/*
 * Tests the mDNS packet code: the exact bytes of the outgoing query and app announcement, how a
 * received datagram is parsed into an isQuery flag, an asksForApp flag, a DiscoveryRecord and a
 * complete flag, and the lower-level readName, readQuestion and writeLabel helpers. Most tests
 * build wire bytes with the mdnstest Packet helpers, pass them through parse, which copies them
 * into an exact-size buffer, and compare the resulting fields. The answer cases set the fallback
 * rules: a field with no usable record stays empty or zero, the IP falls back to the sender, and
 * the last record of a kind wins. Malformed data inside a well-delimited record only loses that
 * record, while a record or count that runs past the datagram clears complete.
 */
#include <gtest/gtest.h>

#include "services/mdnspacket.h"
#include "services/mdnstestpackets.h"

using namespace mdnstest;

namespace
{
    // The sender defaults to a fixed address so tests can check the IP fallback when a packet
    // carries no usable A record.
    mdns::ParsedPacket parse (const Bytes& b, const juce::String& sender = "10.1.1.1")
    {
        // Copied into a buffer of exactly its size, so that ASan sees any read past the end.
        std::vector<uint8_t> exact (b.begin(), b.end());
        // An empty vector passes nullptr rather than data(), so the parser is also exercised with
        // a null pointer and zero length.
        return mdns::parsePacket (exact.empty() ? nullptr : exact.data(), exact.size(), sender);
    }

    Bytes bytesOf (const juce::MemoryBlock& block)
    {
        // Turns a JUCE MemoryBlock into the Bytes type used by the expected tables, so they
        // compare with one EXPECT_EQ.
        auto* p = static_cast<const uint8_t*> (block.getData());
        return Bytes (p, p + block.getSize());
    }

    std::string describe (const DiscoveryRecord& r)
    {
        // Joins all four fields into one string so that a failing EXPECT_EQ prints every field at
        // once, not just the first mismatch.
        return ("name=" + r.name + " ip=" + r.ip + " port=" + juce::String (r.port) + " mac=" + r.mac).toStdString();
    }
}

TEST (MdnsPacket, QueryBytes)
{
    const Bytes expected = {
        0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0,
        7, '_', 'd', 'o', 'd', 'i', 'r', 'o', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 255,
        8, '_', 'c', 'o', 'r', 'v', 'a', 'l', 'i', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 255,
        16, '_', 'c', 'o', 'r', 'v', 'a', 'l', 'i', '_', 'm', 'a', 'n', 'a', 'g', 'e', 'r',
            4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 255,
    };

    // Pins makeQuery's output byte for byte, so any change to the names, their order or the
    // per-question fields fails here.
    EXPECT_EQ (bytesOf (mdns::makeQuery()), expected);
}

TEST (MdnsPacket, AppAnnouncementBytes)
{
    const Bytes expected = {
        0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0,
        0, 12, 0, 1, 0, 0, 0x0e, 0x10, 0, 7,
        12, '_', 'c', 'o', 'r', 'v', 'a', 'l', 'i', '_', 'a', 'p', 'p', 0,
    };

    EXPECT_EQ (bytesOf (mdns::makeAppAnnouncement()), expected);
    // Checks the table's own length, so that a mistake in the expected literal cannot go
    // unnoticed.
    EXPECT_EQ (expected.size(), 36u);
}

TEST (MdnsPacket, OurQueryIsReadAsAQueryWithoutAppQuestion)
{
    const auto parsed = parse (bytesOf (mdns::makeQuery()));
    EXPECT_TRUE (parsed.isQuery);
    // None of the three names in our own query is the app's, so a device hearing our query must
    // not answer it as an app question.
    EXPECT_FALSE (parsed.asksForApp);
    EXPECT_TRUE (parsed.complete);
}

// Every case is a query, so the record must stay empty even when answers follow the questions;
// only asksForApp varies.
TEST (MdnsPacket, AppQueries)
{
    struct Case { const char* what; Packet packet; bool asks; };

    // Answers after the questions must never be read.
    Packet withAnswers (1, 1, 0, 0, 0);
    withAnswers.question (name ("dodiro_app._tcp.local"));
    withAnswers.record (name ("_corvali._tcp.local"), 12, name ("X._corvali._tcp.local"));

    Packet twice (2, 0, 0, 0, 0);
    twice.question (name ("_dodiro_app._tcp.local")).question (name ("_dodiro_app._udp.local"));

    Packet second (2, 0, 0, 0, 0);
    second.question (name ("_printer._tcp.local")).question (name ("_dodiro_app._tcp.local"));

    Packet compressed (2, 0, 0, 0, 0);
    compressed.question (name ("_tcp.local"));
    // The pointer target 12 is the first byte after the 12-byte header, i.e. the start of the
    // first question's name, so the second name reads as _dodiro_app._tcp.local.
    compressed.question (name ("_dodiro_app", 12));

    Packet upperCase (1, 0, 0, 0, 0);
    upperCase.question (name ("_DODIRO_APP._tcp.local"));

    Packet cutQuestion (1, 0, 0, 0, 0);
    // Only the name is written, so the question lacks its four trailing bytes and must not count
    // as asking for the app.
    cutQuestion.raw (name ("_dodiro_app._tcp.local")); // no QTYPE/QCLASS

    std::vector<Case> cases {
        { "questions and answers", withAnswers, true },
        { "two app questions", twice, true },
        { "app question second", second, true },
        { "app name through a pointer", compressed, true },
        { "case matters", upperCase, false },
        { "question cut short", cutQuestion, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto parsed = parse (c.packet.bytes);
        EXPECT_TRUE (parsed.isQuery);
        EXPECT_EQ (parsed.asksForApp, c.asks);
        EXPECT_TRUE (parsed.record.name.isEmpty());
    }
}

TEST (MdnsPacket, AnswerTable)
{
    struct Case
    {
        const char* what;
        Bytes packet;
        DiscoveryRecord expected;
        bool complete;
    };

    // deviceAnswer builds a complete PTR, SRV, TXT and A answer; its recordEnds are used again in
    // TruncatedAtEveryLength.
    const auto full = deviceAnswer ("LS-1", 9000, "00:11:22:33:44:55", { 192, 168, 1, 20 });

    Packet noPtr (0, 3, 0, 0);
    noPtr.record (name ("LS-1._corvali._tcp.local"), 33, srvData (9000, name ("h.local")));
    noPtr.record (name ("LS-1._corvali._tcp.local"), 16, txtData ({ "mac=AA" }));
    // Without a PTR the name stays empty, but SRV, TXT and A are still taken from records with
    // other owners.
    noPtr.record (name ("h.local"), 1, aData (10, 0, 0, 7));

    Packet noSrv (0, 3, 0, 0);
    noSrv.record (name ("_corvali._tcp.local"), 12, name ("LS-2._corvali._tcp.local"));
    noSrv.record (name ("LS-2._corvali._tcp.local"), 16, txtData ({ "mac=BB" }));
    noSrv.record (name ("h.local"), 1, aData (10, 0, 0, 8));

    Packet noTxt (0, 3, 0, 0);
    noTxt.record (name ("_corvali._tcp.local"), 12, name ("LS-3._corvali._tcp.local"));
    noTxt.record (name ("LS-3._corvali._tcp.local"), 33, srvData (80, name ("h.local")));
    noTxt.record (name ("h.local"), 1, aData (10, 0, 0, 9));

    Packet noA (0, 3, 0, 0);
    noA.record (name ("_corvali._tcp.local"), 12, name ("LS-4._corvali._tcp.local"));
    noA.record (name ("LS-4._corvali._tcp.local"), 33, srvData (9000, name ("h.local")));
    noA.record (name ("LS-4._corvali._tcp.local"), 16, txtData ({ "mac=CC" }));

    Packet noAnswers (0, 0, 0, 2);
    // Both records sit in the additional section, with no answers, yet the expected record stays
    // empty apart from the sender fallback.
    noAnswers.record (name ("_corvali._tcp.local"), 12, name ("LS-5._corvali._tcp.local"));
    noAnswers.record (name ("LS-5._corvali._tcp.local"), 33, srvData (9000, name ("h.local")));

    // Several of each kind: the last one wins; additional records count like answers,
    // authority records are skipped.
    Packet several (0, 4, 1, 3);
    several.record (name ("_corvali._tcp.local"), 12, name ("first._corvali._tcp.local"));
    several.record (name ("h.local"), 1, aData (1, 1, 1, 1));
    several.record (name ("x.local"), 33, srvData (1111, name ("h.local")));
    several.record (name ("x.local"), 16, txtData ({ "mac=11" }));
    several.record (name ("x.local"), 12, name ("authority._corvali._tcp.local"));
    several.record (name ("_corvali._tcp.local"), 12, name ("last._corvali._tcp.local"));
    several.record (name ("h.local"), 1, aData (2, 2, 2, 2));
    // Two mac= strings in one TXT: the expected value is 33, so within a record the later string
    // also wins.
    several.record (name ("x.local"), 16, txtData ({ "mac=22", "mac=33" }));

    Packet txtVariants (0, 3, 0, 0);
    // MAC= in capitals is not matched; the expected mac is empty.
    txtVariants.record (name ("x.local"), 16, txtData ({ "MAC=AA:BB", "model=1" }));
    // The expected mac is empty, so the empty string ends the walk before mac=after-empty is
    // reached.
    txtVariants.record (name ("x.local"), 16, txtData ({ "a=1", "", "mac=after-empty" }));
    txtVariants.record (name ("x.local"), 16, txtData ({ "mac=" }));

    // A TXT string longer than its record: the walk stops there, the strings before count.
    Packet txtOverrun (0, 2, 0, 0);
    // The second string claims 40 bytes but only 4 remain, so mac=OK from the first string is kept
    // and the following A record is still read.
    txtOverrun.record (name ("x.local"), 16, { 6, 'm', 'a', 'c', '=', 'O', 'K', 40, 'm', 'a', 'c', '=' });
    txtOverrun.record (name ("h.local"), 1, aData (9, 9, 9, 9));

    // Malformed data inside well-delimited records: those records set nothing, the rest goes on.
    Packet badData (0, 4, 0, 0);
    // Three bytes cannot hold an IPv4 address, five cannot hold the SRV fields plus a target, and
    // the PTR label claims 5 bytes but has 2.
    badData.record (name ("h.local"), 1, { 1, 2, 3 });
    badData.record (name ("x.local"), 33, { 0, 0, 0, 0, 0x23 });
    badData.record (name ("x.local"), 12, { 5, 'a', 'b' });
    // Type 5 carries a well-formed name but is not one of the types the record is built from.
    badData.record (name ("h.local"), 5, name ("alias.local"));

    // Unknown types are skipped by their length.
    Packet otherTypes (0, 3, 0, 0);
    otherTypes.record (name ("h.local"), 28, Bytes (16, 0xfe));
    otherTypes.record (name ("_corvali._tcp.local"), 12, name ("LS-6._corvali._tcp.local"));
    // A length of 300 needs both RDLENGTH bytes, so a reader using only the low byte would land
    // inside the data.
    otherTypes.record (name ("h.local"), 47, Bytes (300, 0x00));

    // RDLENGTH past the end of the datagram.
    Packet rdataPastEnd (0, 2, 0, 0);
    rdataPastEnd.record (name ("_corvali._tcp.local"), 12, name ("LS-7._corvali._tcp.local"));
    // The last argument overrides RDLENGTH; the PTR before it still counts but complete turns
    // false.
    rdataPastEnd.record (name ("h.local"), 1, aData (3, 3, 3, 3), 200);

    // More records announced than present.
    Packet countTooHigh (0, 9, 0, 0);
    countTooHigh.record (name ("_corvali._tcp.local"), 12, name ("LS-8._corvali._tcp.local"));

    // Compression pointers.
    Packet forward (0, 1, 0, 0);
    // The target is 12 header bytes, 21 wire bytes of _corvali._tcp.local, 10 fixed record bytes
    // and the 2-byte pointer itself, i.e. the first byte after the data.
    forward.record (name ("_corvali._tcp.local"), 12, pointer (12 + 21 + 10 + 2));
    forward.raw (name ("fwd._corvali._tcp.local"));

    Packet farAway (0, 2, 0, 0); // an offset of 256 or more is followed
    {
        Bytes data (260, 0);
        const auto target = name ("far._corvali._tcp.local");
        data.insert (data.end(), target.begin(), target.end());
        farAway.record (name ("h.local"), 99, data);
    }
    // 9 is the wire length of h.local, and 260 zero bytes push the name past offset 256, so the
    // pointer needs its high byte.
    const int farAt = 12 + 9 + 10 + 260;
    farAway.record (name ("_corvali._tcp.local"), 12, pointer (farAt));

    Packet selfLoop (0, 1, 0, 0);
    // The name starts at offset 12 + 21 + 10, the first data byte, and its pointer refers back to
    // itself.
    selfLoop.record (name ("_corvali._tcp.local"), 12, name ("loop", 12 + 21 + 10));

    Packet twoLoop (0, 1, 0, 0); // a -> b -> a ...
    {
        const int a = 12 + 21 + 10;
        // Offset a holds label a and a + 4 holds label b, since 1, 'a', 0xC0 and the offset byte
        // take four bytes; each pointer refers to the other label.
        twoLoop.record (name ("_corvali._tcp.local"), 12, Bytes { 1, 'a', 0xC0, (uint8_t) (a + 4) , 1, 'b', 0xC0, (uint8_t) a });
    }

    Packet pointerPastEnd (0, 1, 0, 0);
    // 0x3fff is the largest offset a pointer can hold, far beyond the datagram; only the target
    // fails, the walk continues.
    pointerPastEnd.record (name ("_corvali._tcp.local"), 12, pointer (0x3fff));

    Packet ownerPointerPastEnd (0, 1, 0, 0);
    // A bad owner name leaves the record's length unknown, so the walk cannot go on and complete
    // turns false.
    ownerPointerPastEnd.record (pointer (0x3000), 1, aData (4, 4, 4, 4));

    // Names longer than 255 bytes on the wire, directly and through pointers.
    const std::string label63 (63, 'x');
    // long254, at the limit, must be accepted in full; long255 must be refused.
    const std::string long255 = label63 + "." + label63 + "." + label63 + "." + label63; // 256 wire bytes
    const std::string long254 = label63 + "." + label63 + "." + label63 + "." + std::string (61, 'x');
    Packet oversizedTarget (0, 2, 0, 0);
    oversizedTarget.record (name ("_corvali._tcp.local"), 12, name (long255));
    // The oversized target only drops the PTR; the A record after it is still read.
    oversizedTarget.record (name ("h.local"), 1, aData (5, 5, 5, 5));

    Packet longestTarget (0, 1, 0, 0);
    longestTarget.record (name ("_corvali._tcp.local"), 12, name (long254));

    Packet oversizedOwner (0, 2, 0, 0);
    oversizedOwner.record (name ("h.local"), 1, aData (6, 6, 6, 6));
    // An oversized owner stops the walk like a bad owner pointer, so only the first A record
    // applies.
    oversizedOwner.record (name (long255), 1, aData (7, 7, 7, 7));

    Packet oversizedByPointers (0, 1, 0, 0);
    {
        // Four labels of 63 bytes, each ending in a pointer to the one before: 256 wire bytes
        // when read from the last. The data starts with a pointer to the last.
        const int first = 12 + 21 + 10 + 2;
        // Each label is placed at first + chain size so its offset is known before it is written;
        // the first ends in a zero byte.
        Bytes chain;
        int previous = -1, last = -1;
        for (int i = 0; i < 4; ++i)
        {
            const int here = first + (int) chain.size();
            chain.push_back (63);
            chain.insert (chain.end(), 63, 'y');
            if (previous < 0)
                chain.push_back (0);
            else
                chain.insert (chain.end(), { (uint8_t) (0xC0 | (previous >> 8)), (uint8_t) (previous & 0xff) });
            // The next label points back to this one, and the data's opening pointer goes to the
            // last one written.
            previous = last = here;
        }
        Bytes data = pointer (last);
        data.insert (data.end(), chain.begin(), chain.end());
        oversizedByPointers.record (name ("_corvali._tcp.local"), 12, data);
    }

    // Builds an expected record; the name goes through fromUTF8 so non-ASCII names compare the
    // same way as parsed ones.
    auto rec = [] (const char* n, const char* ip, int port, const char* mac)
    {
        DiscoveryRecord r;
        r.name = juce::String::fromUTF8 (n);
        r.ip = ip;
        r.port = port;
        r.mac = mac;
        return r;
    };

    const auto sender = "10.1.1.1";
    std::vector<Case> cases {
        { "well-formed", full.bytes, rec ("LS-1._corvali._tcp.local", "192.168.1.20", 9000, "00:11:22:33:44:55"), true },
        { "no PTR", noPtr.bytes, rec ("", "10.0.0.7", 9000, "AA"), true },
        { "no SRV", noSrv.bytes, rec ("LS-2._corvali._tcp.local", "10.0.0.8", 0, "BB"), true },
        { "no TXT", noTxt.bytes, rec ("LS-3._corvali._tcp.local", "10.0.0.9", 80, ""), true },
        { "no A: the sender", noA.bytes, rec ("LS-4._corvali._tcp.local", sender, 9000, "CC"), true },
        { "ANCOUNT 0", noAnswers.bytes, rec ("", sender, 0, ""), true },
        { "several of each: last wins", several.bytes, rec ("last._corvali._tcp.local", "2.2.2.2", 1111, "33"), true },
        { "TXT without mac=", txtVariants.bytes, rec ("", sender, 0, ""), true },
        { "TXT string past its record", txtOverrun.bytes, rec ("", "9.9.9.9", 0, "OK"), true },
        { "malformed record data", badData.bytes, rec ("", sender, 0, ""), true },
        { "other types skipped", otherTypes.bytes, rec ("LS-6._corvali._tcp.local", sender, 0, ""), true },
        { "RDLENGTH past the end", rdataPastEnd.bytes, rec ("LS-7._corvali._tcp.local", sender, 0, ""), false },
        { "ANCOUNT too high", countTooHigh.bytes, rec ("LS-8._corvali._tcp.local", sender, 0, ""), false },
        { "forward pointer", forward.bytes, rec ("fwd._corvali._tcp.local", sender, 0, ""), true },
        { "pointer beyond 256", farAway.bytes, rec ("far._corvali._tcp.local", sender, 0, ""), true },
        { "pointer to itself", selfLoop.bytes, rec ("loop.loop.loop.loop.loop.loop.loop.loop.loop.loop.loop.", sender, 0, ""), true },
        { "two pointers in a loop", twoLoop.bytes, rec ("a.b.a.b.a.b.a.b.a.b.a.", sender, 0, ""), true },
        { "pointer past the end", pointerPastEnd.bytes, rec ("", sender, 0, ""), true },
        { "owner pointer past the end", ownerPointerPastEnd.bytes, rec ("", sender, 0, ""), false },
        { "oversized target", oversizedTarget.bytes, rec ("", "5.5.5.5", 0, ""), true },
        { "longest target", longestTarget.bytes, rec (long254.c_str(), sender, 0, ""), true },
        { "oversized owner", oversizedOwner.bytes, rec ("", "6.6.6.6", 0, ""), false },
        { "oversized through pointers", oversizedByPointers.bytes, rec ("", sender, 0, ""), true },
        { "empty", {}, rec ("", sender, 0, ""), false },
        { "header only, no counts", Packet (0, 0, 0, 0).bytes, rec ("", sender, 0, ""), true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto parsed = parse (c.packet, sender);
        EXPECT_FALSE (parsed.isQuery);
        EXPECT_EQ (describe (parsed.record), describe (c.expected));
        EXPECT_EQ (parsed.complete, c.complete);
    }
}

// Cut at every length: only the records wholly inside count, and nothing is read beyond.
TEST (MdnsPacket, TruncatedAtEveryLength)
{
    const auto full = deviceAnswer ("LS-1", 9000, "00:11:22:33:44:55", { 192, 168, 1, 20 });
    ASSERT_EQ (full.recordEnds.size(), 4u);

    for (size_t length = 0; length <= full.bytes.size(); ++length)
    {
        SCOPED_TRACE ("length " + std::to_string (length));
        // Every length from 0 to the full size is tried, so each record is seen both whole and cut
        // at every byte.
        const Bytes cut (full.bytes.begin(), full.bytes.begin() + (long) length);
        const auto parsed = parse (cut, "10.9.9.9");

        const auto& ends = full.recordEnds;
        EXPECT_EQ (parsed.record.name, length >= ends[0] ? "LS-1._corvali._tcp.local" : "");
        EXPECT_EQ (parsed.record.port, length >= ends[1] ? 9000 : 0);
        EXPECT_EQ (parsed.record.mac, length >= ends[2] ? "00:11:22:33:44:55" : "");
        EXPECT_EQ (parsed.record.ip, length >= ends[3] ? "192.168.1.20" : "10.9.9.9");
        // Any cut short of the full size must leave complete false, even when the cut falls on a
        // record boundary.
        EXPECT_EQ (parsed.complete, length == full.bytes.size());
    }
}

TEST (MdnsPacket, ReadNameStopsAtTheEnd)
{
    // Each input runs out before the name is finished: a label longer than what remains, a pointer
    // missing its second byte, and no terminating zero.
    const Bytes labelPastEnd { 5, 'a', 'b' };
    const Bytes halfPointer { 1, 'a', 0xC0 };
    const Bytes noTerminator { 1, 'a', 1, 'b' };

    for (auto* bytes : { &labelPastEnd, &halfPointer, &noTerminator })
    {
        size_t cursor = 0;
        juce::String n;
        EXPECT_FALSE (mdns::readName (bytes->data(), bytes->size(), cursor, n));
        // A failed read must leave the cursor where it was.
        EXPECT_EQ (cursor, 0u);
    }

    // The first name ends at offset 5; the pointer at 5 refers to offset 2, where label b starts.
    const Bytes good { 1, 'a', 1, 'b', 0, 0xC0, 2 };
    size_t cursor = 0;
    juce::String n;
    ASSERT_TRUE (mdns::readName (good.data(), good.size(), cursor, n));
    EXPECT_EQ (n, "a.b");
    // The cursor stops after the zero byte, not at its end.
    EXPECT_EQ (cursor, 5u);
    ASSERT_TRUE (mdns::readName (good.data(), good.size(), cursor, n));
    EXPECT_EQ (n, "b");
    // Following a pointer advances the cursor only past the 2 pointer bytes, not past the name it
    // refers to.
    EXPECT_EQ (cursor, 7u);
}

// Label bytes become text only when they are strict UTF-8; anything else is taken byte by
// byte, so no malformed sequence ever reaches a String.
TEST (MdnsPacket, LabelText)
{
    struct Case { const char* what; Bytes label; juce::String expected; };

    const std::vector<Case> cases {
        { "UTF-8", { 'B', 0xC3, 0xBC, 'r', 'o' }, juce::String::fromUTF8 ("B\xc3\xbcro") },
        { "overlong zero", { 'a', 0xC0, 0x80, 'b' }, juce::String::charToString (0xC0) + juce::String::charToString (0x80) },
        { "surrogate", { 0xED, 0xA0, 0x80 }, juce::String::charToString (0xED) + juce::String::charToString (0xA0) + juce::String::charToString (0x80) },
        { "past U+10FFFF", { 0xF4, 0x90, 0x80, 0x80 }, juce::String::charToString (0xF4) + juce::String::charToString (0x90) + juce::String::charToString (0x80) + juce::String::charToString (0x80) },
        { "cut sequence", { 'x', 0xE2, 0x82 }, "x" + juce::String::charToString (0xE2) + juce::String::charToString (0x82) },
        { "zero byte ends it", { 'a', 'b', 0, 'c' }, "ab" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Packet p (0, 1, 0, 0);
        // The label is wrapped in a length byte and a zero, and used as a PTR target so the text
        // arrives in record.name.
        Bytes target { (uint8_t) c.label.size() };
        target.insert (target.end(), c.label.begin(), c.label.end());
        target.push_back (0);
        p.record (name ("_corvali._tcp.local"), 12, target);

        auto parsed = parse (p.bytes);
        auto text = parsed.record.name;
        // Only the overlong case has 0xC0 at index 1; its a and b are cut away so that only the
        // two bytes taken one by one are compared.
        if (c.label.size() > 1 && c.label[1] == 0xC0)
            text = text.substring (1, 3); // between the a and the b
        EXPECT_EQ (text, c.expected);
        // Copying must give the same text, so the String holds nothing a copy would change.
        EXPECT_EQ (text.substring (0), text); // copies cleanly
    }
}

TEST (MdnsPacket, WriteLabel)
{
    // end is the position just after the written label, or -1 when the label is refused.
    struct Case { const char* what; juce::String label; size_t bufferSize, position; int end; Bytes written; };
    const std::string longest (63, 'x'), tooLong (64, 'x');

    const Case cases[] = {
        { "fits at the start",          "_tcp", 8, 0, 5, { 4, '_', 't', 'c', 'p' } },
        { "fits at a position",         "ab",   8, 5, 8, { 2, 'a', 'b' } },
        { "UTF-8 bytes counted",        juce::String::fromUTF8 ("\xc3\xa9"), 4, 0, 3, { 2, 0xc3, 0xa9 } },
        { "one byte short",             "ab",   7, 5, -1, {} },
        { "position past the end",      "a",    4, 9, -1, {} },
        { "empty label",                "",     8, 0, -1, {} },
        { "63 bytes: the longest",      longest.c_str(), 80, 0, 64, {} },
        { "64 bytes: reads as pointer", tooLong.c_str(), 80, 0, -1, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The buffer is prefilled with 0xee so a refused call can be shown to have written
        // nothing.
        Bytes buffer (c.bufferSize, 0xee);
        const auto end = mdns::writeLabel (buffer.data(), buffer.size(), c.position, c.label);
        EXPECT_EQ (end, c.end);

        if (end < 0)
        {
            EXPECT_EQ (buffer, Bytes (c.bufferSize, 0xee)); // nothing written
        }
        else if (! c.written.empty())
        {
            EXPECT_EQ (Bytes (buffer.begin() + (long) c.position, buffer.begin() + end), c.written);
        }
    }

    // Labels written one after another and a zero byte read back as the dotted name.
    Bytes buffer (32, 0);
    int at = 0;
    // Each call starts where the previous one ended; after a refusal the -1 would turn into a huge
    // position and also be refused.
    for (auto* label : { "_dodiro", "_tcp", "local" })
        at = mdns::writeLabel (buffer.data(), buffer.size(), (size_t) at, label);
    ASSERT_GT (at, 0);
    // writeLabel writes no terminator, so the zero is added here before reading the name back.
    buffer[(size_t) at] = 0;
    size_t cursor = 0;
    juce::String read;
    ASSERT_TRUE (mdns::readName (buffer.data(), buffer.size(), cursor, read));
    EXPECT_EQ (read, "_dodiro._tcp.local");
    // The cursor passes the zero byte, one past the last label's end.
    EXPECT_EQ (cursor, (size_t) at + 1);
}

TEST (MdnsPacket, ReadQuestion)
{
    // Two questions, the second's name a pointer into the first.
    Bytes data = name ("_corvali._tcp.local");
    // The 12 and 255 go after the name as the four bytes of the first question's type and class.
    put16 (data, 12);
    put16 (data, 255);
    const auto second = data.size();
    data.push_back (3);
    for (char ch : std::string ("abc"))
        data.push_back ((uint8_t) ch);
    // The first name begins with _corvali, a length byte plus 8 characters, so offset 9 is where
    // _tcp starts.
    const auto tail = pointer (9); // "_tcp.local" in the first name
    data.insert (data.end(), tail.begin(), tail.end());
    put16 (data, 1);
    put16 (data, 1);

    size_t cursor = 0;
    juce::String q;
    ASSERT_TRUE (mdns::readQuestion (data.data(), data.size(), cursor, q));
    EXPECT_EQ (q, "_corvali._tcp.local");
    // The four type and class bytes are consumed too, so the cursor lands at the start of the
    // second question.
    EXPECT_EQ (cursor, second);
    ASSERT_TRUE (mdns::readQuestion (data.data(), data.size(), cursor, q));
    EXPECT_EQ (q, "abc._tcp.local");
    EXPECT_EQ (cursor, data.size());

    // Cut anywhere inside the second question: refused, cursor and name left alone.
    for (size_t length = second; length < data.size(); ++length)
    {
        SCOPED_TRACE ("cut at " + std::to_string (length));
        const Bytes cut (data.begin(), data.begin() + (long) length);
        size_t c = second;
        // The name starts as unchanged to show that a refused question leaves it as it was.
        juce::String n ("unchanged");
        EXPECT_FALSE (mdns::readQuestion (cut.data(), cut.size(), c, n));
        EXPECT_EQ (c, second);
        EXPECT_EQ (n, "unchanged");
    }
}
