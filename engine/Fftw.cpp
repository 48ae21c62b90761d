// FFTW buffers and plans; the lock that serialises FFTW's planner.
#include "engine/Fftw.h"

#include <mutex>
#include <new>

namespace kx::fftw
{
namespace
{
std::mutex& plannerLock()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static std::mutex lock;
    return lock;
}
} // namespace

RealArray makeReals(std::size_t count)
{
    // fftwf_malloc returns memory aligned for FFTW's vector code. A null result becomes
    // std::bad_alloc, so callers meet the standard failure.
    auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * count));
    if (p == nullptr)
        throw std::bad_alloc();
    return RealArray(p);
}

ComplexArray makeComplexes(std::size_t count)
{
    auto* p = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * count));
    if (p == nullptr)
        throw std::bad_alloc();
    return ComplexArray(p);
}

RealPlan::RealPlan(int n, float* real, fftwf_complex* complex, Direction direction)
{
    // FFTW's planner is not thread-safe, so plan creation and destruction take the same lock.
    // Executing a plan takes no lock.
    const std::lock_guard<std::mutex> lock(plannerLock());
    // FFTW_ESTIMATE plans without trial runs and leaves the arrays' contents untouched.
    plan = direction == Direction::forward ? fftwf_plan_dft_r2c_1d(n, real, complex, FFTW_ESTIMATE)
                                           : fftwf_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE);
    if (plan == nullptr)
        throw std::bad_alloc();
}

RealPlan::~RealPlan()
{
    const std::lock_guard<std::mutex> lock(plannerLock());
    // Destroying a plan touches planner state, so it takes the lock as well.
    fftwf_destroy_plan(plan);
}

} // namespace kx::fftw
