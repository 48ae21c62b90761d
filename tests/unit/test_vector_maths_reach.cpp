// How far the processor's output moves when the vector log10, exp10 and tanh round differently from the
// scalar library functions: the same settings rendered twice, once with each, on the music-like signal of the
// module sweeps (48 kHz, twelve blocks of 512 samples at half level). Continuous paths stay below -120 dBFS.
// SAMPLER's quantiser is the exception: an input one unit in the last place away from a rounding threshold
// lands on the neighbouring step, so a difference of one step (2^(4u - 15), u the crush depth) can reach the
// wet sum whenever the inputs differ at all; nothing downstream may amplify it.
#include "ProcessorHarness.h"

#include "../support/EverythingOn.h"
#include "../support/MusicLikeSignal.h"
#include "engine/dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace
{
using namespace kx::testing;

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr float continuousBound = 1e-6f; // -120 dBFS

struct Setting
{
    std::string name;
    std::function<void(KX1Processor&)> configure;
    float lofiAmount = 0.0f; // SAMPLER's amount when its quantiser runs, else 0
};

// One quantiser step at the SAMPLER amount (0 to 100).
float quantiserStep(float amount)
{
    const float crush = std::clamp((amount * 0.01f - 0.55f) / 0.45f, 0.0f, 1.0f);
    return std::exp2(4.0f * crush - 15.0f);
}

Signal sweepSignal()
{
    Signal in;
    in.main.resize(2);
    makeMusicLikeSignal(in.main[0], in.main[1], 12 * block, rate, 0x12345678u + 7u);
    for (auto& channel : in.main)
        for (auto& x : channel)
            x *= 0.5f;
    return in;
}

std::vector<std::vector<float>> render(const Setting& setting, int oversample, const Signal& in, bool scalar)
{
    auto p = makeProcessor(2, 0, rate, block, oversample);
    setting.configure(*p);
    kx::useScalarMaths(scalar);
    auto out = run(*p, in, {block});
    kx::useScalarMaths(false);
    return out;
}

float largestDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    float largest = 0.0f;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
        {
            const float d = std::abs(a[c][i] - b[c][i]);
            largest = std::isfinite(d) ? std::max(largest, d) : 1e30f;
        }
    return largest;
}
} // namespace

TEST(VectorMathsReach, OutputMovesLessThanTheBoundAtEveryFactor)
{
    const Setting settings[] = {
        {"defaults (SAMPLER 63)", [](KX1Processor&) {}, 63.0f},
        {"SAMPLER 75", [](KX1Processor& p) { setParameter(p, "lofiamt", 75.0f); }, 75.0f},
        {"LOFI off", [](KX1Processor& p) { setParameter(p, "lofimode", 0.0f); }},
        {"analog phase 20 Hz 360 degrees, LOFI off",
         [](KX1Processor& p)
         {
             setParameter(p, "lofimode", 0.0f);
             setParameter(p, "aphase", 1.0f);
             setParameter(p, "afreq", 20.0f);
             setParameter(p, "ashift", 2.0f);
         }},
        {"analog phase 80 Hz 90 degrees, LOFI off",
         [](KX1Processor& p)
         {
             setParameter(p, "lofimode", 0.0f);
             setParameter(p, "aphase", 1.0f);
             setParameter(p, "ashift", 0.0f);
         }},
        {"LOUD, low cut 30, LOFI off",
         [](KX1Processor& p)
         {
             setParameter(p, "lofimode", 0.0f);
             setParameter(p, "loud", 1.0f);
             setParameter(p, "lowcut", 3.0f);
         }},
        {"everything on, TAPE", [](KX1Processor& p) { switchEverythingOn(p, 2.0f, 63.0f); }},
        {"everything on, SAMPLER", [](KX1Processor& p) { switchEverythingOn(p, 1.0f, 63.0f); }, 63.0f},
    };
    const auto in = sweepSignal();
    for (const auto& setting : settings)
        for (const int oversample : {0, 1, 2})
        {
            const float difference = largestDifference(render(setting, oversample, in, false),
                                                       render(setting, oversample, in, true));
            const float bound =
                setting.lofiAmount > 0.0f ? quantiserStep(setting.lofiAmount) : continuousBound;
            const std::string where =
                setting.name + ", factor " + std::to_string(2 << (oversample == 2 ? 3 : oversample));
            EXPECT_LE(difference, bound) << where;
            std::printf("%-45s %6.1f dBFS\n", where.c_str(), 20.0 * std::log10(std::max(difference, 1e-30f)));
        }
}
