#include <gtest/gtest.h>

#include "core/filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
    constexpr double exactTwoPi = 6.283185307179586476925287;
    constexpr double singleTwoPi = 6.2831854820251465; // 2 pi rounded to a 32-bit float
    constexpr double fs = 96000.0;
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    const double infinite = std::numeric_limits<double>::infinity();

    // b0, b1, b2, a0, a1, a2
    using Coeffs = std::array<double, 6>;

    Coeffs coeffsOf (const Filter& f) { return { f.b0, f.b1, f.b2, f.a0, f.a1, f.a2 }; }

    const Coeffs unityForm { 1.0, 0.0, 0.0, 0.0, 0.0, 0.0 };

    struct Settings
    {
        const char* type;
        double fc, g, q;
    };

    Filter makeFilter (const Settings& s)
    {
        Filter f;
        f.type = s.type;
        f.fc = s.fc;
        f.g = s.g;
        f.q = s.q;
        return f;
    }

    // The cookbook designs written out independently, normalised so that a0 = 1.
    Coeffs textbook (const Settings& s, double twoPi)
    {
        const juce::String type (s.type);
        const double w0 = twoPi * s.fc / fs;
        const double A = std::pow (10.0, s.g / 40.0);
        const double sn = std::sin (w0);
        const double cs = std::cos (w0);
        const double alpha = sn / (2.0 * s.q);
        const double oneMinusCos = 2.0 * std::pow (std::sin (w0 / 2.0), 2.0);
        const double onePlusCos  = 2.0 * std::pow (std::cos (w0 / 2.0), 2.0);

        Coeffs k {};

        if (type == "NOTCH")
            k = { 1.0 + alpha * A, -2.0 * cs, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cs, 1.0 - alpha / A };
        else if (type == "LP")
            k = { oneMinusCos / 2.0, oneMinusCos, oneMinusCos / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha };
        else if (type == "HP")
            k = { onePlusCos / 2.0, -onePlusCos, onePlusCos / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha };
        else
        {
            const double sq = 2.0 * std::sqrt (A) * alpha;
            const double p = A + 1.0, m = A - 1.0;

            if (type == "LPS")
                k = { A * (p - m * cs + sq), 2.0 * A * (m - p * cs), A * (p - m * cs - sq),
                      p + m * cs + sq, -2.0 * (m + p * cs), p + m * cs - sq };
            else
                k = { A * (p + m * cs + sq), -2.0 * A * (m + p * cs), A * (p + m * cs - sq),
                      p - m * cs + sq, 2.0 * (m - p * cs), p - m * cs - sq };
        }

        const double norm = k[3];
        for (auto& v : k)
            v /= norm;

        return k;
    }

    // Magnitude of the record's transfer function at frequency f (Hz).
    double magnitudeAt (const Filter& f, double hz)
    {
        const auto z1 = std::polar (1.0, -exactTwoPi * hz / fs);
        const auto z2 = z1 * z1;
        return std::abs ((f.b0 + f.b1 * z1 + f.b2 * z2) / (f.a0 + f.a1 * z1 + f.a2 * z2));
    }

    double dB (double gain) { return 20.0 * std::log10 (gain); }

    // Across the range the editors and the calibration produce, and beyond it towards the
    // limits of the formulas: 1 Hz to near Nyquist, Q 0.1 to 20, gains small to large.
    const Settings designs[] = {
        { "NOTCH", 1000.0,    6.0,   1.0   },
        { "NOTCH", 10.0,    -20.0,   0.1   },
        { "NOTCH", 10.0,      2.0,  20.0   },
        { "NOTCH", 16000.0, -20.0,  20.0   },
        { "NOTCH", 20000.0,  12.0,   0.5   },
        { "NOTCH", 45000.0,  -6.0,   2.0   },
        { "NOTCH", 250.0,    -0.05,  5.0   },
        { "LPS",   10.0,      6.0,   0.707 },
        { "LPS",   100.0,   -20.0,   0.35  },
        { "LPS",   1000.0,    2.0,   0.5   },
        { "LPS",   16000.0, -12.0,   0.707 },
        { "LPS",   45000.0,   6.0,   0.35  },
        { "HPS",   10.0,     -6.0,   0.707 },
        { "HPS",   500.0,    20.0,   0.35  },
        { "HPS",   8000.0,   -2.5,   0.5   },
        { "HPS",   20000.0,  -20.0,  0.707 },
        { "HPS",   45000.0,   3.0,   0.35  },
        { "LP",    1.0,       0.0,   0.707 },
        { "LP",    1000.0,   12.0,   0.1   }, // the gain is ignored
        { "LP",    16000.0,   0.0,  20.0   },
        { "LP",    45000.0,  -6.0,   0.5   },
        { "HP",    1.0,       0.0,   0.707 },
        { "HP",    80.0,     -9.0,   0.5   }, // the gain is ignored
        { "HP",    12000.0,   0.0,  20.0   },
        { "HP",    45000.0,   0.0,   0.1   },
    };

    ::testing::Message describe (const Settings& s)
    {
        return ::testing::Message() << s.type << " fc=" << s.fc << " g=" << s.g << " q=" << s.q;
    }

    // Each coefficient within relative * |its value| + absolute.
    void expectCoeffsNear (const Coeffs& actual, const Coeffs& expected, double relative, double absolute)
    {
        static const char* names[] = { "b0", "b1", "b2", "a0", "a1", "a2" };

        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR (actual[i], expected[i], relative * std::abs (expected[i]) + absolute) << names[i];
    }

    double largestMagnitude (const Coeffs& k)
    {
        double largest = 0.0;
        for (const auto v : k)
            largest = std::max (largest, std::abs (v));
        return largest;
    }
}

TEST (Filter, CopiesCarryEveryFieldAndStayIndependent)
{
    Filter original;
    original.x = 7;
    original.owner = "USER";
    original.type = "HPS";
    original.fc = 250.0;
    original.g = -4.5;
    original.q = 0.5;
    original.calculateCoefficients();
    original.changed = true;

    const auto expectSame = [] (const Filter& a, const Filter& b)
    {
        EXPECT_EQ (a.x, b.x);
        EXPECT_EQ (a.owner, b.owner);
        EXPECT_EQ (a.type, b.type);
        EXPECT_EQ (a.fc, b.fc);
        EXPECT_EQ (a.g, b.g);
        EXPECT_EQ (a.q, b.q);
        EXPECT_EQ (coeffsOf (a), coeffsOf (b));
        EXPECT_EQ (a.changed, b.changed);
    };

    Filter constructed (original);
    Filter assigned;
    assigned = original;
    expectSame (constructed, original);
    expectSame (assigned, original);

    const Filter snapshot (original);
    constructed.owner = "CLOUD";
    constructed.fc = 8000.0;
    constructed.calculateCoefficients();
    constructed.changed = false;
    assigned.type = "COEFF";
    assigned.calculateCoefficients();
    expectSame (original, snapshot);
}

TEST (Filter, CoefficientsMatchTheTextbookDesigns)
{
    for (const auto& s : designs)
    {
        SCOPED_TRACE (describe (s));

        auto f = makeFilter (s);
        f.x = 12;
        f.owner = "USER";
        f.changed = true;
        f.calculateCoefficients();

        // Within a few float steps of the filter's largest coefficient: the device's arithmetic
        // is no finer, and near Nyquist a low Q magnifies the single-precision 2 pi in the
        // small coefficients. The next test checks those to double precision.
        const auto expected = textbook (s, exactTwoPi);
        expectCoeffsNear (coeffsOf (f), expected, 0.0, 1.0e-6 * largestMagnitude (expected));

        if (juce::String (s.type) == "NOTCH")
        {
            // The peaking filter is divided by 1 + alpha / A rounded to a 32-bit float, so a0
            // keeps that rounding: within float precision of 1, and 1 only when the divisor
            // needed no rounding.
            const double w0 = singleTwoPi * s.fc / fs;
            const double divisor = 1.0 + std::sin (w0) / (2.0 * s.q) / std::pow (10.0, s.g / 40.0);
            const double usedDivisor = divisor / f.a0;
            EXPECT_NEAR (usedDivisor, (double) (float) usedDivisor, 4.0 * std::numeric_limits<double>::epsilon() * usedDivisor);
            EXPECT_LE (std::abs (f.a0 - 1.0), std::ldexp (1.0, -24));
            EXPECT_EQ (f.a0 == 1.0, divisor == (double) (float) divisor);
            EXPECT_EQ (f.a1, f.b1);
        }
        else
        {
            EXPECT_EQ (f.a0, 1.0);
        }

        // Nothing but the coefficients changes.
        EXPECT_EQ (f.x, 12);
        EXPECT_EQ (f.owner, "USER");
        EXPECT_EQ (f.type, s.type);
        EXPECT_EQ (f.fc, s.fc);
        EXPECT_EQ (f.g, s.g);
        EXPECT_EQ (f.q, s.q);
        EXPECT_TRUE (f.changed);
    }
}

TEST (Filter, ResponsesHaveTheirDesignedGains)
{
    for (const auto& s : designs)
    {
        SCOPED_TRACE (describe (s));

        auto f = makeFilter (s);
        f.calculateCoefficients();

        const double dc = magnitudeAt (f, 0.0);
        const double atFc = magnitudeAt (f, s.fc);
        const double nyquist = magnitudeAt (f, fs / 2.0);
        const juce::String type (s.type);
        constexpr double tolerance = 1.0e-4; // dB

        if (type == "NOTCH")
        {
            EXPECT_NEAR (dB (dc), 0.0, tolerance);
            EXPECT_NEAR (dB (atFc), s.g, tolerance);
            EXPECT_NEAR (dB (nyquist), 0.0, tolerance);
        }
        else if (type == "LPS" || type == "HPS")
        {
            // Full gain on the shelf, half of it (in dB) at the corner, none on the other side.
            EXPECT_NEAR (dB (type == "LPS" ? dc : nyquist), s.g, tolerance);
            EXPECT_NEAR (dB (atFc), s.g / 2.0, tolerance);
            EXPECT_NEAR (dB (type == "LPS" ? nyquist : dc), 0.0, tolerance);
        }
        else
        {
            // Unity in the pass band, a zero on the other side, magnitude Q at the corner.
            EXPECT_NEAR (dB (type == "LP" ? dc : nyquist), 0.0, tolerance);
            EXPECT_NEAR (dB (atFc), dB (s.q), tolerance);
            EXPECT_LT (type == "LP" ? nyquist : dc, 1.0e-9);
        }
    }
}

TEST (Filter, MapsFrequencyWithSinglePrecisionTwoPiAndKeepsDoublePrecisionElsewhere)
{
    for (const auto& s : designs)
    {
        SCOPED_TRACE (describe (s));

        auto f = makeFilter (s);
        f.calculateCoefficients();

        // The only deliberate single-precision steps are the 2 pi factor and the peaking
        // divisor; once the divisor is taken out, the rest agrees to double precision.
        auto actual = coeffsOf (f);
        const double a0 = actual[3];
        for (auto& v : actual)
            v /= a0;

        expectCoeffsNear (actual, textbook (s, singleTwoPi), 1.0e-10, 1.0e-14);

        // For peaking, low and high pass, cos w0 = -a1 / (a0 + a2): recover the factor that
        // turned fc into w0.
        const juce::String type (s.type);
        if ((type == "NOTCH" || type == "LP" || type == "HP") && s.fc >= 100.0)
        {
            const double factor = std::acos (-f.a1 / (f.a0 + f.a2)) * fs / s.fc;
            EXPECT_NEAR (factor, singleTwoPi, 1.0e-9);
            EXPECT_GT (std::abs (factor - exactTwoPi), 1.0e-7);
        }
    }
}

TEST (Filter, UnityAndPassThroughForms)
{
    // A new record, slot 1 of the device: a notch at 10 Hz without gain, the unity form before
    // and after its coefficients are worked out.
    const Filter fresh;

    EXPECT_EQ (fresh.x, 1);
    EXPECT_EQ (fresh.owner, "DEVICE");
    EXPECT_EQ (fresh.type, "NOTCH");
    EXPECT_EQ (fresh.fc, 10.0);
    EXPECT_EQ (fresh.g, 0.0);
    EXPECT_EQ (fresh.q, 1.0);
    EXPECT_EQ (coeffsOf (fresh), unityForm);
    EXPECT_FALSE (fresh.changed);
    EXPECT_EQ (Filter::sampleRate, 96000);

    Filter calculated;
    calculated.calculateCoefficients();
    EXPECT_EQ (coeffsOf (calculated), unityForm);

    struct Case
    {
        Settings settings;
        bool exactUnity; // otherwise: a shelf with no gain, numerator equal to denominator
    };

    const Case cases[] = {
        { { "NOTCH", 1000.0,     0.0,        1.0        }, true  },
        { { "NOTCH", 0.0,        0.0,        0.0        }, true  }, // no gain: fc and q do not matter
        { { "NOTCH", 47000.0,    -0.0,       -3.0       }, true  },
        { { "NOTCH", notANumber, 0.0,        notANumber }, true  },
        { { "COEFF", 1000.0,     12.0,       2.0        }, true  },
        { { "COEFF", 0.0,        notANumber, 0.0        }, true  },
        { { "LPS",   100.0,      0.0,        0.707      }, false },
        { { "LPS",   16000.0,    0.0,        0.35       }, false },
        { { "HPS",   10.0,       0.0,        0.707      }, false },
        { { "HPS",   20000.0,    0.0,        0.5        }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.settings));

        // Start from a calculated filter so that stale coefficients would show.
        auto f = makeFilter ({ "LP", 500.0, 0.0, 0.707 });
        f.calculateCoefficients();
        f.type = c.settings.type;
        f.fc = c.settings.fc;
        f.g = c.settings.g;
        f.q = c.settings.q;
        f.calculateCoefficients();

        if (c.exactUnity)
        {
            EXPECT_EQ (coeffsOf (f), unityForm);
        }
        else
        {
            EXPECT_EQ (f.b0, 1.0);
            EXPECT_EQ (f.a0, 1.0);
            EXPECT_NEAR (f.b1, f.a1, 1.0e-15);
            EXPECT_NEAR (f.b2, f.a2, 1.0e-15);

            for (const double hz : { 0.0, 20.0, 1000.0, 15000.0, 40000.0, 48000.0 })
                EXPECT_NEAR (magnitudeAt (f, hz), 1.0, 1.0e-12) << hz << " Hz";
        }
    }
}

TEST (Filter, UnknownTypesKeepTheirCoefficients)
{
    for (const char* type : { "notch", "Lp", "hps", "", "PEAK", "NOTCH ", " LP", "COEFFS", "BP" })
    {
        SCOPED_TRACE (juce::String ("type '") + type + "'");

        auto f = makeFilter ({ "HPS", 300.0, 4.0, 0.5 });
        f.calculateCoefficients();
        const auto before = coeffsOf (f);

        f.type = type;
        f.fc = 5000.0;
        f.g = -10.0;
        f.q = 3.0;
        f.calculateCoefficients();

        EXPECT_EQ (coeffsOf (f), before);
        EXPECT_EQ (f.type, type);
    }
}

TEST (Filter, UnusableSettingsGiveTheUnityForm)
{
    // Settings no editor produces but a device reply with missing keys (0 for fc and q) or a
    // calibration result can: the filter must carry no NaN or infinity and must not become unstable.
    const Settings cases[] = {
        { "NOTCH", 1000.0,    6.0,        0.0        },
        { "NOTCH", 0.0,       6.0,        0.0        },
        { "NOTCH", 0.0,       6.0,        1.0        },
        { "NOTCH", 1000.0,    6.0,        -1.0       },
        { "NOTCH", 1000.0,    6.0,        1.0e-45    }, // divisor beyond the float range
        { "NOTCH", 1000.0,    notANumber, 1.0        },
        { "NOTCH", 1000.0,    infinite,   1.0        },
        { "NOTCH", 1000.0,    1.0e6,      1.0        }, // gain overflows
        { "LPS",   0.0,       6.0,        0.707      },
        { "LPS",   1000.0,    6.0,        0.0        },
        { "LPS",   -100.0,    6.0,        0.707      },
        { "LPS",   1000.0,    -infinite,  0.707      },
        { "HPS",   48000.0,   6.0,        0.707      }, // Nyquist
        { "HPS",   1000.0,    6.0,        infinite   },
        { "HPS",   1000.0,    6.0,        notANumber },
        { "LP",    0.0,       0.0,        0.707      },
        { "LP",    1000.0,    0.0,        0.0        },
        { "LP",    1000.0,    0.0,        -0.5       },
        { "LP",    48000.0,   0.0,        0.707      },
        { "LP",    60000.0,   0.0,        0.707      }, // above Nyquist
        { "LP",    96000.0,   0.0,        0.707      },
        { "HP",    infinite,  0.0,        0.707      },
        { "HP",    notANumber, 0.0,        0.707      },
        { "HP",    -1000.0,   0.0,        0.707      },
    };

    for (const auto& s : cases)
    {
        SCOPED_TRACE (describe (s));

        auto f = makeFilter ({ "NOTCH", 2000.0, -6.0, 2.0 });
        f.calculateCoefficients();
        f.type = s.type;
        f.fc = s.fc;
        f.g = s.g;
        f.q = s.q;
        f.calculateCoefficients();

        EXPECT_EQ (coeffsOf (f), unityForm);
    }

    // Low and high pass do not use the gain, so a bad gain does not stop them.
    for (const char* type : { "LP", "HP" })
    {
        SCOPED_TRACE (type);
        auto withBadGain = makeFilter ({ type, 1000.0, notANumber, 0.707 });
        auto withNoGain = makeFilter ({ type, 1000.0, 0.0, 0.707 });
        withBadGain.calculateCoefficients();
        withNoGain.calculateCoefficients();
        EXPECT_EQ (coeffsOf (withBadGain), coeffsOf (withNoGain));
        EXPECT_NE (coeffsOf (withBadGain), unityForm);
    }
}
