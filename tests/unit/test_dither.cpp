// Dither to 12 and 16 bits: every sample lands on the grid, within one and a half steps.
#include "engine/Dither.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

TEST(Dither, StepsPerChoice)
{
    // The step count is per unit of amplitude: 2048 = 2^11 gives 2^12 levels over [−1, 1), and
    // 32768 = 2^15 gives 2^16.
    EXPECT_EQ(kx::ditherSteps(0.0f), 2048.0f) << "12";
    EXPECT_EQ(kx::ditherSteps(1.0f), 32768.0f) << "16";
    EXPECT_EQ(kx::ditherSteps(2.0f), 0.0f) << "24: no dither";
}

TEST(Dither, SamplesLandOnTheGrid)
{
    // A fixed seed keeps the dither, and so any failure, the same on every run.
    juce::Random random(5);
    for (const float steps : {2048.0f, 32768.0f})
    {
        std::vector<float> x(20000);
        // A sine of peak 1.2 decaying over the buffer, so early samples exceed full scale and late
        // ones fall to a few steps.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 1.2f * std::sin(0.0123f * (float)i) * std::exp(-0.0002f * (float)i);
        const auto in = x;
        kx::ditherChannel(x.data(), (int)x.size(), steps, random);

        double errorSum = 0.0;
        bool sawBeyondOne = false;
        for (size_t i = 0; i < x.size(); ++i)
        {
            // Scaled by steps, each output must be an integer, that is, a grid point.
            ASSERT_EQ(x[i] * steps, std::round(x[i] * steps)) << steps << " steps, sample " << i;
            ASSERT_LE(std::abs(x[i] - in[i]), 1.5f / steps + 1e-7f) << steps << " steps, sample " << i;
            errorSum += x[i] - in[i];
            sawBeyondOne = sawBeyondOne || std::abs(x[i]) > 1.0f;
        }
        // The mean error must stay under 0.05 of a step, so rounding leans toward neither side.
        EXPECT_NEAR(errorSum / (double)x.size(), 0.0, 0.05 / steps) << "unbiased, " << steps << " steps";
        EXPECT_TRUE(sawBeyondOne) << "not limited to [-1, 1]";
    }
}
