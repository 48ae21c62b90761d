// The output stage alone: one second of 48 kHz stereo at 2X, 4X and 16X in 512-sample host blocks, with the
// defaults' filters (DC blocker only) and with LOUD, 360-degree analog phase, low cut, LOFI and mid/side on.
// A checksum of the output is reported with the time, so a rework of the stage can be checked against it.
#include "engine/OutputStage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr int rate = 48000;
constexpr int hostBlock = 512;

// Holds every input, filter memory and setting the stage reads, so that repeated run calls carry
// the filters' state from one host block to the next while feeding the same 14 noise channels each
// time.
struct Fixture
{
    int factor;
    double osRate;
    // Oversampled samples per call: 512 times the factor, for example 2048 at 4X.
    int block;
    std::vector<std::vector<float>> signals; // 10 band channels, 2 dry, 2 LOFI
    std::vector<float> out[2];

    kx::LinearSmoother mix, gain;
    kx::SvfCoeffs loudSubCoeffs;
    kx::WideSvfState loudSub[2];
    kx::EqSection lowShelf[2], presence[2];
    kx::PhaseSections phase;
    double dcX1[2]{}, dcY1[2]{}, lcX1[2]{}, lcY1[2]{};

    Fixture(int f, bool everythingOn) : factor(f), osRate(rate * f), block(hostBlock * f)
    {
        // A fixed seed gives the reference fixture and the timed fixture the same inputs, so the
        // checksum describes the timed fixture's first second too.
        juce::Random random(7);
        // Small noise in [-0.1, 0.1) on all 14 channels; the LOFI pair is filled even when it goes
        // unused.
        signals.assign(14, std::vector<float>(static_cast<size_t>(block)));
        for (auto& s : signals)
            for (auto& x : s)
                x = 0.2f * (random.nextFloat() - 0.5f);
        out[0].resize(static_cast<size_t>(block));
        out[1].resize(static_cast<size_t>(block));
        mix.reset(osRate, 0.02);
        gain.reset(osRate, 0.02);
        // With everything on, mix and output gain sit below unity; the smoothers start at their
        // targets, so no ramp falls inside the timing.
        mix.setCurrentAndTargetValue(everythingOn ? 0.8f : 1.0f);
        gain.setCurrentAndTargetValue(everythingOn ? 0.9f : 1.0f);
        for (auto* eq : {&lowShelf[0], &lowShelf[1]})
            eq->setDesign(kx::designLowShelf(90.0, 1.5, 1.0, osRate));
        for (auto* eq : {&presence[0], &presence[1]})
            eq->setDesign(kx::designPeaking(3000.0, 2.5, 0.9, osRate));
        loudSubCoeffs = kx::makeSvfCoeffs(160.0f, 0.9, osRate);
        settings =
            kx::makeOutputChunkSettings(80.0f, -1.0f, everythingOn ? 1.0f : 0.0f, everythingOn ? 1.0f : 0.0f,
                                        80.0f, 2.0f, everythingOn ? 2.0f : 0.0f, static_cast<float>(osRate));
        float designedHz = 0.0f;
        std::optional<kx::PhaseShift> designedShift;
        // The designed frequency and shift are fresh locals, so only the sections written into
        // `phase` outlive the constructor.
        kx::refreshPhaseSections(settings, osRate, designedHz, designedShift, phase);
        withLofi = everythingOn;
    }

    kx::OutputChunkSettings settings;
    bool withLofi = false;

    void run()
    {
        // The state is rebuilt on each call but only points at fixture members, so whatever the
        // stage updates through it persists across calls.
        kx::OutputStageState state;
        state.mix = &mix;
        state.outputGain = &gain;
        state.loudSubCoeffs = &loudSubCoeffs;
        kx::OutputStageSignals io;
        for (int c = 0; c < 2; ++c)
        {
            state.loudSub[c] = &loudSub[c];
            state.lowShelf[c] = &lowShelf[c];
            state.presence[c] = &presence[c];
            state.dcX1[c] = &dcX1[c];
            state.dcY1[c] = &dcY1[c];
            state.phaseA[c] = &phase[static_cast<size_t>(c)][0];
            state.phaseB[c] = &phase[static_cast<size_t>(c)][1];
            state.lowCutX1[c] = &lcX1[c];
            state.lowCutY1[c] = &lcY1[c];
            io.dry[c] = signals[static_cast<size_t>(10 + c)].data();
            // A null LOFI sum when LOFI is off; mid/side follows the same switch.
            io.lofiSum[c] = withLofi ? signals[static_cast<size_t>(12 + c)].data() : nullptr;
            io.out[c] = out[c].data();
        }
        for (int b = 0; b < kx::bandChannels; ++b)
            io.bands[b] = signals[static_cast<size_t>(b)].data();
        io.midSide = withLofi;
        kx::runOutputStage(settings, state, io, block);
    }
};

void outputStage(benchmark::State& state)
{
    const int factor = static_cast<int>(state.range(0));
    const bool everythingOn = state.range(1) != 0;

    // The bits of one second's output, from a fresh fixture.
    std::uint32_t hash = 2166136261u;
    // FNV-1a over the raw float bits of both channels, block after block, from a fixture separate
    // from the timed one so that timing starts from fresh filter state.
    Fixture reference(factor, everythingOn);
    // 94 calls (done = 0 to 47616 in steps of 512), so 48128 host samples, a little over one
    // second; every call processes the same input block.
    for (int done = 0; done < rate; done += hostBlock)
    {
        reference.run();
        for (const auto& channel : reference.out)
            for (const float x : channel)
            {
                std::uint32_t bits;
                // Copying the bits rather than converting the value makes -0.0 and 0.0 hash
                // differently.
                std::memcpy(&bits, &x, sizeof(bits));
                hash = (hash ^ bits) * 16777619u;
            }
    }
    // Any 32-bit value is exact in a double, so the counter shows the full checksum.
    state.counters["checksum"] = static_cast<double>(hash);

    Fixture fixture(factor, everythingOn);
    // Each iteration makes the same 94 calls as the reference, continuing the filter state left by
    // the previous iteration.
    for (auto _ : state)
        for (int done = 0; done < rate; done += hostBlock)
            fixture.run();
}
} // namespace

// Arguments: factor 2, 4 or 16, then 0 for the defaults or 1 for everything on.
BENCHMARK(outputStage)->ArgsProduct({{2, 4, 16}, {0, 1}})->Unit(benchmark::kMillisecond);
