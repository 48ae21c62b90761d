// The routing matrix (which module acts on which band) and the module order of a band's chain.
// Both live in KX1Processor as atomic 32-bit words; these are their layouts and decoders.
#pragma once

#include <array>
#include <cstdint>

namespace kx
{
// The five routable modules; the value is the row of the routing matrix.
enum class ModuleId : std::uint8_t
{
    COMP = 0,
    ATTACK = 1,
    RELEASE = 2,
    LOFI = 3,
    SIDECHAIN = 4
};

// The five crossover bands, lowest first.
enum class Band : std::uint8_t
{
    SUB = 0,
    LOW = 1,
    MID = 2,
    HIGH = 3,
    AIR = 4
};

constexpr int numModules = 5;
constexpr int numBands = 5;
// Channels of the per-band work buffers: band b, channel c at 2b + c.
constexpr int bandChannels = 2 * numBands;

// Route bit 5 x module + band: that module processes that band. Bits 25 to 31 are always 0.
constexpr std::uint32_t routeMaskBits = 0x1FFFFFFu;
constexpr std::uint32_t defaultRouteMask = 0x3C7FFFu;     // COMP/ATTACK/RELEASE everywhere, LOFI on HIGH+AIR,
                                                          // SIDECHAIN on SUB+LOW
constexpr std::uint32_t legacyRouteMaskBits = 0x1F07FFFu; // older states: everything but the LOFI row

constexpr int routeBit(ModuleId module, Band band) noexcept
{
    return 5 * static_cast<int>(module) + static_cast<int>(band);
}

// Module order: slot k (bits 4k..4k+3) holds the module at chain position k, position 0 first.
constexpr std::uint32_t defaultModuleOrder = 0x43102u;  // RELEASE, COMP, ATTACK, LOFI, SIDECHAIN
constexpr std::uint32_t identityModuleOrder = 0x43210u; // COMP, ATTACK, RELEASE, LOFI, SIDECHAIN

// The order unpacked: element k is the ModuleId value at chain position k.
using OrderSlots = std::array<std::uint8_t, 5>;

// Unpacks an order word; any word that is not a permutation of 0..4 reads as the identity order.
// Bits 20 to 31 are ignored. Pure and allocation-free: safe on the audio thread.
OrderSlots decodeOrder(std::uint32_t word) noexcept;

// True when the slots hold each of the five modules exactly once.
bool isValidOrder(const OrderSlots& slots) noexcept;

// Packs slots into a word (slot k into bits 4k..4k+3); the slots must be valid.
std::uint32_t packOrder(const OrderSlots& slots) noexcept;
} // namespace kx
