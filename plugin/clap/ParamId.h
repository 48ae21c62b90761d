// Stable CLAP parameter ids: the 32-bit FNV-1a hash of the parameter's id string, so an id never
// depends on the parameter's position and stays the same across versions.
#pragma once

#include <cstdint>
#include <string_view>

namespace kx::clap
{

constexpr uint32_t paramIdFromString(std::string_view parameterId) noexcept
{
    uint32_t hash = 2166136261u; // FNV-1a offset basis
    for (const char c : parameterId)
    {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u; // FNV-1a prime
    }
    return hash;
}

} // namespace kx::clap
