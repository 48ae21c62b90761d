// Minimum-phase rebuild of an impulse table through the real cepstrum (folded to be causal).
#include "engine/MinimumPhase.h"

#include <juce_dsp/juce_dsp.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <new>
#include <vector>

namespace kx
{
namespace
{
// Smallest order o with 2^o >= n.
int ceilLog2(int n)
{
    int order = 0;
    while ((1 << order) < n)
        ++order;
    return order;
}

// Uninitialised complex buffer for the long transforms. Large ones are aligned to 2 MB and advised as
// transparent huge pages: first touching 16 MB in 4 kB pages costs thousands of page faults, which dominate
// the build on machines where faults are expensive.
class TransformBuffer
{
  public:
    explicit TransformBuffer(size_t count)
    {
        constexpr size_t hugePage = size_t{1} << 21;
        const size_t bytes = count * sizeof(std::complex<float>);
        const bool huge = bytes >= hugePage;
        const size_t alignment = huge ? hugePage : alignof(std::max_align_t);
        const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
        void* memory = std::aligned_alloc(alignment, rounded);
        if (memory == nullptr)
            throw std::bad_alloc();
        if (huge)
            madvise(memory, rounded, MADV_HUGEPAGE); // advice only: a refusal leaves ordinary pages
        values = static_cast<std::complex<float>*>(memory);
    }

    ~TransformBuffer() { std::free(values); }

    TransformBuffer(const TransformBuffer&) = delete;
    TransformBuffer& operator=(const TransformBuffer&) = delete;

    std::complex<float>& operator[](size_t i) noexcept { return values[i]; }
    std::complex<float>* data() noexcept { return values; }

  private:
    std::complex<float>* values = nullptr;
};

constexpr double fadeStartHz = 19000.0;
constexpr double fadeEndHz = 22050.0;
constexpr double magnitudeFloor = 1.0e-6; // -120 dB
} // namespace

juce::AudioBuffer<float> makeMinimumPhaseResponse(const float* table, int length, double targetRate)
{
    // 1. Output length: the table's duration at the target rate.
    const int outputLength = static_cast<int>(std::ceil(targetRate * length / impulseTableRate));

    // 2. Magnitude of the table's spectrum, zero-padded to four times its length (rounded up to a power of
    // 2).
    const int order1 = ceilLog2(length) + 2;
    const int n1 = 1 << order1;
    std::vector<float> magnitude(static_cast<size_t>(n1 / 2 + 1));
    {
        std::vector<float> spectrum(static_cast<size_t>(2 * n1), 0.0f);
        std::copy(table, table + length, spectrum.begin());
        juce::dsp::FFT(order1).performRealOnlyForwardTransform(spectrum.data(), true);
        for (size_t j = 0; j < magnitude.size(); ++j)
            magnitude[j] = std::abs(std::complex<float>(spectrum[2 * j], spectrum[2 * j + 1]));
    }

    // 3. Target grid of 4 to 8 times the output length.
    const int order2 = ceilLog2(outputLength) + 2;
    const int n2 = 1 << order2;
    TransformBuffer a(static_cast<size_t>(n2)), b(static_cast<size_t>(n2));
    const juce::dsp::FFT fft(order2);

    // 4. Log-magnitude at the target rate (even in the bin index, so bins i and n2 - i share a value).
    const float floorLog = static_cast<float>(std::log(magnitudeFloor));
    for (int i = 0; i <= n2 / 2; ++i)
    {
        const double f = static_cast<double>(i) * targetRate / n2;
        float logMagnitude = floorLog; // at and above 22050 Hz the weight is 0, leaving the floor
        if (f < fadeEndHz)
        {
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
            logMagnitude = static_cast<float>(std::log(std::max(v, magnitudeFloor)));
        }
        a[static_cast<size_t>(i)] = {logMagnitude, 0.0f};
        if (i > 0 && i < n2 / 2)
            a[static_cast<size_t>(n2 - i)] = {logMagnitude, 0.0f};
    }

    // 5. Real cepstrum.
    fft.perform(a.data(), b.data(), true);

    // 6. Fold into a causal cepstrum.
    a[0] = {b[0].real(), 0.0f};
    for (int i = 1; i < n2 / 2; ++i)
        a[static_cast<size_t>(i)] = {2.0f * b[static_cast<size_t>(i)].real(), 0.0f};
    a[static_cast<size_t>(n2 / 2)] = {b[static_cast<size_t>(n2 / 2)].real(), 0.0f};
    std::fill(a.data() + n2 / 2 + 1, a.data() + n2, std::complex<float>());

    // 7, 8. Back to the spectrum, exponentiated: the minimum-phase spectrum.
    fft.perform(a.data(), b.data(), false);
    for (size_t i = 0; i < static_cast<size_t>(n2); ++i)
        b[i] = std::exp(b[i]);

    // 9, 10. The impulse response, cut to the output length.
    fft.perform(b.data(), a.data(), true);
    juce::AudioBuffer<float> response(1, outputLength);
    float* out = response.getWritePointer(0);
    for (int i = 0; i < outputLength; ++i)
        out[i] = a[static_cast<size_t>(i)].real();
    return response;
}

} // namespace kx
