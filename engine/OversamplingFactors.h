// The oversampling factors of the "oversample" choice.
#pragma once

namespace kx
{
// The oversampling choices: "2X", "4X", "16X".
constexpr int oversamplingChoices = 3;

// Factor exponent of each oversampling choice.
constexpr int oversamplingExponents[oversamplingChoices] = {1, 2, 4};
} // namespace kx
