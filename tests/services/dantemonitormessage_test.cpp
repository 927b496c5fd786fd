// The Dante monitoring-message parser on its own: whole messages of the vendor only, and every
// truncation rejected without reading past it.

#include <gtest/gtest.h>

#include "services/dantemonitormessage.h"
#include "services/dantetestmessages.h"

#include <algorithm>
#include <memory>

namespace
{
    using dantetest::Bytes;
    using dantetest::head;
    using dantetest::body;
    using dantetest::sourceId;
    using dantetest::sourceProcess;

    Bytes firstBytes (const Bytes& bytes, size_t n)
    {
        // n must not exceed the size; the cast to long is for the iterator arithmetic.
        return Bytes (bytes.begin(), bytes.begin() + (long) n);
    }

    // An empty input becomes a null pointer with size 0, so the parser also sees the null case.
    danteMonitoring::Message parse (const Bytes& h, const Bytes& b)
    {
        // Exact-size copies, so that ASan sees any read past the end.
        std::unique_ptr<uint8_t[]> hc (h.empty() ? nullptr : new uint8_t[h.size()]);
        std::unique_ptr<uint8_t[]> bc (b.empty() ? nullptr : new uint8_t[b.size()]);
        // Copying an empty range writes nothing, so the null targets are never written.
        std::copy (h.begin(), h.end(), hc.get());
        std::copy (b.begin(), b.end(), bc.get());
        return danteMonitoring::parse (hc.get(), h.size(), bc.get(), b.size());
    }
}

TEST (DanteMonitorMessage, AcceptsOnlyWholeMessagesOfTheVendor)
{
    struct Row { const char* what; Bytes h, b; bool valid; uint16_t type; };
    // As the rows show, the claimed total must be at least 32 bytes (24 of header plus 8 of body),
    // and 31 is rejected. A larger claim, such as 9000, is accepted. The header itself must be 24
    // bytes and the body 8. An invalid result carries type 0.
    const Row rows[] = {
        { "receive channels changed", head(), body (258), true, 258 },
        { "receive error, long body", head (0xFFFF, 40), body (272, 16), true, 272 },
        { "claimed length over what was handed", head (0xFFFF, 9000), body (272), true, 272 },
        { "other type", head(), body (256), true, 256 },
        { "bad marker", head (0xFFFE), body (272), false, 0 },
        { "other vendor", head (0xFFFF, 32, "Audinatf"), body (272), false, 0 },
        { "body handed short", head(), body (272, 7), false, 0 },
        { "body claimed short", head (0xFFFF, 31), body (272), false, 0 },
        { "head short", firstBytes (head(), 23), body (272), false, 0 },
        { "no body", head(), {}, false, 0 },
        { "nothing", {}, {}, false, 0 },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto m = parse (row.h, row.b);
        EXPECT_EQ (m.valid, row.valid);
        EXPECT_EQ (m.type, row.type);
        if (row.valid)
        {
            EXPECT_EQ (m.deviceId, sourceId);
            EXPECT_EQ (m.processId, sourceProcess);
        }
    }
}

TEST (DanteMonitorMessage, EveryTruncationIsRejectedWithoutReadingPastIt)
{
    const auto h = head(), b = body (272);
    // Every strict prefix is tried: 24 for the header and 8 for the body, starting with the empty
    // one, which reaches the parser as a null pointer.
    for (size_t n = 0; n < h.size(); ++n)
        EXPECT_FALSE (parse (firstBytes (h, n), b).valid) << "head of " << n;
    for (size_t n = 0; n < b.size(); ++n)
        EXPECT_FALSE (parse (h, firstBytes (b, n)).valid) << "body of " << n;
}
