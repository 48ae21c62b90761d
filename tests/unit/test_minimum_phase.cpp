// The minimum-phase rebuild of an impulse table at the oversampled rates.
#include "engine/tables/ImpulseTables.h"
#include "engine/dsp/MinimumPhase.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <numeric>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// A unit impulse has a flat magnitude of 1 at every bin, so its rebuild shows the rebuild's own
// band fade with nothing of a table in it.
std::vector<float> unitImpulse(int length)
{
    std::vector<float> table(static_cast<size_t>(length), 0.0f);
    table[0] = 1.0f;
    return table;
}

// Summing in double (the 0.0 start sets the type) gives the response's value at 0 Hz, e.g. 1.0 for
// a response with 0 dB gain there.
double sumOf(const juce::AudioBuffer<float>& response)
{
    const float* x = response.getReadPointer(0);
    return std::accumulate(x, x + response.getNumSamples(), 0.0);
}

// Takes the largest signed value, not the largest magnitude, and the first index where several
// tie.
int peakIndex(const juce::AudioBuffer<float>& response)
{
    const float* x = response.getReadPointer(0);
    return static_cast<int>(std::max_element(x, x + response.getNumSamples()) - x);
}

// Magnitude in dB of a response at frequency f (Hz) at rate fs, evaluated directly.
double responseDb(const juce::AudioBuffer<float>& response, double f, double fs)
{
    const float* x = response.getReadPointer(0);
    std::complex<double> sum;
    // The phasor is multiplied in once per sample, so w holds e^(-j 2 pi f n / fs) at sample n
    // without a polar call each time.
    const std::complex<double> step = std::polar(1.0, -2.0 * pi * f / fs);
    std::complex<double> w = 1.0;
    for (int n = 0; n < response.getNumSamples(); ++n, w *= step)
        sum += double(x[n]) * w;
    return 20.0 * std::log10(std::abs(sum));
}

// Magnitude in dB of a table, read as the rebuild reads it (interpolated bins of the padded transform).
double tableDb(const float* table, int length, double f)
{
    // The table is read as sampled at 44100 Hz and zero-padded to four times its length, as in the
    // rebuild's first transform.
    const int n1 = 4 * length;
    auto bin = [&](int j)
    {
        std::complex<double> sum;
        // Each bin is a direct sum; reducing j x n modulo n1 in long long keeps the angle below 2
        // pi, with no int overflow and no precision lost to a large angle.
        for (int n = 0; n < length; ++n)
            sum += double(table[n]) *
                   std::polar(1.0, -2.0 * pi * double((static_cast<long long>(j) * n) % n1) / n1);
        return std::abs(sum);
    };
    // Fractional bin position: for a 256-long table n1 is 1024, and 1000 Hz lands at p = 23.22,
    // blending bins 23 and 24 with t = 0.22.
    const double p = f * n1 / 44100.0;
    const int j = static_cast<int>(p);
    const double t = p - j;
    return 20.0 * std::log10(bin(j) * (1.0 - t) + t * bin(j + 1));
}

// Largest level in dB of the response's spectrum at or above f (zero-padded transform).
double largestDbAbove(const juce::AudioBuffer<float>& response, double f, double fs)
{
    // Pads to the smallest power of two at least four times the response's length, e.g. 512
    // samples give order 11 and n = 2048.
    int order = 0;
    while ((1 << order) < 4 * response.getNumSamples())
        ++order;
    const int n = 1 << order;
    std::vector<float> data(static_cast<size_t>(2 * n), 0.0f);
    std::copy(response.getReadPointer(0), response.getReadPointer(0) + response.getNumSamples(),
              data.begin());
    // The real-only transform needs 2n floats and, with the second argument true, leaves bins 0 to
    // n/2 as interleaved real and imaginary pairs.
    juce::dsp::FFT(order).performRealOnlyForwardTransform(data.data(), true);
    double largest = -1000.0;
    // Starts at the first bin at or above f; the 1e-30 keeps log10 finite on an exactly zero bin.
    for (int j = static_cast<int>(std::ceil(f * n / fs)); j <= n / 2; ++j)
        largest = std::max(
            largest,
            20.0 * std::log10(std::abs(std::complex<double>(data[2 * size_t(j)], data[2 * size_t(j) + 1])) +
                              1e-30));
    return largest;
}

// The rebuild as a plain complex-transform routine on JUCE's FFT, step for step: the reference the
// faster real-transform build must match.
juce::AudioBuffer<float> referenceResponse(const float* table, int length, double targetRate)
{
    const auto ceilLog2 = [](int n)
    {
        int order = 0;
        while ((1 << order) < n)
            ++order;
        return order;
    };
    // The output keeps the table's duration at the new rate: a 4096-long table at 96000 Hz gives
    // ceil(8916.9) = 8917 samples.
    const int outputLength = static_cast<int>(std::ceil(targetRate * length / 44100.0));

    // Two orders more than needed pad the table's transform to at least four times its length.
    const int order1 = ceilLog2(length) + 2;
    const int n1 = 1 << order1;
    std::vector<float> spectrum(static_cast<size_t>(2 * n1), 0.0f);
    std::copy(table, table + length, spectrum.begin());
    juce::dsp::FFT(order1).performRealOnlyForwardTransform(spectrum.data(), true);
    std::vector<float> magnitude(static_cast<size_t>(n1 / 2 + 1));
    for (size_t j = 0; j < magnitude.size(); ++j)
        magnitude[j] = std::abs(std::complex<float>(spectrum[2 * j], spectrum[2 * j + 1]));

    const int order2 = ceilLog2(outputLength) + 2;
    const int n2 = 1 << order2;
    std::vector<std::complex<float>> a(static_cast<size_t>(n2)), b(static_cast<size_t>(n2));
    const juce::dsp::FFT fft(order2);
    for (int i = 0; i < n2; ++i)
    {
        // min(i, n2 - i) maps the upper half onto the mirrored frequency, so the log spectrum is
        // real and even and its inverse transform is a real cepstrum.
        const double f = static_cast<double>(std::min(i, n2 - i)) * targetRate / n2;
        // Gain 1 below 19 kHz, a raised-cosine fade over the 3050 Hz up to 22050 Hz, and 0 above;
        // at 32 kHz the highest bin is 16 kHz, so the fade never applies.
        const double w = f < 19000.0   ? 1.0
                         : f < 22050.0 ? 0.5 + 0.5 * std::cos((f - 19000.0) * pi / 3050.0)
                                       : 0.0;
        const double p = f * n1 / 44100.0;
        // The clamp keeps j + 1 within the n1/2 + 1 magnitudes; it only acts at 22050 Hz and
        // above, where w is 0 and so v is 0 whatever t is.
        const int j = std::min(static_cast<int>(p), n1 / 2 - 1);
        const double t = p - j;
        const double v =
            (double(magnitude[size_t(j)]) * (1.0 - t) + t * double(magnitude[size_t(j + 1)])) * w;
        // The 1e-6 floor stops the log at about -13.8, a -120 dB floor, so bins faded to 0 stay
        // finite.
        a[size_t(i)] = {static_cast<float>(std::log(std::max(v, 1.0e-6))), 0.0f};
    }
    auto* ca = reinterpret_cast<juce::dsp::Complex<float>*>(a.data());
    auto* cb = reinterpret_cast<juce::dsp::Complex<float>*>(b.data());
    // The inverse transform turns the log magnitude into the cepstrum in b; keeping its first and
    // middle terms, doubling those between and zeroing the rest makes it causal, which gives a
    // minimum-phase spectrum.
    fft.perform(ca, cb, true);
    a[0] = {b[0].real(), 0.0f};
    for (int i = 1; i < n2 / 2; ++i)
        a[size_t(i)] = {2.0f * b[size_t(i)].real(), 0.0f};
    a[size_t(n2 / 2)] = {b[size_t(n2 / 2)].real(), 0.0f};
    std::fill(a.begin() + n2 / 2 + 1, a.end(), std::complex<float>());
    fft.perform(ca, cb, false);
    // The forward transform before this gave the complex log spectrum; its exponential is the
    // minimum-phase spectrum, and the inverse transform after it yields the impulse response, cut
    // to outputLength.
    for (auto& v : b)
        v = std::exp(v);
    fft.perform(cb, ca, true);
    juce::AudioBuffer<float> response(1, outputLength);
    for (int i = 0; i < outputLength; ++i)
        response.setSample(0, i, a[size_t(i)].real());
    return response;
}
} // namespace

// Each expected length is ceil(rate x length / 44100): 8192 at 88200 Hz and 65536 at 705600 Hz are
// 2 and 16 times the sampler table's 4096 samples.
TEST(MinimumPhase, KeepsTheTableDuration)
{
    const struct
    {
        const char* name;
        const float* table;
        int length;
        double rate;
        int expected;
    } cases[] = {
        {"sampler 2X of 44.1 kHz", kx::samplerImpulseTable, kx::samplerImpulseLength, 88200.0, 8192},
        {"tape 2X of 44.1 kHz", kx::tapeImpulseTable, kx::tapeImpulseLength, 88200.0, 32768},
        {"sampler 2X of 48 kHz (rounded up)", kx::samplerImpulseTable, kx::samplerImpulseLength, 96000.0,
         8917},
        {"sampler 16X of 44.1 kHz", kx::samplerImpulseTable, kx::samplerImpulseLength, 705600.0, 65536},
        {"tape 4X of 48 kHz (rounded up)", kx::tapeImpulseTable, kx::tapeImpulseLength, 192000.0, 71332},
    };
    for (const auto& c : cases)
    {
        const auto response = kx::makeMinimumPhaseResponse(c.table, c.length, c.rate);
        EXPECT_EQ(response.getNumChannels(), 1) << c.name;
        EXPECT_EQ(response.getNumSamples(), c.expected) << c.name;
    }
}

// With a flat table the response is the minimum-phase form of the fade alone; the band limit
// spreads the impulse so its peak sits a few samples in, and at 16X the same fade spans more
// samples, moving the peak to 55.
TEST(MinimumPhase, UnitImpulseGivesTheFadeAlone)
{
    const auto table = unitImpulse(256);
    const auto twice = kx::makeMinimumPhaseResponse(table.data(), 256, 88200.0);
    ASSERT_EQ(twice.getNumSamples(), 512);
    const float* x = twice.getReadPointer(0);
    const double start[] = {0.0009, 0.0080, 0.0352, 0.1015, 0.2089};
    for (int n = 0; n < 5; ++n)
        EXPECT_NEAR(x[n], start[n], 0.0005) << "sample " << n;
    EXPECT_EQ(peakIndex(twice), 6);
    EXPECT_NEAR(x[6], 0.333, 0.001);
    EXPECT_NEAR(sumOf(twice), 1.0, 1e-3) << "0 dB at 0 Hz";
    EXPECT_NEAR(responseDb(twice, 10000.0, 88200.0), 0.0, 0.01);
    EXPECT_NEAR(responseDb(twice, 18900.0, 88200.0), 0.0, 0.01);

    const auto sixteen = kx::makeMinimumPhaseResponse(table.data(), 256, 705600.0);
    ASSERT_EQ(sixteen.getNumSamples(), 4096);
    EXPECT_GT(sixteen.getSample(0, 0), 1.0e-6f);
    EXPECT_LT(sixteen.getSample(0, 0), 4.0e-6f);
    EXPECT_EQ(peakIndex(sixteen), 55);
    EXPECT_NEAR(sixteen.getSample(0, 55), 0.042, 0.001);
}

// Up to 19 kHz the response must match the table's interpolated spectrum within 0.05 dB; above
// 22050 Hz it must stay under a floor that the cut to outputLength lifts from -120 dB.
TEST(MinimumPhase, FollowsTheTableTo19kHzAndFloorsAbove22kHz)
{
    const struct
    {
        const char* name;
        const float* table;
        int length;
        double rate;
        double floorDb; // the -120 dB floor, lifted by the cut to the table's duration
    } cases[] = {
        {"sampler 2X", kx::samplerImpulseTable, kx::samplerImpulseLength, 88200.0, -110.0},
        {"sampler 16X", kx::samplerImpulseTable, kx::samplerImpulseLength, 705600.0, -110.0},
        {"tape 2X", kx::tapeImpulseTable, kx::tapeImpulseLength, 88200.0, -90.0},
        {"sampler at 32 kHz (no fade)", kx::samplerImpulseTable, kx::samplerImpulseLength, 32000.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto response = kx::makeMinimumPhaseResponse(c.table, c.length, c.rate);
        for (double f : {63.0, 125.0, 500.0, 1000.0, 4000.0, 10000.0, 15000.0, 16000.0, 18000.0, 19000.0})
        {
            // At 32000 Hz the frequencies from 16000 Hz up lie beyond Nyquist and are skipped.
            if (f < c.rate / 2)
            {
                EXPECT_NEAR(responseDb(response, f, c.rate), tableDb(c.table, c.length, f), 0.05)
                    << f << " Hz";
            }
        }
        // At 44100 Hz and below no bin lies above 22050 Hz, so the 32 kHz case's floor of 0 is
        // never checked.
        if (c.rate > 44100.0)
        {
            EXPECT_LT(largestDbAbove(response, 22050.0, c.rate), c.floorDb);
        }
    }
}

// A minimum-phase response puts its energy as early as its magnitude allows; over 99% must fall in
// the first millisecond, e.g. the first 88 samples at 88200 Hz.
TEST(MinimumPhase, EnergyComesFirst)
{
    for (double rate : {88200.0, 192000.0, 705600.0})
        for (bool tape : {false, true})
        {
            const auto response =
                tape ? kx::makeMinimumPhaseResponse(kx::tapeImpulseTable, kx::tapeImpulseLength, rate)
                     : kx::makeMinimumPhaseResponse(kx::samplerImpulseTable, kx::samplerImpulseLength, rate);
            const float* x = response.getReadPointer(0);
            const int oneMs = static_cast<int>(rate / 1000.0);
            double total = 0.0, first = 0.0;
            for (int n = 0; n < response.getNumSamples(); ++n)
            {
                total += double(x[n]) * x[n];
                if (n < oneMs)
                    first += double(x[n]) * x[n];
            }
            EXPECT_GT(first / total, 0.99) << (tape ? "tape" : "sampler") << " at " << rate;
        }
}

// At 0 Hz the rebuilt spectrum is the exponential of a real log magnitude, so a response sums to
// about the table's magnitude there, positive even for a table summing below zero.
TEST(MinimumPhase, ZeroHertzValueIsPositive)
{
    // The sampler table sums to about -0.1975; its rebuilt responses to about +0.1975.
    for (double rate : {88200.0, 96000.0, 705600.0})
        EXPECT_NEAR(
            sumOf(kx::makeMinimumPhaseResponse(kx::samplerImpulseTable, kx::samplerImpulseLength, rate)),
            0.1975, 0.025)
            << rate;

    // Only the magnitude counts: a table and its negation give the same response.
    std::vector<float> negated(kx::samplerImpulseTable, kx::samplerImpulseTable + kx::samplerImpulseLength);
    for (float& v : negated)
        v = -v;
    // Checked bit for bit: negating the input negates its transform exactly, so the magnitudes and
    // every step after them come out identical.
    const auto a = kx::makeMinimumPhaseResponse(kx::samplerImpulseTable, kx::samplerImpulseLength, 88200.0);
    const auto b = kx::makeMinimumPhaseResponse(negated.data(), kx::samplerImpulseLength, 88200.0);
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    for (int n = 0; n < a.getNumSamples(); ++n)
        ASSERT_EQ(a.getSample(0, n), b.getSample(0, n)) << "sample " << n;
}

// The reference uses complex transforms over all n2 bins; the built response must agree sample by
// sample within 2e-6 of the reference's peak, and the printed ratio shows each case's margin.
TEST(MinimumPhase, EqualsTheComplexTransformRebuild)
{
    const struct
    {
        const char* name;
        const float* table;
        int length;
        double rate;
    } cases[] = {
        {"sampler 2X of 44.1 kHz", kx::samplerImpulseTable, kx::samplerImpulseLength, 88200.0},
        {"tape 2X of 48 kHz", kx::tapeImpulseTable, kx::tapeImpulseLength, 96000.0},
        {"sampler 16X of 48 kHz", kx::samplerImpulseTable, kx::samplerImpulseLength, 768000.0},
        {"tape 4X of 48 kHz", kx::tapeImpulseTable, kx::tapeImpulseLength, 192000.0},
        {"tape 16X of 48 kHz", kx::tapeImpulseTable, kx::tapeImpulseLength, 768000.0},
        {"unit impulse at 32 kHz", nullptr, 256, 32000.0},
    };
    const auto impulse = unitImpulse(256);
    for (const auto& c : cases)
    {
        // A null table in the cases selects the unit impulse built above, here at 32 kHz where the
        // fade never applies.
        const float* table = c.table != nullptr ? c.table : impulse.data();
        const auto built = kx::makeMinimumPhaseResponse(table, c.length, c.rate);
        const auto reference = referenceResponse(table, c.length, c.rate);
        ASSERT_EQ(built.getNumSamples(), reference.getNumSamples()) << c.name;
        double peak = 0.0, largestError = 0.0;
        for (int n = 0; n < built.getNumSamples(); ++n)
        {
            peak = std::max(peak, std::abs(double(reference.getSample(0, n))));
            largestError =
                std::max(largestError, std::abs(double(built.getSample(0, n)) - reference.getSample(0, n)));
        }
        std::printf("%s: largest difference %.3g of the peak\n", c.name, largestError / peak);
        EXPECT_LT(largestError, 2.0e-6 * peak) << c.name;
    }
}
