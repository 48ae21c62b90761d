// A slowly moving state held as a single-precision base plus a single-precision offset from it. A follower
// step y = c y + (1 - c) x on a plain float stops moving where (1 - c) times the distance to x is below half
// a float step of y (slow followers at high oversampled rates stall decibels short of their targets); run
// with the step taken on the offset from a float base and the sum carried as base plus rounding error, each
// step keeps its own size, and base + offset follows the exact recursion far more closely than a float can
// hold y. V is float or a vector of floats.
#pragma once

namespace kx
{
template <typename V> struct SplitStateOf
{
    V base{};
    V offset{};
};

// The state moved by d: base + d rounded to a float, the offset its rounding error (the fast two-sum; exact
// while |d| stays below |base| or base is 0, as a follower's step does). The result does not depend on how
// the state was split before: base is the value rounded to a float.
template <typename V>
inline __attribute__((always_inline)) SplitStateOf<V> movedBy(const V& base, const V& d) noexcept
{
    const V sum = base + d;
    return {sum, d - (sum - base)};
}

// A double split into lane `lane` of a state of float vectors (the base and the offset sum to the double to
// within 2^-48 of it); lanes are written by index, as a vector element binds to no reference.
template <typename V> inline void splitInto(double value, SplitStateOf<V>& state, int lane) noexcept
{
    const auto base = static_cast<float>(value);
    state.base[lane] = base;
    state.offset[lane] = static_cast<float>(value - static_cast<double>(base));
}

// And back.
inline double joined(float base, float offset) noexcept
{
    return static_cast<double>(base) + static_cast<double>(offset);
}
} // namespace kx
