// Values the block driver derives once per chunk: dynamics settings, per-band routes, chunk flags.
#pragma once

#include "engine/LofiModule.h"
#include "engine/OutputStage.h"
#include "engine/ParameterChoices.h"
#include "engine/Routing.h"

#include <array>
#include <cstdint>

namespace kx
{
// The most modules a band's chain runs: every module but LOFI.
constexpr int maxChainModules = numModules - 1;

// The routed modules of one band for one chunk. LOFI is never in `modules`; its place
// relative to COMP is given by the two lofi flags, at most one of which is set.
struct BandRoute
{
    std::array<ModuleId, maxChainModules> modules{};
    int count = 0;
    bool hasComp = false;
    bool hasAttack = false;
    bool hasRelease = false;
    bool lofiBeforeComp = false;
    bool lofiAfterComp = false;
};

// Raw values of the parameters the dynamics settings depend on, as the engine reads them
// (floats in their own units; choices as item index; Booleans as 0 or 1).
struct DynamicsParameterValues
{
    float comp = 29.0f;
    float knee = 1.0f;
    float autogain = 1.0f;
    float attack = 15.0f;
    float release = 270.0f;
    float dynamic = 21.0f;
    float scamount = 100.0f;
    float stereo = 1.0f;
};

// Everything the per-sample stages read, fixed for one chunk. All coefficients are
// one-pole coefficients exp(-1 / (t * fs)) at the oversampled rate.
struct ChunkSettings
{
    float thresholdDb = 0.0f; // dB
    float ratio = 1.0f;
    float slope = 0.0f;          // 1/ratio - 1
    float kneeDb = 0.0f;         // 12 (soft) or 0 (hard)
    float makeupTargetDb = 0.0f; // dB
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float defaultAttackCoef = 0.0f;  // 10 ms
    float defaultReleaseCoef = 0.0f; // 200 ms
    float levelCoef = 0.0f;          // 12 ms
    float longTermCoef = 0.0f;       // 2 s
    float gainSmoothCoef = 0.0f;     // 1.5 ms
    float dynamicAmount = 0.0f;      // 0 to 1
    float sidechainAmount = 0.0f;    // 0 to 1
    StereoMode stereoMode = StereoMode::dual;
    int detectorCount = 2;
    std::array<BandRoute, numBands> bandRoutes{};
    int compBandCount = 0;

    // Values of the LOFI module and the output stage, derived by their own functions.
    LofiChunkSettings lofi;     // LOFI values and flavour
    OutputChunkSettings output; // mix, output gain, DC blocker, LOUD, analog phase, low cut
};

// Flags the stages set and read while one chunk is processed.
struct ChunkFlags
{
    bool useExternalSidechain = false;           // set by pass 1
    std::array<bool, numBands> lofiBandActive{}; // set by the LOFI band step
};

// True when the LOFI noise floor draws in this chunk and some band's LOFI after COMP comes before a later
// band's LOFI before COMP in the band loop: the noise then depends on running the bands one by one.
inline bool lofiNoiseNeedsBandOrder(const ChunkSettings& s) noexcept
{
    if (!s.lofi.active || !(s.lofi.noise > 0.0f))
        return false;
    bool afterSeen = false;
    for (const BandRoute& route : s.bandRoutes)
    {
        if (route.lofiBeforeComp && afterSeen)
            return true;
        afterSeen = afterSeen || route.lofiAfterComp;
    }
    return false;
}

// Decodes the routing matrix and the packed module order into one route per band;
// returns the number of bands with COMP routed. An invalid order reads as the identity.
int decodeBandRoutes(uint32_t mask, uint32_t order, std::array<BandRoute, numBands>& routes) noexcept;

// Derives the dynamics fields of a chunk from the parameter values, the oversampled rate
// (single precision) and the two routing words: everything in ChunkSettings but the LOFI and
// output-stage values.
ChunkSettings makeChunkSettings(const DynamicsParameterValues& values, float fs, uint32_t mask,
                                uint32_t order) noexcept;
} // namespace kx
