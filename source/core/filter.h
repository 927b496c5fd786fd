#pragma once

#include <juce_core/juce_core.h>

// One second-order room or equaliser filter of a loudspeaker: its settings as the user and
// the device see them, and the biquad coefficients that follow from them at the devices'
// processing rate. A plain value: copies are independent and carry every field.
//
// Transfer function: (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2). The device is sent
// b0, b1, b2, -a1 and -a2 only, so the unity form (b0 = 1, the other five 0) passes audio
// unchanged; the response graph recognises it by a0 + a1 + a2 == 0.
class Filter
{
public:
    // The rate the devices process at, and so the rate the coefficients are computed for.
    static constexpr int sampleRate = 96000;

    Filter() = default;
    Filter (const Filter&) = default;
    Filter& operator= (const Filter&) = default;

    // Recomputes a0 to b2 from type, fc, g and q, and touches nothing else.
    // "COEFF", and "NOTCH" with a gain of exactly 0, give the unity form; a type that is none
    // of "NOTCH", "LPS", "HPS", "LP", "HP", "COEFF" (compared case-sensitively) leaves the
    // coefficients as they are. Settings that describe no stable biquad (q not above 0,
    // fc not strictly between 0 Hz and the Nyquist frequency, a non-finite value, or a result
    // that overflows) also give the unity form, so such a filter never sends NaN or an
    // unstable filter to a device and draws as 0 dB.
    void calculateCoefficients();

    int x = 1;                              // slot among the loudspeaker's 20 filters, 0 to 19
    juce::String owner { "DEVICE" };        // who set the filter
    juce::String type { "NOTCH" };          // "NOTCH", "LPS", "HPS", "LP", "HP" or "COEFF"
    double fc = 10.0;                       // Hz: centre of "NOTCH", corner of the others
    double g = 0.0;                         // dB; used by "NOTCH", "LPS" and "HPS"
    double q = 1.0;

    double a0 = 0.0, a1 = 0.0, a2 = 0.0;    // denominator
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;    // numerator

    bool changed = false;                   // waiting to be written to the loudspeaker
};
