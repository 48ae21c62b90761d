// juce::Random's generator worked out ahead: its state after any number of steps in a few multiplications,
// and its nextFloat value from a state. With them, draws that one generator makes one after another can be
// computed as several independent streams (whose steps overlap) and still be exactly the same numbers.
#pragma once

#include <cstdint>
#include <limits>

namespace kx
{
// x -> (multiplier x + increment) mod 2^48: one or more steps of the generator's state.
struct RandomJump
{
    std::uint64_t multiplier = 1;
    std::uint64_t increment = 0;

    static constexpr std::uint64_t stateMask = 0xffffffffffffULL;

    std::uint64_t apply(std::uint64_t state) const noexcept
    {
        return (multiplier * state + increment) & stateMask;
    }

    // This jump, then `then`.
    RandomJump followedBy(const RandomJump& then) const noexcept
    {
        return {(then.multiplier * multiplier) & stateMask,
                (then.multiplier * increment + then.increment) & stateMask};
    }

    // `steps` steps of the generator.
    static RandomJump ofSteps(std::uint64_t steps) noexcept
    {
        RandomJump result;
        RandomJump power{0x5deece66dULL, 11};
        for (; steps > 0; steps >>= 1)
        {
            if ((steps & 1u) != 0)
                result = result.followedBy(power);
            power = power.followedBy(power);
        }
        return result;
    }
};

// The value juce::Random::nextFloat returns when its step leaves the generator in `state`.
inline float randomFloatOfState(std::uint64_t state) noexcept
{
    const float r = static_cast<float>(static_cast<std::uint32_t>(state >> 16)) / 4294967296.0f;
    return r == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : r;
}
} // namespace kx
