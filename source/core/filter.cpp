#include "core/filter.h"

#include <cmath>
#include <limits>

namespace
{
    struct Coefficients
    {
        double b0, b1, b2, a0, a1, a2;
    };

    constexpr Coefficients unity { 1.0, 0.0, 0.0, 0.0, 0.0, 0.0 };

    // The devices' frequency mapping uses 2 pi in single precision; using the exact value
    // would shift every stored coefficient away from what the devices were tuned with.
    constexpr double twoPi = static_cast<double> (juce::MathConstants<float>::twoPi);
    static_assert (twoPi == 6.2831854820251465, "2 pi must be the single-precision value");

    bool isFinite (const Coefficients& k)
    {
        return std::isfinite (k.b0) && std::isfinite (k.b1) && std::isfinite (k.b2)
            && std::isfinite (k.a0) && std::isfinite (k.a1) && std::isfinite (k.a2);
    }

    // Peaking filter. Its divisor is rounded to single precision, so a0 ends within float
    // rounding of 1 rather than exactly 1; the devices expect exactly these values.
    bool peaking (double alpha, double c, double A, Coefficients& k)
    {
        const double divisor = 1.0 + alpha / A;

        // Converting a double beyond the float range is undefined; such a Q is unusable anyway.
        if (! (std::abs (divisor) <= (double) std::numeric_limits<float>::max()))
            return false;

        const auto n = static_cast<double> (static_cast<float> (divisor));

        k.b0 = (1.0 + alpha * A) / n;
        k.b1 = -2.0 * c / n;
        k.b2 = (1.0 - alpha * A) / n;
        k.a0 = (1.0 + alpha / A) / n;
        k.a1 = -2.0 * c / n;
        k.a2 = (1.0 - alpha / A) / n;
        return true;
    }

    void lowShelf (double alpha, double c, double A, Coefficients& k)
    {
        const double s = 2.0 * std::sqrt (A) * alpha;
        const double d = (A + 1.0) + (A - 1.0) * c + s;

        k.b0 = A * ((A + 1.0) - (A - 1.0) * c + s) / d;
        k.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c) / d;
        k.b2 = A * ((A + 1.0) - (A - 1.0) * c - s) / d;
        k.a0 = d / d;
        k.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c) / d;
        k.a2 = ((A + 1.0) + (A - 1.0) * c - s) / d;
    }

    void highShelf (double alpha, double c, double A, Coefficients& k)
    {
        const double s = 2.0 * std::sqrt (A) * alpha;
        const double d = (A + 1.0) - (A - 1.0) * c + s;

        k.b0 = A * ((A + 1.0) + (A - 1.0) * c + s) / d;
        k.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / d;
        k.b2 = A * ((A + 1.0) + (A - 1.0) * c - s) / d;
        k.a0 = d / d;
        k.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / d;
        k.a2 = ((A + 1.0) - (A - 1.0) * c - s) / d;
    }

    void lowPass (double alpha, double c, Coefficients& k)
    {
        const double d = 1.0 + alpha;

        k.b0 = (1.0 - c) / 2.0 / d;
        k.b1 = (1.0 - c) / d;
        k.b2 = (1.0 - c) / 2.0 / d;
        k.a0 = d / d;
        k.a1 = -2.0 * c / d;
        k.a2 = (1.0 - alpha) / d;
    }

    void highPass (double alpha, double c, Coefficients& k)
    {
        const double d = 1.0 + alpha;

        k.b0 = (1.0 + c) / 2.0 / d;
        k.b1 = -(1.0 + c) / d;
        k.b2 = (1.0 + c) / 2.0 / d;
        k.a0 = d / d;
        k.a1 = -2.0 * c / d;
        k.a2 = (1.0 - alpha) / d;
    }
}

void Filter::calculateCoefficients()
{
    const bool isPeaking   = type == "NOTCH";
    const bool isLowShelf  = type == "LPS";
    const bool isHighShelf = type == "HPS";
    const bool isLowPass   = type == "LP";
    const bool isHighPass  = type == "HP";

    if (! (isPeaking || isLowShelf || isHighShelf || isLowPass || isHighPass || type == "COEFF"))
        return; // unknown types keep whatever coefficients they were given

    auto k = unity;

    if (type != "COEFF" && ! (isPeaking && g == 0.0))
    {
        const double w0 = fc * twoPi / (double) sampleRate;
        const double A = std::sqrt (std::pow (10.0, g / 20.0));
        const double alpha = std::sin (w0) / (2.0 * q);
        const double c = std::cos (w0);

        // Outside 0 < w0 < pi or with q <= 0 the formulas divide by zero or put poles on or
        // outside the unit circle; NaN comparisons fail here too.
        const bool usesGain = ! (isLowPass || isHighPass);
        const bool usable = q > 0.0 && std::isfinite (q)
                         && w0 > 0.0 && w0 < juce::MathConstants<double>::pi
                         && (! usesGain || std::isfinite (g));

        bool computed = usable;

        if (usable)
        {
            if (isPeaking)          computed = peaking (alpha, c, A, k);
            else if (isLowShelf)    lowShelf (alpha, c, A, k);
            else if (isHighShelf)   highShelf (alpha, c, A, k);
            else if (isLowPass)     lowPass (alpha, c, k);
            else                    highPass (alpha, c, k);
        }

        // An extreme gain or Q can still overflow; the device must never receive NaN or inf.
        if (! computed || ! isFinite (k))
            k = unity;
    }

    a0 = k.a0;
    a1 = k.a1;
    a2 = k.a2;
    b0 = k.b0;
    b1 = k.b1;
    b2 = k.b2;
}
