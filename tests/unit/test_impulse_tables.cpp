// The two built-in impulse tables: their magnitude responses at the design points, read as the engine
// reads them (zero-padded transform of four times the table length, linear interpolation between bins).
#include "engine/tables/ImpulseTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Magnitude in dB at f: bins j and j + 1 of the n1-point transform, interpolated linearly.
class TableSpectrum
{
  public:
    TableSpectrum(const float* table, int length) : samples(table, table + length), n1(4 * length)
    {
        twiddles.resize(static_cast<size_t>(n1));
        for (int k = 0; k < n1; ++k)
            twiddles[static_cast<size_t>(k)] = std::polar(1.0, -2.0 * pi * k / n1);
    }

    double db(double f) const
    {
        const double p = f * n1 / 44100.0;
        const int j = std::min(static_cast<int>(p), n1 / 2 - 1);
        const double t = p - j;
        return 20.0 * std::log10(bin(j) * (1.0 - t) + t * bin(j + 1));
    }

  private:
    double bin(int j) const
    {
        std::complex<double> sum;
        for (size_t n = 0; n < samples.size(); ++n)
            sum += double(samples[n]) * twiddles[(static_cast<size_t>(j) * n) % static_cast<size_t>(n1)];
        return std::abs(sum);
    }

    std::vector<float> samples;
    int n1;
    std::vector<std::complex<double>> twiddles;
};

struct Point
{
    double hz;
    double samplerDb;
    double tapeDb;
};

const Point listedPoints[] = {
    {0, -14.1, -3.6},     {5, -5.0, 2.8},       {10, -1.2, 1.3},     {20, -0.7, 7.9},
    {31.5, -0.4, -0.2},   {63, -0.3, 0.4},      {125, -0.2, 2.0},    {250, -0.2, 1.4},
    {500, -0.2, -0.5},    {1000, -0.2, -1.1},   {2000, -0.1, -0.9},  {4000, 0.0, -0.6},
    {8000, 0.6, -1.1},    {10000, 0.8, -1.6},   {12500, 1.1, -3.0},  {16000, 1.4, -4.5},
    {18000, 1.4, -7.9},   {19000, 1.4, -10.2},  {20000, 1.3, -12.9}, {21000, -1.3, -18.0},
    {21500, -7.5, -21.7}, {22000, -18.2, -42.6}};

constexpr double toleranceDb = 0.3;

double sumOf(const float* table, int length)
{
    return std::accumulate(table, table + length, 0.0);
}

int largestAt(const float* table, int length)
{
    return static_cast<int>(
        std::max_element(table, table + length, [](float a, float b) { return std::abs(a) < std::abs(b); }) -
        table);
}
} // namespace

TEST(ImpulseTables, SamplerSpectrumMatchesEveryPoint)
{
    const TableSpectrum spectrum(kx::samplerImpulseTable, kx::samplerImpulseLength);
    for (const Point& p : listedPoints)
        EXPECT_NEAR(spectrum.db(p.hz), p.samplerDb, toleranceDb) << p.hz << " Hz";

    // The converter-like top: the maximum near 18.2 kHz, 0 dB at 20.8 kHz, -3.1 dB at 21.2 kHz.
    EXPECT_NEAR(spectrum.db(18200.0), 1.40, 0.05);
    EXPECT_NEAR(spectrum.db(20800.0), 0.0, toleranceDb);
    EXPECT_NEAR(spectrum.db(21200.0), -3.1, toleranceDb);
    for (double f = 16000.0; f <= 20800.0; f += 100.0)
        EXPECT_LE(spectrum.db(f), spectrum.db(18200.0) + 0.05) << f << " Hz";
}

TEST(ImpulseTables, TapeSpectrumMatchesEveryPoint)
{
    const TableSpectrum spectrum(kx::tapeImpulseTable, kx::tapeImpulseLength);
    for (const Point& p : listedPoints)
        EXPECT_NEAR(spectrum.db(p.hz), p.tapeDb, toleranceDb) << p.hz << " Hz";

    // The rippled head bump, the lift near 138 Hz and the dip near 600 Hz.
    const struct
    {
        double hz, db;
    } shape[] = {{3, 9.3}, {16, -4.9}, {19.4, 8.5}, {27.5, -2.6}, {138, 2.1}, {600, -0.7}};
    for (const auto& s : shape)
        EXPECT_NEAR(spectrum.db(s.hz), s.db, toleranceDb) << s.hz << " Hz";
}

TEST(ImpulseTables, TimeShape)
{
    EXPECT_EQ(kx::samplerImpulseLength, 4096);
    EXPECT_EQ(kx::tapeImpulseLength, 16384);
    // Low-end blocking with a negative sum; the largest sample comes first in both.
    EXPECT_NEAR(sumOf(kx::samplerImpulseTable, kx::samplerImpulseLength), -0.1975, 0.002);
    EXPECT_EQ(largestAt(kx::samplerImpulseTable, kx::samplerImpulseLength), 0);
    EXPECT_EQ(largestAt(kx::tapeImpulseTable, kx::tapeImpulseLength), 0);
    EXPECT_GT(kx::samplerImpulseTable[0], 0.0f);
    EXPECT_GT(kx::tapeImpulseTable[0], 0.0f);
}
