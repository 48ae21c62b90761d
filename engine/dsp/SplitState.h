// A slowly moving state held as a single-precision base plus a single-precision offset. A follower step
// y = c y + (1 - c) x on a plain float stops moving where (1 - c) times the distance to x is below half a
// float step of y (slow followers at high oversampled rates stall decibels short of their targets).
//
// Over a run of samples the base takes the plain float steps (so its recursion costs what a float
// follower's does) while the exact moves (1 - c)(x - base) are summed apart, small and precise; at the end
// of the run, the moves less what the base actually moved are what its rounding lost, and go back into the
// offset. Runs of a few dozen samples keep the base within a few float steps of the exact value, so that
// base + offset follows the exact recursion far more closely than a float can hold y. V is float or a
// vector of floats.
#pragma once

namespace kx
{
template <typename V> struct SplitStateOf
{
    V base{};
    V offset{};
};

// The same value with the offset folded into the base: the base becomes the value rounded to a float and
// the offset its rounding error (the fast two-sum), so the result does not depend on how the state was split
// before.
template <typename V>
inline __attribute__((always_inline)) SplitStateOf<V> settled(const SplitStateOf<V>& y) noexcept
{
    const V base = y.base + y.offset;
    return {base, y.offset - (base - y.base)};
}

// A split state during a run: the base, its value where the run started (or where the state last jumped to
// its input), and the offset then plus the exact moves since.
template <typename V> struct FollowerRunOf
{
    V base;
    V anchor;
    V moves;
};

template <typename V>
inline __attribute__((always_inline)) FollowerRunOf<V> runFrom(const SplitStateOf<V>& y) noexcept
{
    return {y.base, y.base, y.offset};
}

// One step y = c y + (1 - c) x; c a float or a vector of them, oneMinusC 1 - c.
template <typename V, typename C>
inline __attribute__((always_inline)) FollowerRunOf<V> stepped(const FollowerRunOf<V>& y, const V& x,
                                                               const C& c, const C& oneMinusC) noexcept
{
    return {c * y.base + oneMinusC * x, y.anchor, y.moves + oneMinusC * (x - y.base)};
}

template <typename V, typename C>
inline __attribute__((always_inline)) FollowerRunOf<V> stepped(const FollowerRunOf<V>& y, const V& x,
                                                               const C& c) noexcept
{
    return stepped(y, x, c, C(1.0f - c));
}

// The state jumped to x: the base is exactly x, and the moves take the whole jump from where the run started
// (rounded once, to the jump's own precision), so that the run still ends where the state is.
template <typename V>
inline __attribute__((always_inline)) FollowerRunOf<V> jumpedTo(const FollowerRunOf<V>& y,
                                                                const V& x) noexcept
{
    return {x, y.anchor, x - y.anchor};
}

// a where m is set, b elsewhere (m a bool, or a vector mask for vectors of floats).
template <typename M, typename V>
inline __attribute__((always_inline)) FollowerRunOf<V> where(const M& m, const FollowerRunOf<V>& a,
                                                             const FollowerRunOf<V>& b) noexcept
{
    return {m ? a.base : b.base, m ? a.anchor : b.anchor, m ? a.moves : b.moves};
}

// The state at the end of the run, settled.
template <typename V>
inline __attribute__((always_inline)) SplitStateOf<V> ended(const FollowerRunOf<V>& y) noexcept
{
    return settled(SplitStateOf<V>{y.base, y.moves - (y.base - y.anchor)});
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
