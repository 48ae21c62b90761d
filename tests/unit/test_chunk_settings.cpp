// Per-chunk settings: routing decode, dynamics values and the static gain curve.
#include "engine/ChunkSettings.h"
#include "engine/dsp/GainCurve.h"
#include "engine/dsp/OnePole.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

namespace
{
using kx::ModuleId;
using Modules = std::vector<ModuleId>;

// Copies only the first count entries of the route's fixed module array, so slots past count never
// take part in a comparison.
Modules modulesOf(const kx::BandRoute& r)
{
    return Modules(r.modules.begin(), r.modules.begin() + r.count);
}

uint32_t bit(ModuleId m, int band)
{
    // Each module owns five consecutive mask bits, one per band, starting at bit 5 times its enum
    // value; for a module whose value is 1, band 2 is bit 7, i.e. 0x80.
    return 1u << (5 * static_cast<int>(m) + band);
}

TEST(RoutingDecode, DefaultWordsGiveTheFactoryRoutes)
{
    std::array<kx::BandRoute, kx::numBands> routes;
    // With the default mask and order words the decoder is expected to return 5, and 0 for an
    // empty mask in the test below.
    const int compBands = kx::decodeBandRoutes(0x3C7FFF, 0x43102, routes);
    EXPECT_EQ(compBands, 5);

    const Modules withSidechain{ModuleId::RELEASE, ModuleId::COMP, ModuleId::ATTACK, ModuleId::SIDECHAIN};
    const Modules withoutSidechain{ModuleId::RELEASE, ModuleId::COMP, ModuleId::ATTACK};
    for (int b = 0; b < kx::numBands; ++b)
    {
        const auto& r = routes[static_cast<size_t>(b)];
        SCOPED_TRACE("band " + std::to_string(b));
        // Bands 0 and 1 carry SIDECHAIN after the three dynamics modules; bands 2 to 4 end at
        // ATTACK.
        EXPECT_EQ(modulesOf(r), b < 2 ? withSidechain : withoutSidechain);
        EXPECT_TRUE(r.hasComp && r.hasAttack && r.hasRelease);
        // LOFI never appears in the module list; its placement is reported only through the two
        // flags.
        EXPECT_FALSE(r.lofiBeforeComp);
        EXPECT_EQ(r.lofiAfterComp, b >= 3); // LOFI on HIGH and AIR, after COMP in the default order
    }
}

TEST(RoutingDecode, LofiPlacementFollowsTheOrderOnlyWhenCompIsRouted)
{
    // Order LOFI, COMP, ATTACK, RELEASE, SIDECHAIN.
    const uint32_t lofiFirst = 0x42103;
    struct Case
    {
        const char* name;
        uint32_t mask;
        bool before;
        bool after;
    };
    // Every case works on band 2 alone, so the other four routes stay empty.
    const Case cases[] = {
        {"LOFI before COMP", bit(ModuleId::LOFI, 2) | bit(ModuleId::COMP, 2), true, false},
        {"LOFI without COMP", bit(ModuleId::LOFI, 2) | bit(ModuleId::ATTACK, 2), false, true},
        {"LOFI alone", bit(ModuleId::LOFI, 2), false, true},
    };
    for (const auto& c : cases)
    {
        std::array<kx::BandRoute, kx::numBands> routes;
        kx::decodeBandRoutes(c.mask, lofiFirst, routes);
        EXPECT_EQ(routes[2].lofiBeforeComp, c.before) << c.name;
        EXPECT_EQ(routes[2].lofiAfterComp, c.after) << c.name;
        // Whatever the flags say, LOFI must not be listed among the routed modules.
        for (int k = 0; k < routes[2].count; ++k)
            EXPECT_NE(routes[2].modules[static_cast<size_t>(k)], ModuleId::LOFI) << c.name;
    }

    // LOFI after COMP in the order: after, and without COMP also after.
    std::array<kx::BandRoute, kx::numBands> routes;
    // The same pair of modules, now on band 0, with an order word in which LOFI follows COMP.
    kx::decodeBandRoutes(bit(ModuleId::LOFI, 0) | bit(ModuleId::COMP, 0), 0x43210, routes);
    EXPECT_FALSE(routes[0].lofiBeforeComp);
    EXPECT_TRUE(routes[0].lofiAfterComp);
}

TEST(RoutingDecode, EmptyMaskAndInvalidOrder)
{
    std::array<kx::BandRoute, kx::numBands> routes;
    EXPECT_EQ(kx::decodeBandRoutes(0, 0x43102, routes), 0);
    for (const auto& r : routes)
        EXPECT_TRUE(r.count == 0 && !r.hasComp && !r.lofiBeforeComp && !r.lofiAfterComp);

    // A repeated module reads as the identity order COMP, ATTACK, RELEASE, LOFI, SIDECHAIN.
    kx::decodeBandRoutes(0x3C7FFF, 0x43100, routes);
    // The full mask routes LOFI on band 0 too, but it stays out of the list here as well.
    EXPECT_EQ(modulesOf(routes[0]),
              (Modules{ModuleId::COMP, ModuleId::ATTACK, ModuleId::RELEASE, ModuleId::SIDECHAIN}));
}

TEST(ChunkSettingsDerivation, CompAmountSetsThresholdRatioSlopeAndMakeup)
{
    struct Case
    {
        float comp, threshold, ratio, slope, makeup;
    };
    // The rows satisfy threshold = -0.4 × comp, slope = 1/ratio − 1 and makeup = threshold × slope
    // / 2: at 29, 1/2.0932 − 1 ≈ −0.52226 and −11.6 × −0.52226 / 2 ≈ 3.029; the middle ratio also
    // matches 1 + 7 × 0.29^1.5.
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {29.0f, -11.6f, 2.0932f, -0.52226f, 3.029f},
        {100.0f, -40.0f, 8.0f, -0.875f, 17.5f},
    };
    for (const auto& c : cases)
    {
        kx::DynamicsParameterValues v;
        v.comp = c.comp;
        // Default mask and order words at 192 kHz; only comp differs between the rows, and every
        // other field keeps its default.
        const auto s = kx::makeChunkSettings(v, 192000.0f, 0x3C7FFF, 0x43102);
        SCOPED_TRACE("comp " + std::to_string(c.comp));
        EXPECT_NEAR(s.thresholdDb, c.threshold, 1e-4);
        EXPECT_NEAR(s.ratio, c.ratio, 1e-4);
        EXPECT_NEAR(s.slope, c.slope, 1e-5);
        EXPECT_NEAR(s.makeupTargetDb, c.makeup, 1e-3);
        EXPECT_EQ(s.compBandCount, 5);
    }
    kx::DynamicsParameterValues v;
    v.comp = 0.0f;
    // Exact equality rather than a tolerance, and with both words zero, so comp 0 must give a
    // slope of exactly zero whatever the routing.
    EXPECT_EQ(kx::makeChunkSettings(v, 192000.0f, 0, 0).slope, 0.0f) << "comp 0 must not compress at all";
}

TEST(ChunkSettingsDerivation, MakeupNeedsAutogainAndACompressedBand)
{
    kx::DynamicsParameterValues v;
    v.comp = 100.0f;
    // Default values give nonzero makeup in the table above, so each check here removes one
    // condition: first no routed band, then autogain off with the full mask.
    EXPECT_EQ(kx::makeChunkSettings(v, 96000.0f, 0, 0x43102).makeupTargetDb, 0.0f) << "empty mask";
    v.autogain = 0.0f;
    EXPECT_EQ(kx::makeChunkSettings(v, 96000.0f, 0x3C7FFF, 0x43102).makeupTargetDb, 0.0f) << "autogain off";
}

TEST(ChunkSettingsDerivation, CoefficientsKneeAndStereoMode)
{
    const float fs = 176400.0f;
    kx::DynamicsParameterValues v;
    v.attack = 0.01f; // below 0.05 ms: 0.05 ms is used
    v.release = 0.5f; // below 1 ms: 1 ms is used
    v.knee = 0.0f;    // SOFT
    v.stereo = 0.0f;  // STEREO
    auto s = kx::makeChunkSettings(v, fs, 0x3C7FFF, 0x43102);
    // Compared with EXPECT_EQ, so each coefficient must come from onePoleCoeff with the same float
    // arguments: the clamped attack and release converted to seconds.
    EXPECT_EQ(s.attackCoef, kx::onePoleCoeff(0.00005f, fs));
    EXPECT_EQ(s.releaseCoef, kx::onePoleCoeff(0.001f, fs));
    // The default attack, default release, level, long-term and gain-smoothing followers use fixed
    // times of 10 ms, 200 ms, 12 ms, 2 s and 1.5 ms, whatever the attack and release values are.
    EXPECT_EQ(s.defaultAttackCoef, kx::onePoleCoeff(0.01f, fs));
    EXPECT_EQ(s.defaultReleaseCoef, kx::onePoleCoeff(0.2f, fs));
    EXPECT_EQ(s.levelCoef, kx::onePoleCoeff(0.012f, fs));
    EXPECT_EQ(s.longTermCoef, kx::onePoleCoeff(2.0f, fs));
    EXPECT_EQ(s.gainSmoothCoef, kx::onePoleCoeff(0.0015f, fs));
    EXPECT_EQ(s.kneeDb, 12.0f);
    EXPECT_EQ(s.stereoMode, kx::StereoMode::stereo);
    // STEREO uses a single detector; the mid-side setting further down uses two.
    EXPECT_EQ(s.detectorCount, 1);

    v.attack = 15.0f;
    v.release = 270.0f;
    v.knee = 1.0f;
    v.stereo = 2.0f;
    v.dynamic = 21.0f;
    v.scamount = 100.0f;
    s = kx::makeChunkSettings(v, fs, 0x3C7FFF, 0x43102);
    // The product 15.0f * 0.001f is formed in float before the call, so the conversion must round
    // the same way to match exactly.
    EXPECT_EQ(s.attackCoef, kx::onePoleCoeff(15.0f * 0.001f, fs));
    EXPECT_EQ(s.releaseCoef, kx::onePoleCoeff(270.0f * 0.001f, fs));
    EXPECT_EQ(s.kneeDb, 0.0f);
    EXPECT_EQ(s.stereoMode, kx::StereoMode::midSide);
    EXPECT_EQ(s.detectorCount, 2);
    // dynamic and scamount are percentages and come out as fractions: 21 gives 0.21, 100 gives 1.
    EXPECT_FLOAT_EQ(s.dynamicAmount, 0.21f);
    EXPECT_FLOAT_EQ(s.sidechainAmount, 1.0f);
}

TEST(StaticGainCurve, SoftKneeMeetsTheStraightLineAtBothEdges)
{
    const float slope = -0.52226f;
    struct Case
    {
        float over, knee, expected;
    };
    // With knee 12 the curve is zero up to −6 dB, slope × (over + 6)² / 24 inside the knee, and
    // slope × over from +6 dB: at −3 that is 9/24 of the slope, and at 0 it is 36/24 = 1.5; with
    // knee 0 the rows give zero up to 0 dB and slope × over above it.
    const Case cases[] = {
        {-20.0f, 12.0f, 0.0f},        {-6.0f, 12.0f, 0.0f},        {-3.0f, 12.0f, slope * 9.0f / 24.0f},
        {0.0f, 12.0f, 1.5f * slope},  {6.0f, 12.0f, 6.0f * slope}, {10.0f, 12.0f, 10.0f * slope},
        {-0.001f, 0.0f, 0.0f},        {0.0f, 0.0f, 0.0f},          {6.0f, 0.0f, 6.0f * slope},
        {40.0f, 0.0f, 40.0f * slope},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(kx::staticGainDb(c.over, c.knee, slope), c.expected, 1e-5)
            << "over " << c.over << " dB, knee " << c.knee << " dB";

    // Continuity just inside and outside the upper knee edge.
    EXPECT_NEAR(kx::staticGainDb(5.999f, 12.0f, slope), kx::staticGainDb(6.001f, 12.0f, slope), 2e-3);
    EXPECT_EQ(kx::staticGainDb(30.0f, 12.0f, 0.0f), 0.0f) << "slope 0 never compresses";
}
TEST(StaticGainCurve, FourLanesGiveTheOneLevelCurveBitForBit)
{
    // Levels across and at the knee's edges, hard and soft knees, slope 0 and the steepest.
    const float overs[] = {-40.0f, -6.0f, -5.999f, -3.0f, -0.0f,  0.0f,
                           1e-7f,  2.5f,  5.999f,  6.0f,  6.001f, 48.0f};
    // Knee 0 is the hard knee and 12 and 24 are soft knees; slopes 0 and −0.875 are the comp 0 and
    // comp 100 slopes from the derivation table.
    for (const float knee : {0.0f, 0.5f, 12.0f, 24.0f})
        for (const float slope : {0.0f, -0.52226f, -0.875f})
            for (size_t first = 0; first + 4 <= std::size(overs); ++first)
            {
                const kx::GainCurveLanes over = {overs[first], overs[first + 1], overs[first + 2],
                                                 overs[first + 3]};
                const kx::GainCurveLanes lanes = kx::staticGainDb(over, knee, slope);
                for (int lane = 0; lane < 4; ++lane)
                {
                    const float one = kx::staticGainDb(over[lane], knee, slope);
                    // memcmp rather than ==, so −0 against +0, or any difference in the last bit,
                    // counts as a mismatch.
                    EXPECT_EQ(std::memcmp(&one, &lanes[lane], sizeof one), 0)
                        << "over " << over[lane] << " dB, knee " << knee << " dB, slope " << slope;
                }
            }
}
} // namespace
