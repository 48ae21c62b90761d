// NaN and ±Inf: tests that hold whatever the floating-point flags, the cleaning of incoming samples and the
// check of the records that hold filter and follower states.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kx
{
// False for NaN and ±Inf (every exponent bit set).
inline bool isFiniteValue(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}

inline bool isFiniteValue(double x) noexcept
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7ff0000000000000u) != 0x7ff0000000000000u;
}

// True when no sample is NaN or ±Inf; branch-free, so that it runs on vector lanes.
inline bool allFinite(const float* samples, int numSamples) noexcept
{
    std::uint32_t nonFinite = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        nonFinite |= (bits & 0x7f800000u) == 0x7f800000u;
    }
    return nonFinite == 0;
}

// Replaces every NaN and ±Inf by 0 and leaves finite samples as they are; returns whether it replaced any.
inline bool zeroNonFinite(float* samples, int numSamples) noexcept
{
    if (allFinite(samples, numSamples))
        return false;
    for (int i = 0; i < numSamples; ++i)
        if (!isFiniteValue(samples[i]))
            samples[i] = 0.0f;
    return true;
}

// True when every member of a record made of floats only (or of doubles only) is finite.
template <typename Value, typename Record> bool holdsOnlyFinite(const Record& record) noexcept
{
    static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % sizeof(Value) == 0);
    Value values[sizeof(Record) / sizeof(Value)];
    std::memcpy(values, &record, sizeof record);
    bool finite = true;
    for (const Value v : values)
        finite &= isFiniteValue(v);
    return finite;
}

// Puts a record made of Values only (float unless said) that holds a NaN or ±Inf back to its initial value,
// or each such record of an array (of arrays); returns whether it did.
template <typename Value = float, typename Record> bool resetNonFinite(Record& record) noexcept
{
    if (holdsOnlyFinite<Value>(record))
        return false;
    record = Record{};
    return true;
}

template <typename Value = float, typename Record, std::size_t count>
bool resetNonFinite(std::array<Record, count>& records) noexcept
{
    bool reset = false;
    for (auto& record : records)
        reset |= resetNonFinite<Value>(record);
    return reset;
}
} // namespace kx
