// The signal path's CPU cost beside its targets: CPU seconds of processBlock per second of stereo audio
// (music-like input), at 44.1 and 48 kHz, host blocks of 64, 512 and 1024 samples, every oversampling
// factor, with the default settings and with everything on. Each figure is the median of several runs
// of the calling thread's CPU time, which other load on the machine disturbs far less than wall time.
// "Everything on" is judged by its ratio to the defaults, measured in runs taken in turn with theirs.
//
//   kx1_perf_table [--runs N] [--seconds S] [--row R --column C]
//
// --row and --column (counted from 0 in the printed table) measure one figure alone, for a profiler.
#include "engine/KX1Processor.h"

#include "../tests/support/EverythingOn.h"
#include "LoopedInput.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{
enum class Settings
{
    defaults,
    everythingSampler, // LOFI SAMPLER at amount 100: crush and noise floor too
    everythingTape
};

struct Row
{
    int choice; // oversampling choice index
    Settings settings;
};

const Row rows[] = {
    {0, Settings::defaults}, {0, Settings::everythingSampler}, {0, Settings::everythingTape},
    {1, Settings::defaults}, {1, Settings::everythingSampler}, {1, Settings::everythingTape},
    {2, Settings::defaults}, {2, Settings::everythingSampler}, {2, Settings::everythingTape},
};

struct Column
{
    double rate;
    int block;
};

const Column columns[] = {{44100.0, 64}, {44100.0, 512}, {44100.0, 1024},
                          {48000.0, 64}, {48000.0, 512}, {48000.0, 1024}};

// Targets at 48 kHz with 512-sample blocks (CPU seconds per audio second); "everything on" may cost at
// most everythingOnRatio times the defaults at the same factor.
constexpr double defaultsTarget[3] = {0.03, 0.05, 0.20};
constexpr double everythingOnRatio = 1.25;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void configure(KX1Processor& processor, const Row& row)
{
    auto* os = processor.apvts.getParameter(kx::ids::oversample);
    os->setValueNotifyingHost(os->convertTo0to1(static_cast<float>(row.choice)));
    if (row.settings == Settings::everythingSampler)
        kx::testing::switchEverythingOn(processor, 1.0f, 100.0f, 50.0f);
    else if (row.settings == Settings::everythingTape)
        kx::testing::switchEverythingOn(processor, 2.0f, 63.0f, 50.0f);
}

// CPU seconds per audio second of one run: a fresh processor, one second of settling, then `seconds`
// measured seconds of the looped input.
double measureOnce(const Row& row, const Column& column, double seconds)
{
    KX1Processor processor;
    configure(processor, row);
    processor.prepareToPlay(column.rate, column.block);

    kx::bench::LoopedInput input(column.rate, column.block);
    input.run(processor, static_cast<int>(column.rate)); // settling: followers, smoothers, convolution tails
    const int measured = static_cast<int>(seconds * column.rate);
    const double start = threadCpuSeconds();
    input.run(processor, measured);
    return (threadCpuSeconds() - start) * column.rate / measured;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Everything on against the defaults at 48 kHz, 512-sample blocks, in rounds: each everything-on run between
// two runs of the defaults, so that both see the same spells of load from the rest of the machine. Load only
// ever adds time, so the ratio is that of the least disturbed runs: the fastest of each.
double everythingOnRatioOf(const Row& row, int runs, double seconds)
{
    const Row defaults{row.choice, Settings::defaults};
    const Column& column = columns[4];
    double fastestOn = 1e9, fastestDefaults = measureOnce(defaults, column, seconds);
    for (int k = 0; k < runs; ++k)
    {
        fastestOn = std::min(fastestOn, measureOnce(row, column, seconds));
        fastestDefaults = std::min(fastestDefaults, measureOnce(defaults, column, seconds));
    }
    return fastestOn / fastestDefaults;
}

const char* settingsName(Settings s)
{
    switch (s)
    {
    case Settings::defaults:
        return "defaults";
    case Settings::everythingSampler:
        return "all on, SAMPLER";
    case Settings::everythingTape:
        return "all on, TAPE";
    }
    return "";
}
} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    double seconds = 1.0;
    int onlyRow = -1, onlyColumn = -1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(0.1, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--row") == 0)
            onlyRow = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--column") == 0)
            onlyColumn = std::atoi(argv[i + 1]);
    }
    constexpr int rowCount = static_cast<int>(std::size(rows));
    if (onlyRow >= 0 && onlyRow < rowCount && onlyColumn >= 0 &&
        onlyColumn < static_cast<int>(std::size(columns)))
    {
        std::printf("%.4f\n", measureOnce(rows[onlyRow], columns[onlyColumn], seconds));
        return 0;
    }

    constexpr int columnCount = static_cast<int>(std::size(columns));
    double figures[std::size(rows)][columnCount] = {};

    std::printf("KX.1 signal path: CPU seconds per second of stereo audio (median of %d runs of %.1f s)\n",
                runs, seconds);
    std::printf(
        "Targets hold at 48 kHz, 512-sample blocks; everything on: at most %.2f x the defaults, the\n"
        "fastest of %d runs at 48 kHz/512 against the fastest of the defaults' runs between them.\n\n",
        everythingOnRatio, runs);
    std::printf("%-4s %-16s %8s |", "", "", "target");
    for (const auto& c : columns)
        std::printf(" %4.1fk/%-4d", c.rate / 1000.0, c.block);
    std::printf(" | x defaults | at target\n");

    for (size_t r = 0; r < std::size(rows); ++r)
    {
        const Row& row = rows[r];
        for (int c = 0; c < columnCount; ++c)
        {
            std::vector<double> samples;
            for (int k = 0; k < runs; ++k)
                samples.push_back(measureOnce(row, columns[c], seconds));
            figures[r][c] = median(samples);
        }

        const char* factor = row.choice == 0 ? "2X" : row.choice == 1 ? "4X" : "16X";
        const bool defaults = row.settings == Settings::defaults;
        if (defaults)
            std::printf("%-4s %-16s %8.3f |", factor, settingsName(row.settings), defaultsTarget[row.choice]);
        else
            std::printf("%-4s %-16s %7.2fx |", factor, settingsName(row.settings), everythingOnRatio);
        for (int c = 0; c < columnCount; ++c)
            std::printf(" %10.3f", figures[r][c]);
        if (defaults)
            std::printf(" | %10s | %s\n", "", figures[r][4] <= defaultsTarget[row.choice] ? "met" : "MISSED");
        else
        {
            const double ratio = everythingOnRatioOf(row, runs, seconds);
            std::printf(" | %9.2fx | %s\n", ratio, ratio <= everythingOnRatio ? "met" : "MISSED");
        }
        std::fflush(stdout);
    }
    return 0;
}
