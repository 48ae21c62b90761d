// Building and sharing the LOFI impulse responses and convolution kernels.
#include "engine/LofiResponses.h"

#include "engine/tables/ImpulseTables.h"
#include "engine/dsp/MinimumPhase.h"
#include "engine/OversamplingFactors.h"
#include "engine/Parallel.h"
#include "engine/SharedBuilds.h"

#include <algorithm>

namespace kx
{
namespace
{
SharedBuilds<double, LofiKernels>& kernelBuilds()
{
    static SharedBuilds<double, LofiKernels> builds;
    return builds;
}
} // namespace

LofiResponses buildLofiResponses(double hostRate)
{
    LofiResponses r;
    r.hostRate = hostRate;
    struct Job
    {
        juce::AudioBuffer<float>* response;
        const float* table;
        int length;
        double rate;
    };
    std::vector<Job> jobs;
    for (size_t k = 0; k < oversamplingChoices; ++k)
    {
        const double rate = hostRate * static_cast<double>(1 << oversamplingExponents[k]);
        jobs.push_back({&r.tape[k], tapeImpulseTable, tapeImpulseLength, rate});
        jobs.push_back({&r.sampler[k], samplerImpulseTable, samplerImpulseLength, rate});
    }
    // Longest first: each build is planned here (FFTW plans one at a time) and starts at once on a thread
    // of its own, so the longest, which bounds the whole, waits for no other build's planning.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.length * a.rate > b.length * b.rate; });

    TaskGroup group;
    for (size_t j = 0; j < jobs.size(); ++j)
    {
        auto build = std::make_shared<MinimumPhaseBuild>(jobs[j].table, jobs[j].length, jobs[j].rate);
        auto task = [build, response = jobs[j].response] { *response = build->run(); };
        if (j + 1 < jobs.size())
            group.start(std::move(task));
        else
            group.runHere(task);
    }
    group.wait();
    return r;
}

LofiKernels makeLofiKernels(const LofiResponses& responses)
{
    LofiKernels kernels;
    kernels.hostRate = responses.hostRate;
    std::vector<std::function<void()>> tasks;
    for (size_t k = 0; k < oversamplingChoices; ++k)
    {
        kernels.samplerLengths[k] = responses.sampler[k].getNumSamples();
        kernels.tapeLengths[k] = responses.tape[k].getNumSamples();
        // The TAPE kernel at 16X holds most of the partitions: split further.
        const int threads = k == 2 ? 4 : 1;
        tasks.push_back(
            [&, k, threads]
            {
                const auto& ir = responses.tape[k];
                kernels.tape[k] = makeConvolutionKernel(ir.getReadPointer(0), ir.getNumSamples(), threads);
            });
        tasks.push_back(
            [&, k]
            {
                const auto& ir = responses.sampler[k];
                kernels.sampler[k] = makeConvolutionKernel(ir.getReadPointer(0), ir.getNumSamples());
            });
    }
    runInParallel(tasks);
    return kernels;
}

std::shared_ptr<const LofiKernels> sharedLofiKernels(double hostRate)
{
    return kernelBuilds().get(hostRate, [hostRate] { return makeLofiKernels(buildLofiResponses(hostRate)); });
}

} // namespace kx
