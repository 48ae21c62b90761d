// FFTW (single precision) for the preparing thread: aligned buffers and one-dimensional real plans.
// FFTW's planner is not thread-safe: every plan is made and destroyed under one process-wide lock,
// while executing a plan on arrays of its own is safe from any thread. FFTW's global state is freed when
// the last plan is destroyed, and made again by the next plan.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <memory>

namespace kx::fftw
{

struct Free
{
    void operator()(void* p) const noexcept;
};

// SIMD-aligned arrays, as FFTW's fastest plans want them; long ones in transparent huge pages where the
// system grants them (first touching many megabytes in 4 kB pages costs thousands of page faults). Throw
// std::bad_alloc when memory runs out.
using RealArray = std::unique_ptr<float[], Free>;
using ComplexArray = std::unique_ptr<fftwf_complex[], Free>;
RealArray makeReals(std::size_t count);
ComplexArray makeComplexes(std::size_t count);

// A plan of n real points between a real array of n values and a complex array of n / 2 + 1 values
// (the non-negative frequencies). Made with FFTW_ESTIMATE: no measuring, the arrays are not touched.
class RealPlan
{
  public:
    enum class Direction
    {
        forward, // real to complex, unscaled
        inverse  // complex (Hermitian) to real, unscaled; overwrites the complex input
    };

    RealPlan(int n, float* real, fftwf_complex* complex, Direction direction);
    ~RealPlan();
    RealPlan(const RealPlan&) = delete;
    RealPlan& operator=(const RealPlan&) = delete;

    // Runs the plan on the arrays it was made for.
    void execute() const noexcept { fftwf_execute(plan); }

  private:
    fftwf_plan plan = nullptr;
};

} // namespace kx::fftw
