// What the items of the choice parameters mean to the engine. Each value equals the item's index, the
// number hosts and stored states hold, so the order here must never change.
#pragma once

#include <algorithm>

namespace kx
{
// "Stereo": one detector linked across both channels, one per channel, or mid and side.
enum class StereoMode : int
{
    stereo = 0,
    dual = 1,
    midSide = 2
};

// "Lofi Mode": the LOFI flavour.
enum class LofiMode : int
{
    off = 0,
    sampler = 1,
    tape = 2
};

// "Phase Shift": the analog phase's shift at its frequency.
enum class PhaseShift : int
{
    deg90 = 0,
    deg180 = 1,
    deg360 = 2
};

// "Dither": the word length the output is dithered to (24 bits: no dither).
enum class DitherDepth : int
{
    bits12 = 0,
    bits16 = 1,
    bits24 = 2
};

// The item index a choice parameter's raw value stands for: truncated, then clamped to 0..count-1.
constexpr int choiceIndex(float value, int count) noexcept
{
    return std::clamp(static_cast<int>(value), 0, count - 1);
}

// The item a raw value stands for, of the choice whose last item is `last`.
template <typename Choice, Choice last> constexpr Choice choiceFrom(float value) noexcept
{
    return static_cast<Choice>(choiceIndex(value, static_cast<int>(last) + 1));
}

constexpr StereoMode stereoModeFrom(float value) noexcept
{
    return choiceFrom<StereoMode, StereoMode::midSide>(value);
}

constexpr LofiMode lofiModeFrom(float value) noexcept
{
    return choiceFrom<LofiMode, LofiMode::tape>(value);
}

constexpr PhaseShift phaseShiftFrom(float value) noexcept
{
    return choiceFrom<PhaseShift, PhaseShift::deg360>(value);
}

constexpr DitherDepth ditherDepthFrom(float value) noexcept
{
    return choiceFrom<DitherDepth, DitherDepth::bits24>(value);
}
} // namespace kx
