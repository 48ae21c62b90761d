// The LV2 bundle's description as lilv (the library LV2 hosts read bundles with) reads it: the plug-in's
// class, its author, its preset, the numbers of every float parameter, and the editor's extension data.
#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
const std::string lv2Core = "http://lv2plug.in/ns/lv2core#";

struct NodeFree
{
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeFree>;

class Lv2Description : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        world = lilv_world_new();
        for (const char* path : {KX1_LV2_CORE_BUNDLE "/", KX1_LV2_BUNDLE "/"})
        {
            const Node bundle(lilv_new_file_uri(world, nullptr, path));
            lilv_world_load_bundle(world, bundle.get());
        }
        lilv_world_load_specifications(world);
        lilv_world_load_plugin_classes(world);
        LilvNode* uri = lilv_new_uri(world, KX1_LV2_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        // The plug-in's own data file (dsp.ttl) is read only on demand.
        if (plugin != nullptr)
            lilv_world_load_resource(world, uri);
        lilv_node_free(uri);
    }

    static void TearDownTestSuite() { lilv_world_free(world); }

    void SetUp() override
    {
        ASSERT_NE(plugin, nullptr) << "no plug-in " << KX1_LV2_URI << " in " << KX1_LV2_BUNDLE;
    }

    // The nodes `subject predicate ?` in the loaded description.
    static std::vector<Node> objects(const LilvNode* subject, const std::string& predicate)
    {
        const Node p(lilv_new_uri(world, predicate.c_str()));
        LilvNodes* found = lilv_world_find_nodes(world, subject, p.get(), nullptr);
        std::vector<Node> result;
        LILV_FOREACH(nodes, i, found)
        result.emplace_back(lilv_node_duplicate(lilv_nodes_get(found, i)));
        lilv_nodes_free(found);
        return result;
    }

    static inline LilvWorld* world = nullptr;
    static inline const LilvPlugin* plugin = nullptr;
};

TEST_F(Lv2Description, PluginHasASpecificClass)
{
    const LilvNode* classUri = lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin));
    EXPECT_STREQ(lilv_node_as_uri(classUri), (lv2Core + "CompressorPlugin").c_str());
}

TEST_F(Lv2Description, AuthorHasANameAHomepageAndNoEmptyMailAddress)
{
    LilvNode* name = lilv_plugin_get_author_name(plugin);
    LilvNode* homepage = lilv_plugin_get_author_homepage(plugin);
    LilvNode* mail = lilv_plugin_get_author_email(plugin);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name), "Marek Tollan");
    ASSERT_NE(homepage, nullptr);
    EXPECT_STREQ(lilv_node_as_uri(homepage), "https://marektollan.example");
    // An empty address (<>) resolves to the description file's own path, which hosts show.
    EXPECT_EQ(mail, nullptr) << lilv_node_as_string(mail);
    lilv_node_free(name);
    lilv_node_free(homepage);
    lilv_node_free(mail);
}

TEST_F(Lv2Description, EveryPresetHasALabel)
{
    LilvNode* presetClass = lilv_new_uri(world, "http://lv2plug.in/ns/ext/presets#Preset");
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    int count = 0;
    LILV_FOREACH(nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world, preset);
        const auto labels = objects(preset, "http://www.w3.org/2000/01/rdf-schema#label");
        ASSERT_EQ(labels.size(), 1u) << lilv_node_as_uri(preset);
        EXPECT_STRNE(lilv_node_as_string(labels[0].get()), "") << lilv_node_as_uri(preset);
        ++count;
    }
    EXPECT_EQ(count, 1);
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
}

// Hosts and validators read "100" as an integer: a float parameter's numbers are float literals, the
// default lies in the range, and an enumeration's items are the whole numbers 0, 1, 2 ...
TEST_F(Lv2Description, FloatParametersHaveFloatNumbers)
{
    const auto parameters = objects(lilv_plugin_get_uri(plugin), "http://lv2plug.in/ns/ext/patch#writable");
    EXPECT_EQ(parameters.size(), 28u);
    for (const auto& node : parameters)
    {
        const LilvNode* parameter = node.get();
        const std::string name = lilv_node_as_uri(parameter);
        const auto range = objects(parameter, "http://www.w3.org/2000/01/rdf-schema#range");
        ASSERT_EQ(range.size(), 1u) << name;
        ASSERT_STREQ(lilv_node_as_uri(range[0].get()), "http://lv2plug.in/ns/ext/atom#Float") << name;

        float numbers[3] = {};
        int k = 0;
        for (const char* key : {"minimum", "default", "maximum"})
        {
            const auto values = objects(parameter, lv2Core + key);
            ASSERT_EQ(values.size(), 1u) << name << " " << key;
            EXPECT_TRUE(lilv_node_is_float(values[0].get()))
                << name << " " << key << " " << lilv_node_as_string(values[0].get());
            numbers[k++] = lilv_node_as_float(values[0].get());
        }
        EXPECT_LT(numbers[0], numbers[2]) << name;
        EXPECT_GE(numbers[1], numbers[0]) << name;
        EXPECT_LE(numbers[1], numbers[2]) << name;

        std::vector<float> items;
        for (const auto& point : objects(parameter, lv2Core + "scalePoint"))
        {
            const auto values = objects(point.get(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
            ASSERT_EQ(values.size(), 1u) << name;
            EXPECT_TRUE(lilv_node_is_float(values[0].get()))
                << name << " " << lilv_node_as_string(values[0].get());
            items.push_back(lilv_node_as_float(values[0].get()));
        }
        std::sort(items.begin(), items.end());
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i], static_cast<float>(i)) << name << " item " << i;
        if (!items.empty())
        {
            EXPECT_EQ(numbers[2], static_cast<float>(items.size() - 1)) << name;
        }
    }
}

// The editor lists as extension data exactly the interfaces its extension_data answers, as a host loading
// the module finds them; the resize interface, which the LV2 UI extension deprecates, is neither listed nor
// answered, and ui:noUserResize (a feature) stays among the optional features.
TEST_F(Lv2Description, EditorListsTheExtensionDataItAnswers)
{
    const LilvUIs* uis = lilv_plugin_get_uis(plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    const LilvNode* uiUri = lilv_ui_get_uri(ui);
    // The editor's own data file (ui.ttl), read on demand as by hosts.
    lilv_world_load_resource(world, uiUri);

    std::set<std::string> listed;
    for (const auto& node : objects(uiUri, lv2Core + "extensionData"))
        listed.insert(lilv_node_as_uri(node.get()));
    std::set<std::string> optional;
    for (const auto& node : objects(uiUri, lv2Core + "optionalFeature"))
        optional.insert(lilv_node_as_uri(node.get()));
    EXPECT_EQ(optional.count(LV2_UI__noUserResize), 1u);

    char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    lilv_free(path);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(module, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2UI_Descriptor* descriptor = nullptr;
    for (uint32_t i = 0; descriptor == nullptr && entry(i) != nullptr; ++i)
        if (std::strcmp(entry(i)->URI, lilv_node_as_uri(uiUri)) == 0)
            descriptor = entry(i);
    ASSERT_NE(descriptor, nullptr);
    ASSERT_NE(descriptor->extension_data, nullptr);

    const struct
    {
        const char* uri;
        bool answered;
    } interfaces[] = {
        {LV2_UI__idleInterface, true},
        {LV2_OPTIONS__interface, true},
        {LV2_UI__resize, false},
        {LV2_UI__noUserResize, false},
    };
    for (const auto& item : interfaces)
    {
        EXPECT_EQ(descriptor->extension_data(item.uri) != nullptr, item.answered) << item.uri;
        EXPECT_EQ(listed.count(item.uri), item.answered ? 1u : 0u) << item.uri;
    }
    EXPECT_EQ(listed.size(), 2u);
    dlclose(module);
}
} // namespace
