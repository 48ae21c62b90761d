// The filter and follower primitives: designs at their known points, clamps, defaults and rounding rules.
#include "engine/dsp/Biquad.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/Svf.h"
#include "tests/support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

double toDb(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

// Response of a biquad at frequency f, evaluated in double from the stored float coefficients.
std::complex<double> biquadResponse(const kx::BiquadCoeffs& c, double f, double fs)
{
    // z^-1 on the unit circle at frequency f, e^(−j2πf/fs); its square gives z^-2.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    // Transfer function with a0 normalised to 1; each float coefficient is widened to double
    // first, so the evaluation adds no float rounding of its own.
    return (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2) /
           (1.0 + double(c.a1) * z1 + double(c.a2) * z2);
}

// Complex responses of the three outputs of one state-variable step, all taken together.
struct SvfResponse
{
    std::complex<double> low, band, high;
};

// Response of the state-variable step at frequency f: the transform of its impulse responses.
SvfResponse svfResponse(const kx::SvfCoeffs& c, double f, double fs, int length = 1 << 16)
{
    kx::SvfState state;
    SvfResponse r;
    // Sums the impulse response times e^(−j2πfn/fs) over 65536 samples by default, a truncated
    // discrete-time Fourier transform at the single frequency f.
    for (int n = 0; n < length; ++n)
    {
        const kx::SvfOutputs out = state.process(c, n == 0 ? 1.0f : 0.0f);
        const std::complex<double> e = std::polar(1.0, -2.0 * pi * f * n / fs);
        r.low += double(out.low) * e;
        r.band += double(out.band) * e;
        r.high += double(out.high) * e;
    }
    return r;
}

using kx::testing::sameBits;
} // namespace

TEST(SvfDesign, ClampsFrequencyToTenHertzAndPointFourFiveOfTheRate)
{
    for (double fs : {16000.0, 88200.0, 768000.0})
    {
        SCOPED_TRACE("fs " + std::to_string(fs));
        // 5 Hz and −3 Hz both land on the 10 Hz floor, bit for bit.
        EXPECT_TRUE(
            sameBits(kx::makeSvfCoeffs(5.0f, 0.70710678, fs), kx::makeSvfCoeffs(10.0f, 0.70710678, fs)));
        EXPECT_TRUE(sameBits(kx::makeSvfCoeffs(-3.0f, 1.0, fs), kx::makeSvfCoeffs(10.0f, 1.0, fs)));
        const float top = static_cast<float>(0.45 * fs); // exact for these rates
        EXPECT_TRUE(sameBits(kx::makeSvfCoeffs(top * 1.5f, 0.9, fs), kx::makeSvfCoeffs(top, 0.9, fs)));
        EXPECT_TRUE(sameBits(kx::makeSvfCoeffs(1.0e9f, 0.9, fs), kx::makeSvfCoeffs(top, 0.9, fs)));
        // Just under the ceiling the coefficients differ, so the clamp engages only above 0.45 of
        // the rate.
        EXPECT_FALSE(sameBits(kx::makeSvfCoeffs(top * 0.99f, 0.9, fs), kx::makeSvfCoeffs(top, 0.9, fs)));
    }
}

TEST(SvfDesign, StoresFloatKButComputesA1WithTheDoubleReciprocal)
{
    const double fs = 88200.0;
    int casesWhereFloatKWouldDiffer = 0;
    for (float f : {40.0f, 120.0f, 250.0f, 1000.0f, 2500.0f, 6000.0f, 12000.0f, 18000.0f})
    {
        SCOPED_TRACE("f " + std::to_string(f));
        const kx::SvfCoeffs c = kx::makeSvfCoeffs(f, 0.70710678, fs);
        // k is 1/Q rounded to float: 1/0.70710678 gives 1.4142135f.
        EXPECT_EQ(c.k, 1.4142135f);
        const double g = std::tan(pi * double(f) / fs);
        // a1 = 1 / ((g + k) g + 1) with k the double reciprocal 1.41421356474619 rather than the
        // stored float; a2 and a3 each multiply the previous float by g in double and round again.
        const float a1 = static_cast<float>(1.0 / ((g + 1.41421356474619) * g + 1.0));
        EXPECT_EQ(c.a1, a1);
        EXPECT_EQ(c.a2, static_cast<float>(double(c.a1) * g));
        EXPECT_EQ(c.a3, static_cast<float>(double(c.a2) * g));
        // Counts the frequencies at which the stored float k would have rounded a1 differently, so
        // the checks above really tell the two formulas apart.
        if (static_cast<float>(1.0 / ((g + double(1.4142135f)) * g + 1.0)) != a1)
            ++casesWhereFloatKWouldDiffer;
    }
    EXPECT_GT(casesWhereFloatKWouldDiffer, 0) << "the frequencies chosen do not tell the two k apart";
    // Q 0.9 gives k = 1.1111112f, and Q 1 gives exactly 1.
    EXPECT_EQ(kx::makeSvfCoeffs(160.0f, 0.9, fs).k, 1.1111112f);
    EXPECT_EQ(kx::makeSvfCoeffs(160.0f, 1.0, fs).k, 1.0f);
}

TEST(SvfStep, DefaultCoefficientsPassInputToHighOnly)
{
    const kx::SvfCoeffs identity;
    // Default design: a1 is 1 and a2 and a3 are 0, which sends the input to the high output and
    // leaves the integrator states at zero.
    EXPECT_EQ(identity.k, 1.4142135f);
    EXPECT_EQ(identity.a1, 1.0f);
    EXPECT_EQ(identity.a2, 0.0f);
    EXPECT_EQ(identity.a3, 0.0f);
    kx::SvfState state;
    for (float x : {1.0f, -0.5f, 0.25f, 3.0f, -1.0e-3f, 0.0f, 0.7f})
    {
        // The state carries over between inputs, yet low and band stay exactly zero on every step.
        const kx::SvfOutputs out = state.process(identity, x);
        EXPECT_EQ(out.low, 0.0f) << "x " << x;
        EXPECT_EQ(out.band, 0.0f) << "x " << x;
        EXPECT_EQ(out.high, x) << "x " << x;
    }
}

TEST(SvfStep, BandIsUnityAndLowHighAreThreeDbDownAtTheDesignFrequency)
{
    struct Case
    {
        float f;
        double fs;
    };
    for (const Case& c :
         {Case{100.0f, 88200.0}, Case{1000.0f, 96000.0}, Case{5000.0f, 192000.0}, Case{12000.0f, 88200.0}})
    {
        SCOPED_TRACE("f " + std::to_string(c.f) + " fs " + std::to_string(c.fs));
        const SvfResponse r = svfResponse(kx::makeSvfCoeffs(c.f, 0.70710678, c.fs), c.f, c.fs);
        // At the design frequency the band output is unity, and low and high each sit at 10
        // log10(0.5) ≈ −3.0103 dB.
        EXPECT_NEAR(toDb(std::abs(r.band)), 0.0, 0.01);
        EXPECT_NEAR(toDb(std::abs(r.low)), -3.0103, 0.01);
        EXPECT_NEAR(toDb(std::abs(r.high)), -3.0103, 0.01);
        // At this frequency the three outputs' complex sum has unit magnitude for Q 1/√2.
        EXPECT_NEAR(std::abs(r.low + r.band + r.high), 1.0, 1e-4);
        // Two octaves away: the bilinear Butterworth magnitude 1 / sqrt(1 + (g / g')^4) of the high output.
        const double g = std::tan(pi * c.f / c.fs), gFar = std::tan(pi * c.f * 0.25 / c.fs);
        const SvfResponse far = svfResponse(kx::makeSvfCoeffs(c.f, 0.70710678, c.fs), c.f * 0.25, c.fs);
        EXPECT_NEAR(toDb(std::abs(far.high)), toDb(1.0 / std::sqrt(1.0 + std::pow(g / gFar, 4.0))), 0.01);
    }
    // The band output stays unity at the centre for other Q values (sidechain Q 1, LOUD Q 0.9).
    for (double q : {1.0, 0.9})
    {
        // At 160 Hz and 88.2 kHz the band peak stays at 0 dB for Q 1 and Q 0.9.
        const SvfResponse r = svfResponse(kx::makeSvfCoeffs(160.0f, q, 88200.0), 160.0, 88200.0);
        EXPECT_NEAR(toDb(std::abs(r.band)), 0.0, 0.01) << "q " << q;
    }
}

TEST(BiquadStep, DefaultCoefficientsAreTheIdentity)
{
    const kx::BiquadCoeffs identity;
    kx::BiquadState state;
    for (float x : {1.0f, -0.5f, 0.25f, 3.0f, -1.0e-3f, 0.0f, 0.7f})
        EXPECT_EQ(state.process(identity, x), x);
    const kx::AllpassSection section;
    // A fresh AllpassSection holds the identity coefficients and zeroed delay states, so it passes
    // audio unchanged until it is designed.
    EXPECT_TRUE(sameBits(section.coeffs, identity));
    EXPECT_EQ(section.state.s1, 0.0f);
    EXPECT_EQ(section.state.s2, 0.0f);
}

TEST(BiquadStep, RunsTransposedDirectFormTwo)
{
    // Impulse response of (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) computed by its difference
    // equation.
    const kx::BiquadCoeffs c{0.5f, -0.25f, 0.125f, -0.5f, 0.25f};
    kx::BiquadState state;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < 32; ++n)
    {
        const double x = n == 0 ? 1.0 : 0.0;
        const double y = 0.5 * x - 0.25 * x1 + 0.125 * x2 + 0.5 * y1 - 0.25 * y2;
        // 1e-6 covers the float rounding of the step against the double reference.
        EXPECT_NEAR(state.process(c, float(x)), y, 1e-6) << "sample " << n;
        // Shifts the one- and two-sample histories for the next sample.
        x2 = x1, x1 = x, y2 = y1, y1 = y;
    }
}

TEST(BiquadDesign, PresenceEqualiserGains)
{
    for (double fs : {88200.0, 96000.0, 192000.0, 768000.0})
    {
        SCOPED_TRACE("fs " + std::to_string(fs));
        const kx::BiquadCoeffs c = kx::makePeakingCoeffs(3000.0, 2.5, 0.9, fs);
        // A 3000 Hz peak of +2.5 dB, with unity at 0 Hz and at half the rate, at every rate from
        // 88.2 kHz to 768 kHz.
        EXPECT_NEAR(toDb(std::abs(biquadResponse(c, 3000.0, fs))), 2.5, 0.005);
        EXPECT_NEAR(toDb(std::abs(biquadResponse(c, 0.0, fs))), 0.0, 0.005);
        EXPECT_NEAR(toDb(std::abs(biquadResponse(c, fs / 2, fs))), 0.0, 0.005);
        // The peaking design shares its middle coefficient between numerator and denominator.
        EXPECT_EQ(c.b1, c.a1);
    }
    // A cut mirrors the boost.
    const kx::BiquadCoeffs cut = kx::makePeakingCoeffs(1000.0, -6.0, 2.0, 48000.0);
    // A negative gain gives the same shape as a dip: −6 dB at 1000 Hz.
    EXPECT_NEAR(toDb(std::abs(biquadResponse(cut, 1000.0, 48000.0))), -6.0, 0.005);
}

TEST(BiquadDesign, LowShelfGains)
{
    // Float coefficients put the shelf's 0 Hz gain within 0.02 dB at these rates (further off at 16X rates).
    for (double fs : {88200.0, 96000.0})
    {
        SCOPED_TRACE("fs " + std::to_string(fs));
        const kx::BiquadCoeffs c = kx::makeLowShelfCoeffs(90.0, 1.5, 1.0, fs);
        // The shelf holds 1.5 dB at both 0 Hz and 10 Hz.
        EXPECT_NEAR(toDb(std::abs(biquadResponse(c, 0.0, fs))), 1.5, 0.02);
        EXPECT_NEAR(toDb(std::abs(biquadResponse(c, 10.0, fs))), 1.5, 0.02);
        EXPECT_NEAR(toDb(std::abs(biquadResponse(c, 90.0, fs))), 0.75, 0.005); // half the gain at the corner
        EXPECT_NEAR(toDb(std::abs(biquadResponse(c, fs / 2, fs))), 0.0, 0.005);
        // Well above the 90 Hz corner, 5 kHz is back within 0.01 dB of flat.
        EXPECT_NEAR(toDb(std::abs(biquadResponse(c, 5000.0, fs))), 0.0, 0.01);
    }
}

TEST(BiquadDesign, SecondOrderAllpassIsSymmetricWithUnitB2)
{
    for (double fs : {16000.0, 88200.0, 192000.0, 768000.0})
        for (float f : {2.0f, 5.0f, 80.0f, 440.0f, 1000.0f, 7000.0f, 20000.0f, 1.0e6f})
        {
            SCOPED_TRACE("f " + std::to_string(f) + " fs " + std::to_string(fs));
            // The numerator is the denominator reversed: b2 = 1, and b0 and b1 are bitwise equal
            // to a2 and a1, which makes the magnitude one at every frequency.
            const kx::BiquadCoeffs c = kx::makeAllpass2Coeffs(f, 0.70710678, fs);
            EXPECT_EQ(c.b2, 1.0f);
            EXPECT_EQ(std::memcmp(&c.b0, &c.a2, sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(&c.b1, &c.a1, sizeof(float)), 0);
            // Mirrors the design's clamp between 5 Hz and 0.45 fs, as the two sameBits checks at
            // the end confirm: 1 Hz designs like 5 Hz, and 50000 Hz like 39690 = 0.45 × 88200.
            const double fd = std::min(std::max(double(f), 5.0), 0.45 * fs);
            // Probes at half, at and at twice the clamped frequency, the last kept below 0.49 of
            // the rate.
            for (double probe : {fd * 0.5, fd, std::min(fd * 2.0, fs * 0.49)})
                EXPECT_NEAR(std::abs(biquadResponse(c, probe, fs)), 1.0, 1e-6) << "probe " << probe;
            // -180 degrees at the frequency, where float coefficients resolve it (f / fs not tiny).
            if (fd / fs > 1.0e-3)
            {
                // The phase there is ±π, so the check uses its absolute value.
                EXPECT_NEAR(std::abs(std::arg(biquadResponse(c, fd, fs))), pi, 1e-3);
            }
        }
    EXPECT_TRUE(sameBits(kx::makeAllpass2Coeffs(1.0f, 0.70710678, 88200.0),
                         kx::makeAllpass2Coeffs(5.0f, 0.70710678, 88200.0)));
    EXPECT_TRUE(sameBits(kx::makeAllpass2Coeffs(50000.0f, 0.70710678, 88200.0),
                         kx::makeAllpass2Coeffs(39690.0f, 0.70710678, 88200.0)));
}

TEST(BiquadDesign, FirstOrderAllpass)
{
    const kx::BiquadCoeffs quarter = kx::makeAllpass1Coeffs(22050.0f, 88200.0);
    EXPECT_NEAR(quarter.b0, 0.0f, 1e-7f) << "a quarter of the rate is a one-sample delay";
    // A first-order section: b2 and a2 stay zero and b1 is one, so once b0 reaches zero only b1
    // z^-1 is left.
    EXPECT_EQ(quarter.b1, 1.0f);
    EXPECT_EQ(quarter.b2, 0.0f);
    EXPECT_EQ(quarter.a2, 0.0f);
    for (float f : {5.0f, 100.0f, 1000.0f, 15000.0f})
    {
        const kx::BiquadCoeffs c = kx::makeAllpass1Coeffs(f, 96000.0);
        // a1 equals b0, which gives −90° at the design frequency and unit magnitude elsewhere.
        EXPECT_EQ(c.a1, c.b0);
        EXPECT_NEAR(std::arg(biquadResponse(c, f, 96000.0)), -pi / 2, 1e-3) << "f " << f;
        EXPECT_NEAR(std::abs(biquadResponse(c, f * 0.3, 96000.0)), 1.0, 1e-4) << "f " << f;
    }
    // Clamps like the second-order design: 0 Hz designs as 5 Hz, and 90000 Hz as 43200 = 0.45 ×
    // 96000.
    EXPECT_TRUE(sameBits(kx::makeAllpass1Coeffs(0.0f, 96000.0), kx::makeAllpass1Coeffs(5.0f, 96000.0)));
    EXPECT_TRUE(
        sameBits(kx::makeAllpass1Coeffs(90000.0f, 96000.0), kx::makeAllpass1Coeffs(43200.0f, 96000.0)));
}

TEST(OnePole, CoefficientAndStepConventions)
{
    // The coefficient is exp(−1 / (t fs)); t = 1 s at fs 1 and t = 0.5 s at fs 2 both give e^−1
    // exactly.
    EXPECT_EQ(kx::onePoleCoeff(1.0f, 1.0f), std::exp(-1.0f));
    EXPECT_EQ(kx::onePoleCoeff(0.5f, 2.0f), std::exp(-1.0f));
    // 12 ms at 88200 Hz, the product formed in float.
    EXPECT_EQ(kx::onePoleCoeff(12.0f * 0.001f, 88200.0f), std::exp(-1.0f / ((12.0f * 0.001f) * 88200.0f)));

    // After t * fs steps the follower has covered 1 - 1/e of a step.
    const float c = kx::onePoleCoeff(0.001f, 96000.0f);
    float y = 0.0f;
    for (int n = 0; n < 96; ++n)
        y = kx::onePoleStep(y, 1.0f, c);
    EXPECT_NEAR(y, 1.0f - std::exp(-1.0f), 1e-4f);
    // With c 0.5 the step lands halfway between 0.25 and 0.75.
    EXPECT_EQ(kx::onePoleStep(0.25f, 0.75f, 0.5f), 0.5f);
}

TEST(OnePole, MeanSquareReadsASineAtItsPeakLevel)
{
    // A zero mean square reads −120 dB rather than minus infinity.
    EXPECT_NEAR(kx::meanSquareToDb(0.0f), -120.0f, 1e-3f);
    // A mean square of 0.5, that of a unit-peak sine, reads 0 dB, so levels are referred to a
    // sine's peak.
    EXPECT_NEAR(kx::meanSquareToDb(0.5f), 0.0f, 1e-5f);
    for (float amplitude : {1.0f, 0.5f, 0.1f})
    {
        const float fs = 48000.0f;
        const float c = kx::onePoleCoeff(0.012f, fs);
        float m = 0.0f;
        for (int n = 0; n < 48000; ++n)
            m = kx::meanSquareStep(m, amplitude * std::sin(2.0f * float(pi) * 1000.0f * float(n) / fs), c);
        // Expected levels are 0 dB, about −6.02 dB and −20 dB.
        EXPECT_NEAR(kx::meanSquareToDb(m), 20.0f * std::log10(amplitude), 0.05f) << "amplitude " << amplitude;
    }
    // c m + e ((1 - c) e): the rounding order of the step.
    const float cm = 0.9f, e = 0.3f;
    EXPECT_EQ(kx::meanSquareStep(0.2f, e, cm), cm * 0.2f + e * ((1.0f - cm) * e));
}
