// Output stage: per-chunk coefficients, mix, mid/side decoding, LOUD, the analog-phase shifts and
// the low cut, on the pure output step.
#include "engine/OutputStage.h"

#include "../support/MusicLikeSignal.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <complex>
#include <string>
#include <vector>

namespace
{

// Also the rate response() evaluates at, so response() matches only sections designed at fs, not a
// Rig built at another rate. 4 × 44100 = 176400.
constexpr float fs = 176400.0f; // "4X" on a 44100 Hz host
constexpr double pi = 3.141592653589793;

// Owns all the output-stage state, designed as the preparation does at the given oversampled rate, and the
// signals of one chunk.
struct Rig
{
    // Declared first so that it is already set from the constructor's argument when the default
    // initialiser of loudSubCoeffs below runs; members initialise in declaration order.
    double rate;
    kx::LinearSmoother mix, outputGain;
    kx::SvfCoeffs loudSubCoeffs = kx::makeSvfCoeffs(160.0f, 0.9, rate);
    std::array<kx::WideSvfState, 2> loudSub{};
    std::array<kx::EqSection, 2> lowShelf{}, presence{};
    // One-sample memories of the DC blocker (dc) and low cut (lc) per channel, in double; tests
    // seed and read them directly to see whether a stage ran.
    double dcX1[2] = {}, dcY1[2] = {}, lcX1[2] = {}, lcY1[2] = {};
    kx::PhaseSections phase{};
    // Starting at -1 makes the first refreshPhaseSections call report a design, as the phase tests
    // below show with the same value.
    float phaseHz = -1.0f;
    // Stays empty until a design happens, then keeps the last designed shift, even when later
    // settings turn the phase off.
    std::optional<kx::PhaseShift> phaseShift;

    // Ten band buffers, two per band: in these tests 0 and 1 carry the SUB band and 4 and 5 the
    // MID band.
    std::array<std::vector<float>, 10> bands;
    std::array<std::vector<float>, 2> dry, lofi, out;

    // mixValue is a 0..1 gain for the smoother, while the settings take mix in percent; callers
    // convert with × 0.01. Every buffer starts as n zeros.
    explicit Rig(int n, float mixValue = 1.0f, double oversampledRate = fs) : rate(oversampledRate)
    {
        for (auto& b : bands)
            b.assign((size_t)n, 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            dry[(size_t)c].assign((size_t)n, 0.0f);
            lofi[(size_t)c].assign((size_t)n, 0.0f);
            out[(size_t)c].assign((size_t)n, 0.0f);
            lowShelf[(size_t)c].setDesign(kx::designLowShelf(90.0, 1.5, 1.0, rate));
            presence[(size_t)c].setDesign(kx::designPeaking(3000.0, 2.5, 0.9, rate));
        }
        // Both smoothers ramp over 30 ms of the oversampled rate: 0.03 × 176400 = 5292 samples at
        // fs.
        mix.reset((int)(0.03 * rate));
        outputGain.reset((int)(0.03 * rate));
        // Starting the smoothers already at their values keeps the first samples from ramping, so
        // outputs can be compared exactly with hand-computed references.
        mix.setCurrentAndTargetValue(mixValue);
        outputGain.setCurrentAndTargetValue(1.0f);
    }

    // Builds the stage's state as pointers into this Rig, so filter memories persist across calls.
    // withLofi false passes no LOFI sum, and channels below 2 leaves out[1] unset for a mono run.
    // The chunk length comes from dry[0].
    void run(const kx::OutputChunkSettings& s, bool midSide = false, bool withLofi = false, int channels = 2)
    {
        // Runs before the stage so the sections hold the design for these settings; phaseHz and
        // phaseShift are updated in place and decide whether to redesign.
        kx::refreshPhaseSections(s, rate, phaseHz, phaseShift, phase);
        kx::OutputStageState state;
        state.mix = &mix;
        state.outputGain = &outputGain;
        state.loudSubCoeffs = &loudSubCoeffs;
        kx::OutputStageSignals io;
        for (int c = 0; c < 2; ++c)
        {
            state.loudSub[c] = &loudSub[(size_t)c];
            state.lowShelf[c] = &lowShelf[(size_t)c];
            state.presence[c] = &presence[(size_t)c];
            state.dcX1[c] = &dcX1[c];
            state.dcY1[c] = &dcY1[c];
            // Each channel has two sections; the 360° shift runs both, the other shifts only the
            // first.
            state.phaseA[c] = &phase[(size_t)c][0];
            state.phaseB[c] = &phase[(size_t)c][1];
            state.lowCutX1[c] = &lcX1[c];
            state.lowCutY1[c] = &lcY1[c];
            io.dry[c] = dry[(size_t)c].data();
            io.lofiSum[c] = withLofi ? lofi[(size_t)c].data() : nullptr;
            io.out[c] = c < channels ? out[(size_t)c].data() : nullptr;
        }
        for (int c = 0; c < 10; ++c)
            io.bands[c] = bands[(size_t)c].data();
        io.outChannels = channels;
        io.midSide = midSide;
        kx::runOutputStage(s, state, io, (int)dry[0].size());
    }
};

// Arguments, as the tests use them: mix %, output dB, LOUD, phase on, phase Hz, shift choice,
// low-cut choice, rate. Here everything but the mix is off, at 0 dB.
kx::OutputChunkSettings plainSettings(float mix = 100.0f)
{
    return kx::makeOutputChunkSettings(mix, 0.0f, 0.0f, 0.0f, 80.0f, 1.0f, 0.0f, fs);
}

// The seed is taken by value, so the same seed always gives the same noise. The top 24 bits of
// each 32-bit state, scaled by 2^-24, minus 0.5, give values in [-0.5, 0.5): seed 0 gives state
// 1013904223, 3960563 after the shift, about -0.264.
void fillNoise(std::vector<float>& v, unsigned seed)
{
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = (float)(seed >> 8) / 16777216.0f - 0.5f;
    }
}

// Frequency response of a biquad at f.
template <typename Coeffs> std::complex<double> response(const Coeffs& c, double f)
{
    // z^-1 on the unit circle at f; the angle uses fs, not the rate the section was designed at.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / fs);
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    // H(z) with a0 normalised to 1.
    return (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
}

// The response of what a section runs: its design where it runs in double, else its float coefficients.
std::complex<double> response(const kx::BiquadSection& s, double f)
{
    // Sections that run in double would be mismeasured through their rounded float coefficients.
    return s.wide ? response(s.design, f) : response(s.coeffs, f);
}

} // namespace

TEST(OutputSettings, CoefficientsAt4xOf44100)
{
    const auto s = kx::makeOutputChunkSettings(50.0f, 0.0f, 0.0f, 0.0f, 80.0f, 1.0f, 2.0f, fs);
    // 5 Hz one-pole: exp(-2π·5/176400) ≈ 0.999822.
    EXPECT_NEAR(s.dcCoef, 0.99982f, 5e-6f);
    EXPECT_FLOAT_EQ(s.dcCoef, std::exp(-2.0f * 3.14159265f * 5.0f / fs));
    EXPECT_NEAR(s.lowCutCoef, 0.99929f, 5e-6f);
    EXPECT_EQ(s.lowCutIndex, 2);
    // Mix percent over 100: 50 gives 0.5.
    EXPECT_EQ(s.mixTarget, 0.5f);
    EXPECT_FLOAT_EQ(kx::makeOutputChunkSettings(50.0f, 0.0f, 0, 0, 80.0f, 1.0f, 3.0f, fs).lowCutCoef,
                    std::exp(-2.0f * 3.14159265f * 30.0f / fs));

    // Levels at or below -59.9 dB mute exactly, while -59.8 dB still gives 10^(-2.99) ≈ 1.02e-3.
    EXPECT_EQ(kx::makeOutputChunkSettings(100.0f, -59.9f, 0, 0, 80.0f, 1.0f, 0, fs).outputGainTarget, 0.0f);
    EXPECT_EQ(kx::makeOutputChunkSettings(100.0f, -60.0f, 0, 0, 80.0f, 1.0f, 0, fs).outputGainTarget, 0.0f);
    EXPECT_FLOAT_EQ(kx::makeOutputChunkSettings(100.0f, -59.8f, 0, 0, 80.0f, 1.0f, 0, fs).outputGainTarget,
                    std::pow(10.0f, -59.8f / 20.0f));
    EXPECT_FLOAT_EQ(kx::makeOutputChunkSettings(100.0f, 12.0f, 0, 0, 80.0f, 1.0f, 0, fs).outputGainTarget,
                    std::pow(10.0f, 0.6f));
}

TEST(OutputSettings, OutputGainIsTenToTheLevelOverTwenty)
{
    // Levels whose exponent, divided by 20 in single precision, differs from the level times 0.05f:
    // the gain must follow the division exactly.
    for (const float db : {-59.5f, -18.0f, -9.0f, -6.5f, 6.5f, 10.5f})
        EXPECT_EQ(kx::makeOutputChunkSettings(100.0f, db, 0, 0, 80.0f, 1.0f, 0, fs).outputGainTarget,
                  std::pow(10.0f, db / 20.0f))
            << "output " << db << " dB";
}

TEST(OutputPhase, ShiftsAtTheFrequency)
{
    // The phase of what the sections run. Low-frequency designs run unrounded in double here: rounded to
    // float, the second-order poles at 80 Hz would sit 0.6 degrees off.
    struct Case
    {
        // Shift choice: 0, 1 and 2 give 90°, 180° and 360°.
        float shift;
        double degrees;
        int sectionsRun; // 360° runs both sections
        const char* name;
    };
    struct Frequency
    {
        float hz;
        // Degrees allowed per section run.
        double tolerance;
    };
    for (const Frequency freq : {Frequency{80.0f, 0.05}, Frequency{1000.0f, 0.05}})
        for (const Case c :
             {Case{0.0f, -90.0, 1, "90"}, Case{1.0f, -180.0, 1, "180"}, Case{2.0f, -360.0, 2, "360"}})
        {
            const float afreq = freq.hz;
            const auto s = kx::makeOutputChunkSettings(100.0f, 0.0f, 0.0f, 1.0f, afreq, c.shift, 0.0f, fs);
            kx::PhaseSections sections{};
            float hz = -1.0f;
            std::optional<kx::PhaseShift> shift;
            // From hz = -1 the first refresh must design.
            ASSERT_TRUE(kx::refreshPhaseSections(s, fs, hz, shift, sections));

            // Unwrapped phase: accumulate the phase steps from 0 Hz up to afreq.
            auto phaseAt = [&](double f)
            {
                // 2000 steps from 0 Hz to f keep each phase step well below π, so folding each
                // step into [-π, π] unwraps the 180° and 360° cases, whose arg would otherwise
                // wrap.
                double total = 0.0;
                const int steps = 2000;
                for (int section = 0; section < c.sectionsRun; ++section)
                {
                    double previous = std::arg(response(sections[0][(size_t)section], 0.0));
                    double unwrapped = previous;
                    for (int k = 1; k <= steps; ++k)
                    {
                        const double p = std::arg(response(sections[0][(size_t)section], f * k / steps));
                        double step = p - previous;
                        if (step > pi)
                            step -= 2.0 * pi;
                        if (step < -pi)
                            step += 2.0 * pi;
                        unwrapped += step;
                        previous = p;
                    }
                    // For 360° the two sections' phases add: about -180° each.
                    total += unwrapped;
                }
                return total * 180.0 / pi;
            };
            EXPECT_NEAR(phaseAt(afreq), c.degrees, freq.tolerance * c.sectionsRun)
                << c.name << " at " << afreq << " Hz";
            // Channel 1 at 3× the frequency has unit magnitude, as an all-pass must.
            EXPECT_NEAR(std::abs(response(sections[1][0], 3.0 * afreq)), 1.0, 1e-4) << "all-pass";
            EXPECT_EQ(sections[0][0].coeffs.b0, sections[1][0].coeffs.b0) << "both channels alike";
        }

    // "90°" tends to -180° towards half the oversampled rate.
    const auto s = kx::makeOutputChunkSettings(100.0f, 0.0f, 0.0f, 1.0f, 80.0f, 0.0f, 0.0f, fs);
    kx::PhaseSections sections{};
    float hz = -1.0f;
    std::optional<kx::PhaseShift> shift;
    kx::refreshPhaseSections(s, fs, hz, shift, sections);
    // The first-order all-pass tends to -180° near Nyquist; 0.499·fs stays just below it.
    EXPECT_NEAR(std::abs(std::arg(response(sections[0][0], 0.499 * fs))) * 180.0 / pi, 180.0, 0.5);
}

TEST(OutputPhase, RedesignOnlyOnAChange)
{
    auto s = kx::makeOutputChunkSettings(100.0f, 0.0f, 0.0f, 1.0f, 80.0f, 1.0f, 0.0f, fs);
    kx::PhaseSections sections{};
    // State seeded before the first design, to show that designing keeps it.
    sections[0][0].state = {0.25f, -0.5f};
    float hz = -1.0f;
    std::optional<kx::PhaseShift> shift;
    EXPECT_TRUE(kx::refreshPhaseSections(s, fs, hz, shift, sections));
    const auto& a = sections[0][0];
    // Where the section runs in double, the state lives in wideState, so the check reads whichever
    // it runs.
    EXPECT_EQ(a.wide ? a.wideState.s1 : a.state.s1, 0.25) << "states are kept, whatever the precision";
    // The 180° design is second order, and a normalised second-order all-pass has b2 equal to a0,
    // 1.
    EXPECT_EQ(sections[0][0].coeffs.b2, 1.0f);
    s.phaseHz = 80.04f;
    // A 0.04 Hz move stays under the redesign threshold; 0.1 Hz below passes it.
    EXPECT_FALSE(kx::refreshPhaseSections(s, fs, hz, shift, sections)) << "a move of 0.04 Hz";
    s.phaseHz = 80.1f;
    EXPECT_TRUE(kx::refreshPhaseSections(s, fs, hz, shift, sections));
    s.shift = kx::PhaseShift::deg360;
    EXPECT_TRUE(kx::refreshPhaseSections(s, fs, hz, shift, sections)) << "shift change";
    s.phaseOn = false;
    s.shift = kx::PhaseShift::deg90;
    // With the phase off nothing is designed, and the last designed shift stays in place.
    EXPECT_FALSE(kx::refreshPhaseSections(s, fs, hz, shift, sections)) << "phase off designs nothing";
    EXPECT_EQ(shift, kx::PhaseShift::deg360);
}

TEST(OutputStep, MixZeroHearsOnlyTheDrySignalAndHundredOnlyTheBands)
{
    const int n = 1024;
    // The band seed also drives the LOFI sum, so changing it changes every wet input. Phase on,
    // shift 360 and low cut 1 make the path long.
    auto runWith = [&](float mix, unsigned bandSeed, unsigned drySeed, bool loud)
    {
        Rig rig(n, mix * 0.01f);
        for (size_t c = 0; c < 10; ++c)
            fillNoise(rig.bands[c], bandSeed + (unsigned)c);
        for (size_t c = 0; c < 2; ++c)
        {
            fillNoise(rig.dry[c], drySeed + (unsigned)c);
            fillNoise(rig.lofi[c], bandSeed + 100u + (unsigned)c);
        }
        rig.run(kx::makeOutputChunkSettings(mix, 0.0f, loud ? 1.0f : 0.0f, 1.0f, 80.0f, 2.0f, 1.0f, fs),
                false, true);
        return rig.out;
    };
    // At mix 0, different bands and LOFI must give a bitwise-equal output.
    EXPECT_EQ(runWith(0.0f, 1, 7, false), runWith(0.0f, 2, 7, false)) << "mix 0: bands and wet sum unheard";
    EXPECT_NE(runWith(0.0f, 1, 7, true), runWith(0.0f, 2, 7, true))
        << "mix 0 with LOUD: the SUB shaping sounds";
    // At mix 100, a different dry signal must leave the output unchanged.
    EXPECT_EQ(runWith(100.0f, 1, 7, false), runWith(100.0f, 1, 8, false)) << "mix 100: dry unheard";
    EXPECT_NE(runWith(100.0f, 1, 7, false), runWith(100.0f, 2, 7, false));

    // mix 0 with everything else off: the dry signal through the DC blocker alone.
    Rig rig(n, 0.0f);
    fillNoise(rig.dry[0], 11);
    // Noise in the bands that mix 0 must hide.
    fillNoise(rig.bands[0], 12);
    rig.run(plainSettings(0.0f));
    // dcCoef depends only on the rate, so the default mix of plainSettings gives the same
    // coefficient.
    const double d = plainSettings().dcCoef;
    double x1 = 0.0, y1 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // The reference recursion is in double, then rounded once; exact equality requires the
        // stage to use the same order of operations.
        const double y = (rig.dry[0][(size_t)i] - x1) + d * y1;
        x1 = rig.dry[0][(size_t)i];
        y1 = y;
        ASSERT_EQ(rig.out[0][(size_t)i], static_cast<float>(y)) << "sample " << i;
    }
}

TEST(OutputStep, MidSideDecodesAfterTheMix)
{
    // Mid and side in the SUB band; the same signal as left and right must come out identically,
    // LOUD included (it takes the decoded SUB band).
    const int n = 2048;
    for (const bool loud : {false, true})
    {
        // lr gets the decoded signals, L = M + S and R = M - S, for the stage to match bitwise.
        Rig ms(n), lr(n);
        fillNoise(ms.bands[0], 21);
        fillNoise(ms.bands[1], 22);
        for (int i = 0; i < n; ++i)
        {
            lr.bands[0][(size_t)i] = ms.bands[0][(size_t)i] + ms.bands[1][(size_t)i];
            lr.bands[1][(size_t)i] = ms.bands[0][(size_t)i] - ms.bands[1][(size_t)i];
        }
        const auto s =
            kx::makeOutputChunkSettings(100.0f, 0.0f, loud ? 1.0f : 0.0f, 0.0f, 80.0f, 1.0f, 0.0f, fs);
        ms.run(s, true);
        lr.run(s, false);
        EXPECT_EQ(ms.out, lr.out) << (loud ? "LOUD on" : "LOUD off");
    }
}

TEST(OutputStep, LoudWithSilentSubIsTheEqualisersAndTrim)
{
    const int n = 1024;
    Rig rig(n);
    // bands 4 and 5 are the MID pair; the SUB band stays silent, so the LOUD band-pass gets
    // nothing.
    fillNoise(rig.bands[4], 31); // MID only
    fillNoise(rig.bands[5], 32);
    // Mix 100 with LOUD on, phase and low cut off, one output channel.
    rig.run(kx::makeOutputChunkSettings(100.0f, 0.0f, 1.0f, 0.0f, 80.0f, 1.0f, 0.0f, fs), false, false, 1);

    // At 176.4 kHz both equalisers' poles sit close enough to z = 1 that their designs run in double.
    const kx::BiquadDesign shelf = kx::designLowShelf(90.0, 1.5, 1.0, fs);
    const kx::BiquadDesign peak = kx::designPeaking(3000.0, 2.5, 0.9, fs);
    kx::WideBiquadState shelfState, peakState;
    const double d = plainSettings().dcCoef;
    double x1 = 0.0, y1 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // With silent SUB the shaper feeds zero to the band-pass, so LOUD reduces to the shelf,
        // then presence, each in double and rounded back to float.
        float y = rig.bands[4][(size_t)i];
        y = static_cast<float>(shelfState.process(shelf, static_cast<double>(y)));
        y = static_cast<float>(peakState.process(peak, static_cast<double>(y)));
        // The LOUD trim, applied in float.
        y = 0.84f * y;
        const double dc = (y - x1) + d * y1;
        x1 = y;
        y1 = dc;
        ASSERT_EQ(rig.out[0][(size_t)i], static_cast<float>(dc)) << "sample " << i;
    }
    // Mono: channel 1's DC-blocker memory stays at its initial zero.
    EXPECT_EQ(rig.dcX1[1], 0.0f) << "mono: channel 1 after the mix is not run";
}

TEST(OutputStep, LowCutAndOutputGain)
{
    // One second at fs.
    const int n = 176400;
    // "30": a 10 Hz sine is cut, a 1 kHz sine passes; "OFF" leaves the low-cut state alone.
    auto level = [&](float hz, float lowcut)
    {
        Rig rig(n);
        for (int i = 0; i < n; ++i)
            rig.bands[4][(size_t)i] = std::sin(2.0f * 3.14159265f * hz * (float)i / fs);
        // A value the low cut would overwrite if it ran.
        rig.lcX1[0] = 0.5f;
        const auto s = kx::makeOutputChunkSettings(100.0f, -6.0f, 0.0f, 0.0f, 80.0f, 1.0f, lowcut, fs);
        // Starting the output smoother at -6 dB avoids a 30 ms ramp from unity.
        rig.outputGain.setCurrentAndTargetValue(s.outputGainTarget);
        rig.run(s);
        if (lowcut == 0.0f)
        {
            EXPECT_EQ(rig.lcX1[0], 0.5f) << "low cut OFF runs no state";
        }
        // Peak of the second half, after the filters have settled.
        float peak = 0.0f;
        for (int i = n / 2; i < n; ++i)
            peak = std::max(peak, std::abs(rig.out[0][(size_t)i]));
        return 20.0f * std::log10(peak);
    };
    EXPECT_NEAR(level(1000.0f, 0.0f), -6.0f, 0.01f);
    EXPECT_NEAR(level(1000.0f, 3.0f), -6.0f, 0.01f);
    // Low cut 30 plus the DC blocker take a 10 Hz sine more than 9 dB under the -6 dB level.
    EXPECT_LT(level(10.0f, 3.0f), -6.0f - 9.0f) << "one-pole high-pass at 30 Hz, DC blocker at 5 Hz";
    // The DC blocker alone at 10 Hz: |1 - z^-1| / |1 - d z^-1|.
    const double d = plainSettings().dcCoef;
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * 10.0 / fs);
    // d ≈ 0.999822 and ω ≈ 3.56e-4 give |1 - z^-1| ≈ 3.56e-4 and |1 - d z^-1| ≈ 3.98e-4, a gain
    // near -0.97 dB.
    const double dcGainDb = 20.0 * std::log10(std::abs((1.0 - z1) / (1.0 - d * z1)));
    EXPECT_NEAR(level(10.0f, 0.0f), -6.0 + dcGainDb, 0.01);
}

namespace
{
// Channel 0 of the output step with every filter in double precision on its unrounded design (the DC
// blocker's and low cut's coefficients and the LOUD band-pass's are the engine's own floats): the reference
// for the precision of the engine's low-frequency filters.
struct DoublePrecisionOutput
{
    kx::OutputChunkSettings s;
    kx::BiquadDesign shelf, presence, phase;
    kx::SvfCoeffs sub;
    kx::WideBiquadState shelfState, presenceState, phaseA, phaseB;
    kx::WideSvfState subState;
    double dcX1 = 0.0, dcY1 = 0.0, lcX1 = 0.0, lcY1 = 0.0;

    // The 90° shift uses a first-order all-pass, 180° and 360° a second-order one with Q 0.7071;
    // both phase states share that design.
    DoublePrecisionOutput(const kx::OutputChunkSettings& settings, double rate)
        : s(settings), shelf(kx::designLowShelf(90.0, 1.5, 1.0, rate)),
          presence(kx::designPeaking(3000.0, 2.5, 0.9, rate)),
          phase(settings.shift == kx::PhaseShift::deg90
                    ? kx::designAllpass1(settings.phaseHz, rate)
                    : kx::designAllpass2(settings.phaseHz, 0.70710678, rate)),
          sub(kx::makeSvfCoeffs(160.0f, 0.9, rate))
    {
    }

    // x: the SUB band, the only band carrying a signal, at mix 100 and output 0 dB.
    double step(float x)
    {
        // Same order as the stage: LOUD, DC blocker, phase, low cut.
        double y = x;
        if (s.loud)
        {
            // The SUB shaper: x = 0.5 gives 0.3·tanh(1.5) + 0.75 ≈ 1.022, then a 0.35 share of its
            // band-pass output adds to the signal.
            const double h = 0.3 * std::tanh(3.0 * x) + 1.5 * std::abs(x);
            y = 0.84 * presenceState.process(
                           presence, shelfState.process(shelf, y + 0.35 * subState.process(sub, h).band));
        }
        const double dc = (y - dcX1) + static_cast<double>(s.dcCoef) * dcY1;
        dcX1 = y;
        dcY1 = dc;
        y = dc;
        if (s.phaseOn)
        {
            y = phaseA.process(phase, y);
            if (s.shift == kx::PhaseShift::deg360)
                y = phaseB.process(phase, y);
        }
        if (s.lowCutIndex > 0)
        {
            // One-pole high-pass: y[n] = c·(y[n-1] + x[n] - x[n-1]).
            const double yc = static_cast<double>(s.lowCutCoef) * ((lcY1 + y) - lcX1);
            lcX1 = y;
            lcY1 = yc;
            y = yc;
        }
        return y;
    }
};
} // namespace

TEST(OutputStep, LowFrequencyFiltersStayWithinMinus120DbfsOfADoublePrecisionRun)
{
    // Poles close to z = 1 (low frequencies at high oversampled rates) amplify a single-precision recursion's
    // own rounding; the music-like signal peaks near full scale.
    struct Setting
    {
        std::string name;
        // Fields in the order makeOutputChunkSettings takes them; afreq in Hz, ashift and lowcut
        // as choices.
        float loud, aphase, afreq, ashift, lowcut;
    };
    std::vector<Setting> settings = {{"DC blocker", 0, 0, 80, 1, 0},
                                     {"low cut 30", 0, 0, 80, 1, 3},
                                     {"LOUD", 1, 0, 80, 1, 0},
                                     {"LOUD, phase 20 Hz 360, low cut 30", 1, 1, 20, 2, 3}};
    // Nine more settings: the phase on its own at three frequencies and three shifts.
    for (const float afreq : {20.0f, 80.0f, 1000.0f})
        for (const float ashift : {0.0f, 1.0f, 2.0f})
            settings.push_back(
                {"phase " + std::to_string((int)afreq) + " Hz, shift " + std::to_string((int)ashift), 0, 1,
                 afreq, ashift, 0});
    // Twelve oversampled rates, from 88.2 kHz up to 3.072 MHz, where the poles sit closest to z =
    // 1.
    for (const double hostRate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const int factor : {2, 4, 16})
        {
            const double rate = hostRate * factor;
            // 100 ms of signal at the oversampled rate.
            const int n = static_cast<int>(0.1 * rate);
            std::vector<float> music, unused;
            kx::testing::makeMusicLikeSignal(music, unused, n, rate);
            for (const auto& setting : settings)
            {
                const auto s =
                    kx::makeOutputChunkSettings(100.0f, 0.0f, setting.loud, setting.aphase, setting.afreq,
                                                setting.ashift, setting.lowcut, static_cast<float>(rate));
                // Built at this rate, not fs, so its equalisers and LOUD band-pass match the
                // reference's designs.
                Rig rig(n, 1.0f, rate);
                rig.bands[0] = music;
                rig.run(s, false, false, 1);
                DoublePrecisionOutput reference(s, rate);
                double largest = 0.0;
                for (int i = 0; i < n; ++i)
                    largest =
                        std::max(largest, std::abs(rig.out[0][(size_t)i] - reference.step(music[(size_t)i])));
                // 1e-6 is -120 dBFS.
                EXPECT_LT(largest, 1e-6) << setting.name << " at " << hostRate << " Hz x" << factor << ": "
                                         << 20.0 * std::log10(largest) << " dBFS";
            }
        }
}
