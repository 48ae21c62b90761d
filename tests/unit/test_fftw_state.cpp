// FFTW's global state (its planner and the wisdom it gathers, about 120 kB) lives from the first plan to
// the last: a module that the host unloads with no plan alive leaves none of it behind. Plans made and
// destroyed on several threads at once, as instances preparing at once do.
#include "engine/dsp/Fftw.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using kx::fftw::RealPlan;

// What FFTW's planner holds: one "(fftwf_codelet..." line per algorithm it has planned with.
bool plannerHoldsWisdom()
{
    char* text = fftwf_export_wisdom_to_string();
    const bool holds = std::string(text).find("(fftwf_") != std::string::npos;
    fftwf_free(text);
    return holds;
}

struct PlanWithArrays
{
    explicit PlanWithArrays(int n)
        : real(kx::fftw::makeReals(static_cast<size_t>(n))),
          complex(kx::fftw::makeComplexes(static_cast<size_t>(n / 2 + 1))),
          plan(std::make_unique<RealPlan>(n, real.get(), complex.get(), RealPlan::Direction::forward))
    {
    }
    kx::fftw::RealArray real;
    kx::fftw::ComplexArray complex;
    std::unique_ptr<RealPlan> plan;
};

TEST(FftwState, FreedWithTheLastPlanAndMadeAgainByTheNext)
{
    auto first = std::make_unique<PlanWithArrays>(1024);
    auto second = std::make_unique<PlanWithArrays>(4096);
    EXPECT_TRUE(plannerHoldsWisdom());

    first.reset();
    EXPECT_TRUE(plannerHoldsWisdom()) << "freed while a plan was still alive";
    second->plan->execute(); // still usable

    second.reset();
    EXPECT_FALSE(plannerHoldsWisdom()) << "FFTW's global state outlived the last plan";

    // Plans made and destroyed on several threads at once, then none left.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t]
            {
                for (int round = 0; round < 20; ++round)
                {
                    PlanWithArrays made(256 << ((t + round) % 5));
                    made.plan->execute();
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(plannerHoldsWisdom());

    PlanWithArrays again(2048);
    again.plan->execute();
    EXPECT_TRUE(plannerHoldsWisdom());
}

} // namespace
