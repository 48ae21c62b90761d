// The module chain of one band: COMP, ATTACK, RELEASE and SIDECHAIN in the user's order.
#include "engine/KX1Processor.h"

#include "engine/GainCurve.h"
#include "engine/OnePole.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace
{
// Walks one band's route for one detector and sample; returns the gain in dB before the
// fallback followers. Modules before COMP shape the level v, modules after it the gain g.
// longTermLevelDb is the level of the detector's 2 s mean square.
float walkModules(const kx::BandRoute& route, const kx::ChunkSettings& s, kx::BandDynamics& d,
                  float v, float longTermLevelDb, float sidechainPower2, float sidechainGainDb) noexcept
{
    float g = 0.0f;
    bool compDone = false;

    for (int k = 0; k < route.count; ++k)
    {
        switch (route.modules[static_cast<size_t>(k)])
        {
            case kx::ModuleId::COMP:
            {
                const float longTermDb = longTermLevelDb + 6.0f;
                const float threshold =
                    s.thresholdDb + s.dynamicAmount * (std::max(longTermDb, s.thresholdDb) - s.thresholdDb);
                g = kx::staticGainDb(v - threshold, s.kneeDb, s.slope);
                compDone = true;
                break;
            }
            case kx::ModuleId::ATTACK:
                if (! compDone)
                {
                    // A rising level is slowed, a falling one followed at once.
                    d.attackLevelDb = v > d.attackLevelDb
                                          ? s.attackCoef * d.attackLevelDb + (1.0f - s.attackCoef) * v
                                          : v;
                    v = d.attackLevelDb;
                }
                else
                {
                    // Deepening reduction is slowed, recovery followed at once.
                    d.attackGainDb = g < d.attackGainDb
                                         ? s.attackCoef * d.attackGainDb + (1.0f - s.attackCoef) * g
                                         : g;
                    g = d.attackGainDb;
                }
                break;
            case kx::ModuleId::RELEASE:
                if (! compDone)
                {
                    d.releaseLevelDb = v < d.releaseLevelDb
                                           ? s.releaseCoef * d.releaseLevelDb + (1.0f - s.releaseCoef) * v
                                           : v;
                    v = d.releaseLevelDb;
                }
                else
                {
                    d.releaseGainDb = g > d.releaseGainDb
                                          ? s.releaseCoef * d.releaseGainDb + (1.0f - s.releaseCoef) * g
                                          : g;
                    g = d.releaseGainDb;
                }
                break;
            case kx::ModuleId::SIDECHAIN:
                if (! compDone)
                    v = 10.0f * std::log10((1.0f - s.sidechainAmount) * std::pow(10.0f, v / 10.0f)
                                           + s.sidechainAmount * sidechainPower2 + 1e-12f);
                else
                    g = g + s.sidechainAmount * sidechainGainDb;
                break;
            case kx::ModuleId::LOFI:
                break; // never in a route's module list
        }
    }
    return g;
}
} // namespace

void KX1Processor::runBandChain(int band, int numSamples, const kx::ChunkSettings& settings,
                                const kx::ChunkFlags& flags) noexcept
{
    const kx::BandRoute& route = settings.bandRoutes[static_cast<size_t>(band)];
    const int detectors = settings.detectorCount;
    const bool lofiActive = flags.lofiBandActive[static_cast<size_t>(band)];

    float* const x[2] = { bandBuffer.getWritePointer(2 * band), bandBuffer.getWritePointer(2 * band + 1) };
    const float* const wet[2] = { lofiWetBuffer.getReadPointer(2 * band),
                                  lofiWetBuffer.getReadPointer(2 * band + 1) };
    float* const lofiGain[2] = { lofiGainBuffer.getWritePointer(2 * band),
                                 lofiGainBuffer.getWritePointer(2 * band + 1) };
    const float* const detPower = detectorBuffer.getReadPointer(0);
    const float* const detGain = detectorBuffer.getReadPointer(1);
    const float* const detMakeup = detectorBuffer.getReadPointer(2);

    const kx::ChunkSettings& s = settings;
    kx::BandDynamics state[2] = { bandDynamics[band][0], bandDynamics[band][1] };

    // Each stretch of the chunk in three passes, the same steps per sample and detector as one loop would
    // take, so that the logarithms and powers of many samples run as vectors: the mean squares and their
    // levels, then the module chain and the followers (in dB), then the linear gains.
    constexpr int stretch = 256;
    float level[2][stretch], longTermLevel[2][stretch], totalDb[2][stretch];

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min(stretch, numSamples - start);
        float* const x0 = x[0] + start;
        float* const x1 = x[1] + start;

        for (int j = 0; j < n; ++j)
        {
            // The detector hears the band with its LOFI wet part when LOFI ran before COMP.
            const float in[2] = { lofiActive ? x0[j] + wet[0][start + j] : x0[j],
                                  lofiActive ? x1[j] + wet[1][start + j] : x1[j] };
            for (int k = 0; k < detectors; ++k)
            {
                kx::BandDynamics& d = state[k];
                const float e = detectors == 1 ? std::max(std::abs(in[0]), std::abs(in[1])) : std::abs(in[k]);
                d.ms12 = kx::meanSquareStep(d.ms12, e, s.levelCoef);
                d.ms2s = kx::meanSquareStep(d.ms2s, e, s.longTermCoef);
                level[k][j] = kx::meanSquareToDbArgument(d.ms12);
                longTermLevel[k][j] = kx::meanSquareToDbArgument(d.ms2s);
            }
        }
        for (int k = 0; k < detectors; ++k)
        {
            kx::log10Array(level[k], level[k], n);
            kx::log10Array(longTermLevel[k], longTermLevel[k], n);
            for (int j = 0; j < n; ++j)
            {
                level[k][j] *= 10.0f;
                longTermLevel[k][j] *= 10.0f;
            }
        }

        for (int k = 0; k < detectors; ++k)
        {
            kx::BandDynamics& d = state[k];
            for (int j = 0; j < n; ++j)
            {
                const int i = start + j;
                float g = walkModules(route, s, d, level[k][j], longTermLevel[k][j], detPower[i], detGain[i]);

                if (! route.hasAttack)
                {
                    d.defaultAttackGainDb =
                        g < d.defaultAttackGainDb
                            ? s.defaultAttackCoef * d.defaultAttackGainDb + (1.0f - s.defaultAttackCoef) * g
                            : g;
                    g = d.defaultAttackGainDb;
                }
                if (! route.hasRelease)
                {
                    d.defaultReleaseGainDb =
                        g > d.defaultReleaseGainDb
                            ? s.defaultReleaseCoef * d.defaultReleaseGainDb + (1.0f - s.defaultReleaseCoef) * g
                            : g;
                    g = d.defaultReleaseGainDb;
                }

                d.outputGainDb = s.gainSmoothCoef * d.outputGainDb + (1.0f - s.gainSmoothCoef) * g;
                totalDb[k][j] = d.outputGainDb + detMakeup[i];
            }
        }

        // Linear gains: exactly 0 far down, never a denormal.
        float gain[2][stretch];
        for (int k = 0; k < detectors; ++k)
        {
            for (int j = 0; j < n; ++j)
                gain[k][j] = totalDb[k][j] / 20.0f;
            kx::exp10Array(gain[k], gain[k], n);
            for (int j = 0; j < n; ++j)
                gain[k][j] = totalDb[k][j] > -200.0f ? gain[k][j] : 0.0f;
        }
        const float* const g1 = detectors == 1 ? gain[0] : gain[1];

        for (int j = 0; j < n; ++j)
        {
            x0[j] *= gain[0][j];
            x1[j] *= g1[j];
        }
        if (lofiActive)
            for (int j = 0; j < n; ++j)
            {
                lofiGain[0][start + j] = gain[0][j];
                lofiGain[1][start + j] = g1[j];
            }
    }

    bandDynamics[band][0] = state[0];
    bandDynamics[band][1] = state[1];
}

void KX1Processor::resetBandDynamics(int band) noexcept
{
    bandDynamics[band][0] = kx::BandDynamics {};
    bandDynamics[band][1] = kx::BandDynamics {};
}
