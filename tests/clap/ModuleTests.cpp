// The module as a host first sees it: clap_entry, the factory, the descriptor, the audio ports and
// the extensions a plug-in instance offers.
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kxtest;

namespace
{

// Building a std::string from a null pointer is undefined behaviour. Mapping null to "(null)" lets
// a missing field fail with readable text instead.
std::string text(const char* s)
{
    return s != nullptr ? s : "(null)";
}

} // namespace

TEST(ClapModule, OpensWithImmediateBindingAndGivesTheFactory)
{
    const auto& module = ClapModule::get();
    // Later asserts dereference handle, entry and factory, so each is checked for null first.
    ASSERT_NE(module.handle, nullptr) << "dlopen(RTLD_NOW) failed: " << module.openError;
    ASSERT_NE(module.entry, nullptr) << "no clap_entry symbol";
    // The entry must report CLAP version 1.2.7 exactly, and the descriptor below is held to the
    // same numbers.
    EXPECT_EQ(module.entry->clap_version.major, 1u);
    EXPECT_EQ(module.entry->clap_version.minor, 2u);
    EXPECT_EQ(module.entry->clap_version.revision, 7u);
    ASSERT_NE(module.factory, nullptr) << "no plug-in factory after init";
    // Only the plug-in factory is offered: the preset-discovery id and a null id both give
    // nullptr.
    EXPECT_EQ(module.entry->get_factory("clap.preset-discovery-factory"), nullptr);
    EXPECT_EQ(module.entry->get_factory(nullptr), nullptr);
}

TEST(ClapModule, FactoryHoldsOneDescriptorWithEveryField)
{
    const auto* factory = ClapModule::get().factory;
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    // Index 1 is one past the single descriptor and must give nullptr.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);

    const auto* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 7u);
    EXPECT_EQ(text(d->id), "example.marektollan.kx1");
    EXPECT_EQ(text(d->name), "KX.1");
    EXPECT_EQ(text(d->vendor), "Marek Tollan");
    EXPECT_EQ(text(d->url), "https://marektollan.example");
    // An empty string and a null pointer are told apart here, because text() turns null into
    // "(null)".
    EXPECT_EQ(text(d->manual_url), "");
    EXPECT_EQ(text(d->support_url), "");
    EXPECT_EQ(text(d->version), KX1_VERSION);
    EXPECT_EQ(text(d->description), "KX.1");

    std::vector<std::string> features;
    // Walks the null-terminated features array. A null array just yields an empty list, so the
    // comparison fails rather than crashing.
    for (auto** f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "compressor", "multi-effects", "stereo"}));
}

TEST(ClapModule, FactoryRefusesUnknownIdsAndMissingHosts)
{
    const auto* factory = ClapModule::get().factory;
    ASSERT_NE(factory, nullptr);
    TestHost host;
    // Three refusals: an unknown id, a null id, and a valid id with no host.
    EXPECT_EQ(factory->create_plugin(factory, host.clapHost(), "example.marektollan.other"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, host.clapHost(), nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, "example.marektollan.kx1"), nullptr);
}

TEST(ClapModule, PluginInitialisesOnceAndOffersItsExtensions)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    // PluginInstance has already run a successful init, so calling it again must return false.
    EXPECT_FALSE(kx.plugin->init(kx.plugin)) << "a second init must be refused";
    EXPECT_EQ(text(kx.plugin->desc->id), "example.marektollan.kx1");

    // Each listed extension id must resolve. The unlisted note-ports id and a null id below must
    // give nullptr.
    for (const char* id : {CLAP_EXT_AUDIO_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_LATENCY,
                           CLAP_EXT_TAIL, CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT})
        EXPECT_NE(kx.plugin->get_extension(kx.plugin, id), nullptr) << id;
    EXPECT_EQ(kx.plugin->get_extension(kx.plugin, "clap.note-ports"), nullptr);
    EXPECT_EQ(kx.plugin->get_extension(kx.plugin, nullptr), nullptr);

    ASSERT_NE(kx.tail, nullptr);
    // The tail is 0 both before and after activation.
    EXPECT_EQ(kx.tail->get(kx.plugin), 0u);
    ASSERT_TRUE(kx.activate(48000.0, 512));
    EXPECT_EQ(kx.tail->get(kx.plugin), 0u) << "no tail once active either";
}

TEST(ClapModule, AudioPortsAreStereoInputSidechainAndOutput)
{
    TestHost host;
    PluginInstance kx(host);
    ASSERT_TRUE(kx.initialised);
    ASSERT_NE(kx.ports, nullptr);
    // Two inputs (main and sidechain) and one output. The rows below depend on these counts.
    ASSERT_EQ(kx.ports->count(kx.plugin, true), 2u);
    ASSERT_EQ(kx.ports->count(kx.plugin, false), 1u);

    struct Expected
    {
        bool isInput;
        uint32_t index;
        clap_id id;
        const char* name;
        bool main;
        clap_id inPlacePair;
    };
    // The main input and output share id 0 and name each other as their in-place pair. The
    // sidechain is not main and has CLAP_INVALID_ID as its pair.
    const Expected ports[] = {
        {true, 0, 0, "Input", true, 0},
        {true, 1, 1, "Sidechain", false, CLAP_INVALID_ID},
        {false, 0, 0, "Output", true, 0},
    };
    for (const auto& e : ports)
    {
        SCOPED_TRACE(e.name);
        clap_audio_port_info_t info{};
        ASSERT_TRUE(kx.ports->get(kx.plugin, e.index, e.isInput, &info));
        EXPECT_EQ(info.id, e.id);
        EXPECT_STREQ(info.name, e.name);
        EXPECT_EQ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0, e.main);
        // The 64-bit flag is clear, so the ports offer 32-bit buffers only.
        EXPECT_EQ(info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS, 0u);
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_EQ(text(info.port_type), CLAP_PORT_STEREO);
        EXPECT_EQ(info.in_place_pair, e.inPlacePair);
    }

    clap_audio_port_info_t info{};
    // Indexes one past each count (2 for inputs, 1 for outputs) are refused.
    EXPECT_FALSE(kx.ports->get(kx.plugin, 2, true, &info));
    EXPECT_FALSE(kx.ports->get(kx.plugin, 1, false, &info));
}
