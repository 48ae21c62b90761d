/*
 * Unpacks, checks and packs the module-order word: four bits per chain position, position 0 in the
 * lowest nibble. Decoding falls back to the identity order on any bad nibble.
 */
#include "engine/Routing.h"

namespace kx
{
OrderSlots decodeOrder(std::uint32_t word) noexcept
{
    OrderSlots slots{};
    bool seen[numModules] = {};
    for (int k = 0; k < numModules; ++k)
    {
        const auto v = static_cast<std::uint8_t>((word >> (4 * k)) & 15u);
        // A nibble above 4 or a repeat rejects the whole word: 0x43100 has module 0 twice and
        // decodes as 0,1,2,3,4.
        if (v >= numModules || seen[v])
            return {0, 1, 2, 3, 4};
        seen[v] = true;
        slots[static_cast<std::size_t>(k)] = v;
    }
    return slots;
}

bool isValidOrder(const OrderSlots& slots) noexcept
{
    bool seen[numModules] = {};
    for (const auto v : slots)
    {
        if (v >= numModules || seen[v])
            return false;
        seen[v] = true;
    }
    return true;
}

std::uint32_t packOrder(const OrderSlots& slots) noexcept
{
    std::uint32_t word = 0;
    for (int k = 0; k < numModules; ++k)
        word |= static_cast<std::uint32_t>(slots[static_cast<std::size_t>(k)] & 15u) << (4 * k);
    return word;
}
} // namespace kx
