// Building and sharing the LOFI impulse responses and convolution kernels.
#include "engine/LofiResponses.h"

#include "engine/ImpulseTables.h"
#include "engine/KX1Processor.h"
#include "engine/MinimumPhase.h"
#include "engine/Parallel.h"
#include "engine/SharedBuilds.h"

#include <tuple>

namespace kx
{
namespace
{
struct KernelKey
{
    double hostRate;
    std::array<int, 3> blockSizes;

    bool operator==(const KernelKey& other) const
    {
        return hostRate == other.hostRate && blockSizes == other.blockSizes;
    }
};

SharedBuilds<double, LofiResponses>& responseBuilds()
{
    static SharedBuilds<double, LofiResponses> builds;
    return builds;
}

SharedBuilds<KernelKey, LofiKernels>& kernelBuilds()
{
    static SharedBuilds<KernelKey, LofiKernels> builds;
    return builds;
}
} // namespace

LofiResponses buildLofiResponses(double hostRate)
{
    LofiResponses r;
    r.hostRate = hostRate;
    std::vector<std::function<void()>> tasks;
    // Longest first: the TAPE responses at the highest factors take the longest transforms.
    for (int k = 2; k >= 0; --k)
    {
        const double rate = hostRate * static_cast<double>(1 << oversamplingExponents[k]);
        const auto slot = static_cast<size_t>(k);
        tasks.push_back(
            [&r, slot, rate]
            { r.tape[slot] = makeMinimumPhaseResponse(tapeImpulseTable, tapeImpulseLength, rate); });
        tasks.push_back(
            [&r, slot, rate]
            { r.sampler[slot] = makeMinimumPhaseResponse(samplerImpulseTable, samplerImpulseLength, rate); });
    }
    runInParallel(tasks);
    return r;
}

std::shared_ptr<const LofiResponses> sharedLofiResponses(double hostRate)
{
    return responseBuilds().get(hostRate, [hostRate] { return buildLofiResponses(hostRate); });
}

std::shared_ptr<const LofiKernels> sharedLofiKernels(std::shared_ptr<const LofiResponses> responses,
                                                     const std::array<int, 3>& maxBlockSizes)
{
    std::array<int, 3> blockSizes{};
    for (size_t k = 0; k < 3; ++k)
        blockSizes[k] = juce::nextPowerOfTwo(std::max(1, maxBlockSizes[k]));

    return kernelBuilds().get(
        KernelKey{responses->hostRate, blockSizes},
        [&]
        {
            LofiKernels kernels;
            kernels.responses = responses;
            kernels.blockSizes = blockSizes;
            std::vector<std::function<void()>> tasks;
            for (size_t k = 0; k < 3; ++k)
            {
                // The TAPE kernel at 16X holds most of the partitions: split further.
                const int threads = k == 2 ? 4 : 1;
                tasks.push_back(
                    [&, k, threads]
                    {
                        const auto& ir = responses->tape[k];
                        kernels.tape[k] = makeConvolutionKernel(ir.getReadPointer(0), ir.getNumSamples(),
                                                                blockSizes[k], threads);
                    });
                tasks.push_back(
                    [&, k]
                    {
                        const auto& ir = responses->sampler[k];
                        kernels.sampler[k] =
                            makeConvolutionKernel(ir.getReadPointer(0), ir.getNumSamples(), blockSizes[k]);
                    });
            }
            runInParallel(tasks);
            return kernels;
        });
}

} // namespace kx
