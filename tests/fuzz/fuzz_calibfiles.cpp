// libFuzzer target: the files the calibration cloud sends back. The input is a frequency-response
// file for the loudspeaker's reader, and a result archive entry name and a device barcode for the
// two name filters; the checks below are what the filters must never let through. Inputs grow to
// the result file cap (calibfiles.options), where a pass that is not linear shows as a time-out.

#include "core/jsonutil.h"
#include "fuzzsupport.h"
#include "services/calibrationservice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    const juce::File& scratch()
    {
        static const juce::File f = juce::File::createTempFile ("fuzz.tt");
        return f;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& l = fuzzsupport::sharedLoudspeaker();

    // (Writing no bytes deletes the file: the reader then reports it missing.) A file is text
    // when its bytes up to the first zero are UTF-8.
    scratch().replaceWithData (data, size);
    const auto* zero = size > 0 ? std::memchr (data, 0, size) : nullptr;
    const auto textBytes = zero != nullptr ? (size_t) (static_cast<const uint8_t*> (zero) - data) : size;
    if (l.readFrequencyResponseFile (scratch()) != (size > 0 && JsonUtil::isValidUtf8 (data, textBytes)))
        std::abort();

    for (auto& p : l.getFrequencyResponse().points)
        if (! (p.freq > 15.0f))
            std::abort();

    // An archive entry's name has at most 65535 bytes.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) std::min (size, (size_t) 65535));

    const auto path = CalibrationService::safeEntryPath (text);
    if (path.isNotEmpty())
    {
        const auto folder = juce::File ("/nonexistent/results");
        if (! folder.getChildFile (path).isAChildOf (folder) || path.containsChar (0x5c))
            std::abort();
    }

    const auto name = CalibrationService::fileNameForBarcode (text);
    if (! name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"))
        std::abort();

    return 0;
}
