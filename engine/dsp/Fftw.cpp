// FFTW buffers and plans; the lock that serialises FFTW's planner, and FFTW's global state freed when the
// last plan goes.
#include "engine/dsp/Fftw.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <new>

namespace kx::fftw
{
namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

// Plans alive in the process; guarded by plannerLock. FFTW keeps its planner (about 120 kB) until
// fftwf_cleanup, which is safe only while no plan exists: without it every unload of the module would
// leave that memory behind.
int livePlans = 0;

void* allocate(std::size_t bytes)
{
    constexpr std::size_t hugePage = std::size_t{1} << 21;
    const bool huge = bytes >= hugePage;
    const std::size_t alignment = huge ? hugePage : 64;
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, rounded);
    if (memory == nullptr)
        throw std::bad_alloc();
    if (huge)
        madvise(memory, rounded, MADV_HUGEPAGE); // advice only: a refusal leaves ordinary pages
    return memory;
}
} // namespace

void Free::operator()(void* p) const noexcept
{
    std::free(p);
}

RealArray makeReals(std::size_t count)
{
    return RealArray(static_cast<float*>(allocate(sizeof(float) * count)));
}

ComplexArray makeComplexes(std::size_t count)
{
    return ComplexArray(static_cast<fftwf_complex*>(allocate(sizeof(fftwf_complex) * count)));
}

RealPlan::RealPlan(int n, float* real, fftwf_complex* complex, Direction direction)
{
    const std::lock_guard<std::mutex> lock(plannerLock());
    plan = direction == Direction::forward ? fftwf_plan_dft_r2c_1d(n, real, complex, FFTW_ESTIMATE)
                                           : fftwf_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE);
    if (plan == nullptr)
    {
        if (livePlans == 0)
            fftwf_cleanup();
        throw std::bad_alloc();
    }
    ++livePlans;
}

RealPlan::~RealPlan()
{
    const std::lock_guard<std::mutex> lock(plannerLock());
    fftwf_destroy_plan(plan);
    if (--livePlans == 0)
        fftwf_cleanup();
}

} // namespace kx::fftw
