// Time to paint each editor page at display scales 1 and 2: the first paint of a new page (its own and
// its widgets' drawings cold; the process-wide caches of the brushed-metal backgrounds and of the widgets'
// wells are warm after the first run) and a repaint with every cache warm.
#include "tools/EditorPages.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// JUCE's GUI side and a processor to bind the pages to, alive for one benchmark run (JUCE's shutdown
// must run before the program's own static destructors).
struct PaintSetup
{
    juce::ScopedJuceInitialiser_GUI gui;
    KX1Processor processor;
};

void firstPaint(benchmark::State& state, const kx::tools::EditorPage& entry, float scale)
{
    PaintSetup setup;
    auto image = kx::tools::pageImage(*kx::tools::makePage(entry, setup.processor), scale);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto page = kx::tools::makePage(entry, setup.processor);
        state.ResumeTiming();
        kx::tools::paintPage(*page, image, scale);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}

void repaint(benchmark::State& state, const kx::tools::EditorPage& entry, float scale)
{
    PaintSetup setup;
    auto page = kx::tools::makePage(entry, setup.processor);
    auto image = kx::tools::pageImage(*page, scale);
    kx::tools::paintPage(*page, image, scale);
    for (auto _ : state)
        kx::tools::paintPage(*page, image, scale);
}

const bool registered = []
{
    for (const auto& entry : kx::tools::editorPages())
        for (const int scale : {1, 2})
        {
            const auto suffix = std::string(entry.name) + "/scale:" + std::to_string(scale);
            benchmark::RegisterBenchmark(("firstPaint/" + suffix).c_str(), firstPaint, entry,
                                         static_cast<float>(scale))
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("repaint/" + suffix).c_str(), repaint, entry,
                                         static_cast<float>(scale))
                ->Unit(benchmark::kMillisecond);
        }
    return true;
}();
} // namespace
