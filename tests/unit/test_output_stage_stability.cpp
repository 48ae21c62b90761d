// Every filter of the output stage is stable at every host rate from 8 kHz to 768 kHz, at every oversampling
// factor and for every analog-phase frequency and shift: its poles lie inside the unit circle and an impulse
// dies away. Sections whose single-precision rounding would not be stable run their design in double.
#include "ProcessorHarness.h"

#include "../support/MusicLikeSignal.h"
#include "engine/OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <complex>
#include <string>
#include <vector>

namespace
{
const int factors[] = {2, 4, 16};

// Common host rates, then every 4 kHz step across the range for rates no table lists.
std::vector<double> hostRates()
{
    std::vector<double> rates = {8000,  11025, 16000,  22050,  24000,  32000,  44100,  48000, 64000,
                                 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
    for (double r = 10000.0; r < 768000.0; r += 4000.0)
        rates.push_back(r);
    return rates;
}

// The larger pole radius of 1 + a1 z^-1 + a2 z^-2.
double poleRadius(double a1, double a2)
{
    const std::complex<double> root = std::sqrt(std::complex<double>(a1 * a1 - 4.0 * a2));
    return std::max(std::abs((-a1 + root) / 2.0), std::abs((-a1 - root) / 2.0));
}

// The poles of what the section runs: its rounded coefficients, or its design where it runs in double.
double runningPoleRadius(const kx::BiquadSection& s)
{
    return s.wide ? poleRadius(s.design.a1, s.design.a2) : poleRadius(s.coeffs.a1, s.coeffs.a2);
}

// Spectral radius of the state-variable filter's state update (input 0): ic1' = (2a1 - 1) ic1 - 2a2 ic2,
// ic2' = 2a2 ic1 + (1 - 2a3) ic2, evaluated with the stored floats.
double svfPoleRadius(const kx::SvfCoeffs& c)
{
    const double m11 = 2.0 * c.a1 - 1.0, m12 = -2.0 * c.a2, m21 = 2.0 * c.a2, m22 = 1.0 - 2.0 * c.a3;
    return poleRadius(-(m11 + m22), m11 * m22 - m12 * m21);
}

std::string where(double rate, int factor, float hz, int shift)
{
    return std::to_string(rate) + " Hz x" + std::to_string(factor) + ", afreq " + std::to_string(hz) +
           ", shift " + std::to_string(shift);
}

// Sections A and B as the output stage designs them for one chunk.
kx::PhaseSections designPhase(float afreq, int shift, double osRate)
{
    const auto settings = kx::makeOutputChunkSettings(
        100.0f, 0.0f, 0.0f, 1.0f, afreq, static_cast<float>(shift), 0.0f, static_cast<float>(osRate));
    kx::PhaseSections sections{};
    float designedHz = -1.0f;
    std::optional<kx::PhaseShift> designedShift;
    kx::refreshPhaseSections(settings, osRate, designedHz, designedShift, sections);
    return sections;
}

// Runs a unit impulse through the sections in series for 25 time constants of the slowest designed pole and
// returns the largest output magnitude over the last of them.
float tailAfterImpulse(std::vector<kx::BiquadSection> sections)
{
    double slowest = 0.0;
    for (const auto& s : sections)
        slowest = std::max(slowest, poleRadius(s.design.a1, s.design.a2));
    const auto timeConstant = static_cast<long>(std::ceil(1.0 / (1.0 - slowest)));
    float tail = 0.0f;
    for (long i = 0; i < 25 * timeConstant; ++i)
    {
        float y = i == 0 ? 1.0f : 0.0f;
        for (auto& s : sections)
            y = s.process(y);
        if (i >= 24 * timeConstant)
            tail = std::max(tail, std::abs(y));
    }
    return tail;
}
} // namespace

TEST(OutputStageStability, EveryDesignHasItsPolesInsideTheUnitCircle)
{
    for (const double rate : hostRates())
        for (const int factor : factors)
        {
            const double fs = rate * factor;
            const auto fixed = kx::makeOutputChunkSettings(100.0f, 0.0f, 1.0f, 0.0f, 80.0f, 1.0f, 3.0f,
                                                           static_cast<float>(fs));
            EXPECT_LT(fixed.dcCoef, 1.0f) << rate << " x" << factor << ": DC blocker";
            EXPECT_LT(fixed.lowCutCoef, 1.0f) << rate << " x" << factor << ": low cut";
            EXPECT_LT(svfPoleRadius(kx::makeSvfCoeffs(160.0f, 0.9, fs)), 1.0)
                << rate << " x" << factor << ": LOUD band-pass";
            for (const auto& [name, design] :
                 {std::pair{"low shelf", kx::designLowShelf(90.0, 1.5, 1.0, fs)},
                  std::pair{"presence", kx::designPeaking(3000.0, 2.5, 0.9, fs)}})
            {
                kx::BiquadSection section;
                section.setDesign(design);
                EXPECT_LT(runningPoleRadius(section), 1.0) << rate << " x" << factor << ": " << name;
            }

            for (float hz = 20.0f; hz <= 1000.0f; hz += hz < 150.0f ? 0.5f : 5.0f)
                for (int shift = 0; shift < 3; ++shift)
                {
                    const auto sections = designPhase(hz, shift, fs);
                    for (int s = 0; s < (shift == 2 ? 2 : 1); ++s)
                        ASSERT_LT(runningPoleRadius(sections[0][static_cast<size_t>(s)]), 1.0)
                            << where(rate, factor, hz, shift) << ", section " << s;
                }
        }
}

TEST(OutputStageStability, AnImpulseDiesAway)
{
    const double rates[] = {8000, 44100, 48000, 96000, 192000, 384000, 705600, 768000};
    // The lowest setting, and settings whose rounded design has a pole on or outside the unit circle at some
    // rate.
    const float frequencies[] = {20.0f, 21.0f, 24.0f, 32.0f, 35.5f, 71.0f, 142.0f, 568.0f, 1000.0f};
    for (const double rate : rates)
        for (const int factor : factors)
        {
            const double fs = rate * factor;
            kx::BiquadSection shelf;
            shelf.setDesign(kx::designLowShelf(90.0, 1.5, 1.0, fs));
            EXPECT_LT(tailAfterImpulse({shelf}), 1e-6f) << rate << " x" << factor << ": low shelf";

            for (const float hz : frequencies)
                for (int shift = 0; shift < 3; ++shift)
                {
                    const auto sections = designPhase(hz, shift, fs);
                    std::vector<kx::BiquadSection> chain = {sections[0][0]};
                    if (shift == 2)
                        chain.push_back(sections[0][1]);
                    EXPECT_LT(tailAfterImpulse(chain), 1e-6f) << where(rate, factor, hz, shift);
                }
        }
}

TEST(OutputStageStability, MovingTheFrequencyAcrossPrecisionsKeepsTheSignalSmooth)
{
    // At 96 kHz the 90-degree designs move from double to single precision near 490 Hz.
    constexpr double fs = 96000.0;
    kx::BiquadSection section;
    kx::WideBiquadState reference; // the moving design, always in double
    float designedHz = -1.0f;
    float largestStep = 0.0f, largest = 0.0f, previous = 0.0f;
    double largestDeparture = 0.0;
    bool switched = false, wasWide = false;
    for (int i = 0; i < 200000; ++i)
    {
        if (i % 64 == 0)
        {
            const float hz = 400.0f + 200.0f * static_cast<float>(i) / 200000.0f;
            if (std::abs(hz - designedHz) > 0.05f)
            {
                designedHz = hz;
                section.setDesign(kx::designAllpass1(hz, fs));
                switched |= i > 0 && section.wide != wasWide;
                wasWide = section.wide;
            }
        }
        const float x = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 200.0 * i / fs));
        const float y = section.process(x);
        largestDeparture = std::max(largestDeparture,
                                    std::abs(y - reference.process(section.design, static_cast<double>(x))));
        if (i > 20000)
        {
            largestStep = std::max(largestStep, std::abs(y - previous));
            largest = std::max(largest, std::abs(y));
        }
        previous = y;
    }
    EXPECT_TRUE(switched) << "the sweep must cross between the two precisions";
    EXPECT_LT(largest, 0.6f) << "an all-pass keeps the level, apart from the transients of its moves";
    EXPECT_LT(largestStep, 0.008f) << "a 200 Hz sine moves by at most 0.0066 per sample";
    EXPECT_LT(largestDeparture, 1e-6) << "the state carries over between the precisions";
}

TEST(OutputStageStability, AnalogPhaseAtTwentyHertzOnA192kHzHostAt16XStaysBounded)
{
    using namespace kx::testing;
    constexpr double rate = 192000.0;
    auto p = makeProcessor(2, 0, rate, 512, 2);
    setParameter(*p, kx::ids::aphase, 1.0f);
    setParameter(*p, kx::ids::afreq, 20.0f);
    setParameter(*p, kx::ids::ashift, 2.0f);
    setParameter(*p, kx::ids::loud, 1.0f);
    Signal in;
    in.main.resize(2);
    makeMusicLikeSignal(in.main[0], in.main[1], static_cast<int>(0.1 * rate), rate);
    const auto out = run(*p, in, {512});
    for (const auto& channel : out)
    {
        float largest = 0.0f;
        for (const float y : channel)
            largest = std::max(largest, std::abs(y));
        EXPECT_LT(largest, 4.0f);
    }
}
