// The small lilv host of the LV2 module tests.
#include "Lv2Host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kx::lv2test
{

LV2_URID UridMap::map(const char* uri)
{
    const std::lock_guard<std::mutex> guard(lock);
    // The lock covers both the lookup and the insertion, so two threads mapping the same new URI
    // get one id.
    const auto found = ids.find(uri);
    if (found != ids.end())
        return found->second;
    uris.push_back(std::make_unique<std::string>(uri));
    // The id is the size after the push: the first URI gets 1, the next 2, and no URI ever gets 0.
    const auto id = static_cast<LV2_URID>(uris.size());
    ids.emplace(uri, id);
    return id;
}

const char* UridMap::unmap(LV2_URID urid)
{
    const std::lock_guard<std::mutex> guard(lock);
    // 0 and any id never handed out give nullptr. Id n reads uris[n - 1].
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
}

//==============================================================================
Lv2Bundle::Lv2Bundle(const char* bundlePath, const char* pluginUri)
{
    world = lilv_world_new();
    // The bundle is named by a directory URI, so the path gets a trailing slash.
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, (std::string(bundlePath) + "/").c_str());
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world, pluginUri);
    found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    // If the plug-in is not in the bundle, plugin() stays null.
    if (found != nullptr)
        lilv_world_load_resource(world, uri);
    lilv_node_free(uri);
}

Lv2Bundle::~Lv2Bundle()
{
    lilv_world_free(world);
}

//==============================================================================
Lv2Instance::Lv2Instance(Lv2Bundle& bundle, double sampleRate) : owner(bundle)
{
    auto& urids = bundle.urids();
    const LV2_URID intType = urids.map(LV2_ATOM__Int);
    const auto intOption = [&](const char* key, int32_t* value)
    { return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, urids.map(key), sizeof(int32_t), intType, value}; };
    options[0] = intOption(LV2_BUF_SIZE__maxBlockLength, &maxBlockOption);
    options[1] = intOption(LV2_BUF_SIZE__minBlockLength, &minBlockOption);
    options[2] = intOption(LV2_BUF_SIZE__sequenceSize, &sequenceSizeOption);
    // The all-zero entry ends the options list. The option values point at members of this
    // instance, so they stay valid while it lives.
    options[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};

    const LV2_Feature mapFeature{LV2_URID__map, &urids.mapFeature};
    const LV2_Feature unmapFeature{LV2_URID__unmap, &urids.unmapFeature};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, options.data()};
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The feature structs are locals and are only needed during instantiation. The map and unmap
    // handles point into the bundle's UridMap.
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    // The guard holds until the constructor returns, so instantiation, port connection and
    // activation all happen under the bundle's lock.
    const std::lock_guard<std::mutex> guard(bundle.instantiationLock());
    instance = lilv_plugin_instantiate(bundle.plugin(), sampleRate, features);
    // A failed instantiation leaves valid() false and the buffers empty, and the destructor then
    // does nothing.
    if (instance == nullptr)
        return;

    // The buffers get their full size before their data() pointers go to the ports, and they are
    // never resized afterwards.
    for (auto& channel : audioIn)
        channel.assign(maxBlock, 0.0f);
    for (auto& channel : audioOut)
        channel.assign(maxBlock, 0.0f);

    // The ports as the bundle's description numbers them.
    const LilvPlugin* plugin = bundle.plugin();
    const auto ports = lilv_plugin_get_num_ports(plugin);
    int inputs = 0;
    int outputs = 0;
    for (uint32_t i = 0; i < ports; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        void* data = nullptr;
        // The first four audio_in_ ports in description order take audioIn and the first two
        // audio_out_ ports take audioOut. Any other symbol is connected to nullptr.
        if (symbol.rfind("audio_in_", 0) == 0 && inputs < 4)
            data = audioIn[static_cast<size_t>(inputs++)].data();
        else if (symbol.rfind("audio_out_", 0) == 0 && outputs < 2)
            data = audioOut[static_cast<size_t>(outputs++)].data();
        else if (symbol == "in")
            data = atomIn.data();
        else if (symbol == "out")
            data = atomOut.data();
        else if (symbol == "latency")
            data = &latency;
        else if (symbol == "freeWheeling")
            data = &freeWheeling;
        else if (symbol == "enabled")
            data = &enabled;
        lilv_instance_connect_port(instance, i, data);
    }

    // With no state interface this stays null: save then returns an empty state and restore
    // returns false.
    stateInterface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    lilv_instance_activate(instance);
}

Lv2Instance::~Lv2Instance()
{
    if (instance == nullptr)
        return;
    const std::lock_guard<std::mutex> guard(owner.instantiationLock());
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
}

void Lv2Instance::setParameter(const std::string& symbol, float value)
{
    // Nothing reaches the plug-in until run forges the queue into the control port.
    pendingChanges.emplace_back(symbol, value);
}

void Lv2Instance::run(int numSamples, float inputLevel)
{
    // A block of 1000 runs as 512 and one of 0 runs as 1.
    numSamples = std::clamp(numSamples, 1, maxBlock);
    for (size_t c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            audioIn[c][static_cast<size_t>(i)] = inputLevel * static_cast<float>((i % 64) - 32) / 32.0f;

    auto& urids = owner.urids();
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &urids.mapFeature);
    lv2_atom_forge_set_buffer(&forge, atomIn.data(), atomIn.size());
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    const std::string pluginUri = lilv_node_as_uri(lilv_plugin_get_uri(owner.plugin()));
    for (const auto& [symbol, value] : pendingChanges)
    {
        LV2_Atom_Forge_Frame object;
        // Every message is stamped at frame 0, the start of the block.
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
        // The property is the plug-in URI, a colon and the symbol, mapped to a URID.
        lv2_atom_forge_urid(&forge, urids.map((pluginUri + ":" + symbol).c_str()));
        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
        lv2_atom_forge_float(&forge, value);
        lv2_atom_forge_pop(&forge, &object);
    }
    lv2_atom_forge_pop(&forge, &sequence);
    // The queue is cleared so that each change is sent only once.
    pendingChanges.clear();

    // The output port's capacity, as hosts announce it.
    auto* out = reinterpret_cast<LV2_Atom*>(atomOut.data());
    // The plug-in overwrites this header with what it wrote, so the capacity is set again before
    // each run: 16384 - 8 = 16376 bytes.
    out->size = static_cast<uint32_t>(atomOut.size() - sizeof(LV2_Atom));
    out->type = urids.map(LV2_ATOM__Chunk);

    lilv_instance_run(instance, static_cast<uint32_t>(numSamples));
}

void Lv2Instance::restart()
{
    const std::lock_guard<std::mutex> guard(owner.instantiationLock());
    lilv_instance_deactivate(instance);
    lilv_instance_activate(instance);
}

SavedState Lv2Instance::save()
{
    SavedState saved;
    if (stateInterface == nullptr)
        return saved;
    // A lambda without captures converts to the plain function pointer the state interface takes.
    // A key stored twice keeps its last value.
    const auto store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                          uint32_t type, uint32_t flags) -> LV2_State_Status
    {
        auto& property = static_cast<SavedState*>(handle)->properties[key];
        property.type = type;
        property.flags = flags;
        property.value.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
        return LV2_STATE_SUCCESS;
    };
    const std::lock_guard<std::mutex> guard(owner.instantiationLock());
    stateInterface->save(lilv_instance_get_handle(instance), store, &saved,
                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    return saved;
}

bool Lv2Instance::restore(const SavedState& state)
{
    if (stateInterface == nullptr)
        return false;
    const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags) -> const void*
    {
        const auto& properties = static_cast<const SavedState*>(handle)->properties;
        const auto found = properties.find(key);
        // A missing key returns nullptr and leaves size, type and flags untouched.
        if (found == properties.end())
            return nullptr;
        *size = found->second.value.size();
        *type = found->second.type;
        *flags = found->second.flags;
        return found->second.value.data();
    };
    const std::lock_guard<std::mutex> guard(owner.instantiationLock());
    // The handle parameter is a non-const void pointer, hence the const_cast; retrieve only reads
    // the state through it.
    return stateInterface->restore(lilv_instance_get_handle(instance), retrieve,
                                   const_cast<SavedState*>(&state), 0, nullptr) == LV2_STATE_SUCCESS;
}

} // namespace kx::lv2test
