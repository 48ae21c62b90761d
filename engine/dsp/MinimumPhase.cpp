// Minimum-phase rebuild of an impulse table through the real cepstrum (folded to be causal), on FFTW's
// real transforms: the log-magnitude is real and even, so its cepstrum is real and even; the folded
// cepstrum is real, so its spectrum (and the exponential of it) is Hermitian and its inverse is real.
// Only the non-negative frequencies are ever computed.
#include "engine/dsp/MinimumPhase.h"

#include "engine/dsp/Fftw.h"
#include "engine/dsp/PowerOfTwo.h"
#include "engine/Parallel.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace kx
{
namespace
{
constexpr double fadeStartHz = 19000.0;
constexpr double fadeEndHz = 22050.0;
constexpr double magnitudeFloor = 1.0e-6; // -120 dB

// Magnitudes of the table's spectrum zero-padded to n points, bins 0 to n / 2.
std::vector<float> tableMagnitudes(const float* table, int length, int n)
{
    auto samples = fftw::makeReals(static_cast<size_t>(n));
    auto spectrum = fftw::makeComplexes(static_cast<size_t>(n / 2 + 1));
    const fftw::RealPlan plan(n, samples.get(), spectrum.get(), fftw::RealPlan::Direction::forward);
    std::fill(std::copy(table, table + length, samples.get()), samples.get() + n, 0.0f);
    plan.execute();

    std::vector<float> magnitude(static_cast<size_t>(n / 2 + 1));
    for (size_t j = 0; j < magnitude.size(); ++j)
        magnitude[j] = std::abs(std::complex<float>(spectrum[j][0], spectrum[j][1]));
    return magnitude;
}
} // namespace

struct MinimumPhaseBuild::Work
{
    Work(const float* table, int length, double rate)
        : targetRate(rate),
          // The table's duration at the target rate.
          outputLength(static_cast<int>(std::ceil(targetRate * length / impulseTableRate))),
          // The table's magnitude response, zero-padded to four times its length (rounded up to a power of
          // 2).
          n1(1 << (ceilLog2(length) + 2)), magnitude(tableMagnitudes(table, length, n1)),
          // Target grid of 4 to 8 times the output length: n2 real points, n2 / 2 + 1 complex bins.
          n2(1 << (ceilLog2(outputLength) + 2)), real(fftw::makeReals(static_cast<size_t>(n2))),
          spectrum(fftw::makeComplexes(static_cast<size_t>(n2 / 2 + 1))),
          forward(n2, real.get(), spectrum.get(), fftw::RealPlan::Direction::forward)
    {
    }

    const double targetRate;
    const int outputLength;
    const int n1;
    const std::vector<float> magnitude;
    const int n2;
    fftw::RealArray real;
    fftw::ComplexArray spectrum;
    const fftw::RealPlan forward;
};

MinimumPhaseBuild::MinimumPhaseBuild(const float* table, int length, double targetRate)
    : work(std::make_unique<Work>(table, length, targetRate))
{
}

MinimumPhaseBuild::~MinimumPhaseBuild() = default;

juce::AudioBuffer<float> MinimumPhaseBuild::run()
{
    const double targetRate = work->targetRate;
    const int n1 = work->n1, n2 = work->n2, outputLength = work->outputLength;
    const std::vector<float>& magnitude = work->magnitude;
    const size_t half = static_cast<size_t>(n2 / 2);
    float* const a = work->real.get();
    fftwf_complex* const spectrum = work->spectrum.get();
    const fftw::RealPlan& forward = work->forward;

    // The inverse transform is planned beside the steps before it, which it waits for only at the end: for
    // the longest responses, planning takes about as long as a transform. Planning never touches the arrays.
    std::unique_ptr<fftw::RealPlan> inverse;
    TaskGroup planning;
    planning.start(
        [&inverse, n2, a, spectrum]
        { inverse = std::make_unique<fftw::RealPlan>(n2, a, spectrum, fftw::RealPlan::Direction::inverse); });

    // Log-magnitude at the target rate, even in the bin index (bins i and n2 - i share a value).
    const float floorLog = static_cast<float>(std::log(magnitudeFloor));
    size_t bin = 0;
    for (; bin <= half; ++bin)
    {
        const double f = static_cast<double>(bin) * targetRate / n2;
        if (f >= fadeEndHz)
            break; // from 22050 Hz up the weight is 0, leaving the floor
        const double w = f < fadeStartHz
                             ? 1.0
                             : 0.5 + 0.5 * std::cos((f - fadeStartHz) * juce::MathConstants<double>::pi /
                                                    (fadeEndHz - fadeStartHz));
        const double p = f * n1 / impulseTableRate;
        const int j = std::min(static_cast<int>(p), n1 / 2 - 1);
        const double t = p - j;
        const double v = (static_cast<double>(magnitude[static_cast<size_t>(j)]) * (1.0 - t) +
                          t * static_cast<double>(magnitude[static_cast<size_t>(j + 1)])) *
                         w;
        a[bin] = static_cast<float>(std::log(std::max(v, magnitudeFloor)));
    }
    std::fill(a + bin, a + half + 1, floorLog);
    std::reverse_copy(a + 1, a + half, a + half + 1);

    // Real cepstrum: the transform of a real even sequence is real and even, and equals its inverse
    // transform times n2.
    forward.execute();
    const float scale = 1.0f / static_cast<float>(n2);

    // Folded into a causal cepstrum: c[0], 2 c[i] for 0 < i < n2 / 2, c[n2 / 2], zero above.
    a[0] = spectrum[0][0] * scale;
    for (size_t i = 1; i < half; ++i)
        a[i] = 2.0f * (spectrum[i][0] * scale);
    a[half] = spectrum[half][0] * scale;
    std::fill(a + half + 1, a + n2, 0.0f);

    // Back to the spectrum, exponentiated: the minimum-phase spectrum (Hermitian, like its logarithm).
    forward.execute();
    const auto exponentiate = [spectrum](size_t first, size_t end)
    {
        for (size_t k = first; k < end; ++k)
        {
            const float gain = std::exp(spectrum[k][0]);
            float sine = 0.0f, cosine = 1.0f;
            sincosf(spectrum[k][1], &sine, &cosine);
            spectrum[k][0] = gain * cosine;
            spectrum[k][1] = gain * sine;
        }
    };
    // Long spectra in four runs at once.
    const size_t runs = half >= (size_t{1} << 17) ? 4 : 1;
    TaskGroup group;
    for (size_t r = 1; r < runs; ++r)
        group.start([&exponentiate, r, runs, half]
                    { exponentiate((half + 1) * r / runs, (half + 1) * (r + 1) / runs); });
    group.runHere([&exponentiate, runs, half] { exponentiate(0, (half + 1) / runs); });
    group.wait();

    // The impulse response, cut to the output length.
    planning.wait();
    inverse->execute();
    juce::AudioBuffer<float> response(1, outputLength);
    float* out = response.getWritePointer(0);
    for (int i = 0; i < outputLength; ++i)
        out[i] = a[i] * scale;
    return response;
}

juce::AudioBuffer<float> makeMinimumPhaseResponse(const float* table, int length, double targetRate)
{
    return MinimumPhaseBuild(table, length, targetRate).run();
}

} // namespace kx
