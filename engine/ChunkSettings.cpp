// Per-chunk settings: routing decode and the derivation of the dynamics values.
#include "engine/ChunkSettings.h"

#include "engine/dsp/OnePole.h"

#include <algorithm>
#include <cmath>

namespace kx
{
// For each band, walks the decoded slots in order and keeps only the modules whose mask bit is
// set. COMP, ATTACK and RELEASE also raise their flags. LOFI only records whether COMP had already
// been met in that band, so the slot order alone decides the before or after flag.
int decodeBandRoutes(uint32_t mask, uint32_t order, std::array<BandRoute, numBands>& routes) noexcept
{
    const OrderSlots slots = decodeOrder(order);
    int compBands = 0;

    for (int b = 0; b < numBands; ++b)
    {
        BandRoute route;

        for (int k = 0; k < numModules; ++k)
        {
            const auto m = static_cast<ModuleId>(slots[static_cast<size_t>(k)]);
            // Each module owns numBands consecutive bits, one per band. With five bands, the
            // module of index 1 on band 3 reads bit 5 × 1 + 3 = 8.
            if (((mask >> (numBands * static_cast<int>(m) + b)) & 1u) == 0)
                continue;

            switch (m)
            {
            case ModuleId::LOFI:
                if (route.hasComp)
                    route.lofiAfterComp = true;
                else
                    route.lofiBeforeComp = true;
                // Skipping the append below keeps LOFI out of `modules`, so count stays within
                // maxChainModules while each slot holds a distinct module.
                continue; // LOFI is never part of the module list
            case ModuleId::COMP:
                route.hasComp = true;
                break;
            case ModuleId::ATTACK:
                route.hasAttack = true;
                break;
            case ModuleId::RELEASE:
                route.hasRelease = true;
                break;
            case ModuleId::SIDECHAIN:
                break;
            }
            route.modules[static_cast<size_t>(route.count++)] = m;
        }

        // LOFI routed to a band without COMP runs after the (absent) chain.
        if (route.lofiBeforeComp && !route.hasComp)
        {
            route.lofiBeforeComp = false;
            route.lofiAfterComp = true;
        }
        if (route.hasComp)
            ++compBands;

        routes[static_cast<size_t>(b)] = route;
    }
    return compBands;
}

ChunkSettings makeChunkSettings(const DynamicsParameterValues& values, float fs, uint32_t mask,
                                uint32_t order) noexcept
{
    ChunkSettings s;
    // The comp percentage maps to 0..1. The default 29 gives c = 0.29, and values outside 0..100
    // are held at the ends.
    const float c = std::clamp(values.comp / 100.0f, 0.0f, 1.0f);

    s.thresholdDb = -40.0f * c;
    // With c = 0.29: threshold −11.6 dB, ratio 1 + 7 × 0.156 ≈ 2.09, slope ≈ −0.52. At c = 1 the
    // threshold is −40 dB and the ratio is 8.
    s.ratio = 1.0f + 7.0f * std::pow(c, 1.5f);
    s.slope = 1.0f / s.ratio - 1.0f;
    // The knee value is a Boolean: on (above 0.5) gives a hard knee of 0 dB, off gives a 12 dB
    // soft knee.
    s.kneeDb = values.knee > 0.5f ? 0.0f : 12.0f;

    // Attack and release arrive in milliseconds. Values at or below 0.05 ms and 1 ms fall to
    // floors of 50 µs and 1 ms, so no time constant reaches zero.
    const float attackSeconds = values.attack > 0.05f ? values.attack * 0.001f : 0.00005f;
    const float releaseSeconds = values.release > 1.0f ? values.release * 0.001f : 0.001f;
    s.attackCoef = onePoleCoeff(attackSeconds, fs);
    s.releaseCoef = onePoleCoeff(releaseSeconds, fs);
    s.defaultAttackCoef = onePoleCoeff(0.01f, fs);
    s.defaultReleaseCoef = onePoleCoeff(0.2f, fs);
    s.levelCoef = onePoleCoeff(0.012f, fs);
    s.longTermCoef = onePoleCoeff(2.0f, fs);
    s.gainSmoothCoef = onePoleCoeff(0.0015f, fs);

    s.dynamicAmount = values.dynamic * 0.01f;
    s.sidechainAmount = values.scamount * 0.01f;
    s.stereoMode = stereoModeFrom(values.stereo);
    // Stereo mode runs one detector; the other modes run one per channel.
    s.detectorCount = s.stereoMode == StereoMode::stereo ? 1 : 2;

    // The makeup below needs this count. With autogain on it is half the gain reduction a 0 dB
    // level gets: at c = 0.29, 0.5 × 11.6 × (1 − 1/2.09) ≈ 3.0 dB.
    s.compBandCount = decodeBandRoutes(mask, order, s.bandRoutes);
    // The makeup only makes sense when some band is compressed.
    s.makeupTargetDb =
        (values.autogain > 0.5f && s.compBandCount > 0) ? 0.5f * (40.0f * c) * (1.0f - 1.0f / s.ratio) : 0.0f;
    return s;
}
} // namespace kx
