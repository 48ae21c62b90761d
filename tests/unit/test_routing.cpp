// Module order and route mask words.
#include "engine/KX1Processor.h"

#include <gtest/gtest.h>

using kx::OrderSlots;

TEST(DecodeOrder, ReadsValidWordsAndFallsBackToIdentity)
{
    struct Case
    {
        const char* name;
        std::uint32_t word;
        OrderSlots expected;
    };
    // Each slot takes one 4-bit nibble, lowest first, so 0x43102 reads 2, 0, 1, 3, 4. Only the low
    // 20 bits count, and bits 20 and up are ignored.
    const Case cases[] = {
        {"default", 0x43102u, {2, 0, 1, 3, 4}},
        {"identity", 0x43210u, {0, 1, 2, 3, 4}},
        {"reversed", 0x01234u, {4, 3, 2, 1, 0}},
        {"high bits ignored", 0xFFF43102u, {2, 0, 1, 3, 4}},
        {"bit 20 ignored", 0x00143102u, {2, 0, 1, 3, 4}},
        {"repeated module", 0x43100u, {0, 1, 2, 3, 4}},
        {"slot above 4", 0x53102u, {0, 1, 2, 3, 4}},
        {"slot 15", 0x4310Fu, {0, 1, 2, 3, 4}},
        {"zero", 0u, {0, 1, 2, 3, 4}},
    };
    // A repeated module or a nibble above 4 decodes to the identity order. Zero reads as five
    // zeros, which is a repeat, so it also gives identity.
    for (const auto& c : cases)
        EXPECT_EQ(kx::decodeOrder(c.word), c.expected) << c.name;
}

TEST(SetOrder, StoresValidOrdersAndIdentityForInvalidOnes)
{
    KX1Processor processor;
    struct Case
    {
        const char* name;
        OrderSlots slots;
        std::uint32_t stored;
    };
    const Case cases[] = {
        {"reversed", {4, 3, 2, 1, 0}, 0x01234u},
        {"repeated", {0, 0, 1, 2, 3}, 0x43210u},
        {"default", {2, 0, 1, 3, 4}, 0x43102u},
        {"slot above 4", {5, 0, 1, 2, 3}, 0x43210u},
        {"slot spilling into the next nibble", {2, 16, 0, 3, 4}, 0x43210u},
    };
    for (const auto& c : cases)
    {
        // A non-identity value is written first, so each case shows that setOrder stored
        // something. Invalid orders store the identity word 0x43210, and 16 is refused rather than
        // carried into the next nibble.
        processor.moduleOrder = 0x12345u;
        processor.setOrder(c.slots);
        EXPECT_EQ(processor.moduleOrder.load(), c.stored) << c.name;
    }
}

TEST(RouteMask, DefaultsMatchTheFactoryMatrix)
{
    using kx::Band;
    using kx::ModuleId;
    KX1Processor processor;
    EXPECT_EQ(processor.routeMask.load(), 0x3C7FFFu);
    EXPECT_EQ(processor.moduleOrder.load(), 0x43102u);

    const auto mask = processor.routeMask.load();
    // Reads the mask bit that routeBit gives for a module and band.
    auto routed = [mask](ModuleId m, Band b) { return ((mask >> kx::routeBit(m, b)) & 1u) != 0; };
    for (int b = 0; b < kx::numBands; ++b)
    {
        const auto band = static_cast<Band>(b);
        EXPECT_TRUE(routed(ModuleId::COMP, band));
        EXPECT_TRUE(routed(ModuleId::ATTACK, band));
        EXPECT_TRUE(routed(ModuleId::RELEASE, band));
        EXPECT_EQ(routed(ModuleId::LOFI, band), band == Band::HIGH || band == Band::AIR) << "band " << b;
        EXPECT_EQ(routed(ModuleId::SIDECHAIN, band), band == Band::SUB || band == Band::LOW) << "band " << b;
    }
    // The five bits from bit 15 up, which the message names as LOFI's, must all be clear in the
    // legacy mask.
    EXPECT_EQ(kx::legacyRouteMaskBits & (0x1Fu << 15), 0u) << "legacy mask keeps no LOFI bit";
}
