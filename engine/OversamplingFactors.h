// The oversampling factors of the "oversample" choice.
#pragma once

namespace kx
{
// Factor exponent of each oversampling choice ("2X", "4X", "16X").
constexpr int oversamplingExponents[3] = {1, 2, 4};
} // namespace kx
