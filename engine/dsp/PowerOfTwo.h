// Sizes of power-of-two transforms.
#pragma once

namespace kx
{
// Smallest order o with 2^o >= n (0 for n <= 1).
constexpr int ceilLog2(int n) noexcept
{
    int order = 0;
    while ((1 << order) < n)
        ++order;
    return order;
}
} // namespace kx
