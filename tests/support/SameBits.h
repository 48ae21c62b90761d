// Bit-for-bit equality of coefficient records: the designs must round exactly alike, so a tolerance
// would hide a changed rounding step.
#pragma once

#include <cstring>
#include <type_traits>

namespace kx::testing
{
template <typename Record> bool sameBits(const Record& a, const Record& b)
{
    static_assert(std::is_trivially_copyable_v<Record>, "compare plain records only");
    return std::memcmp(&a, &b, sizeof(Record)) == 0;
}
} // namespace kx::testing
