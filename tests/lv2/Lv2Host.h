// A small LV2 host over lilv, as hosts load the bundle: it maps URIDs, passes the options and block-length
// features the plug-in requires, connects every port, sends parameter changes as patch:Set messages on the
// control port, saves and restores the state through the plug-in's state interface, and runs blocks.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kx::lv2test
{

// URIDs for every instance of the process; thread-safe, as the LV2 map feature must be.
class UridMap
{
  public:
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid);

    LV2_URID_Map mapFeature{this, [](LV2_URID_Map_Handle h, const char* uri)
                            { return static_cast<UridMap*>(h)->map(uri); }};
    LV2_URID_Unmap unmapFeature{this, [](LV2_URID_Unmap_Handle h, LV2_URID urid)
                                { return static_cast<UridMap*>(h)->unmap(urid); }};

  private:
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris; // index = id - 1; stable c_str()
};

// The loaded bundle and its plug-in, shared by the instances.
class Lv2Bundle
{
  public:
    Lv2Bundle(const char* bundlePath, const char* pluginUri);
    ~Lv2Bundle();
    Lv2Bundle(const Lv2Bundle&) = delete;
    Lv2Bundle& operator=(const Lv2Bundle&) = delete;

    const LilvPlugin* plugin() const { return found; }
    UridMap& urids() { return uridMap; }

    // LV2 hosts never call two functions of the instantiation class (instantiate, cleanup, activate,
    // deactivate, and the state interface's save and restore) at once, also not for different instances.
    std::mutex& instantiationLock() { return instantiation; }

  private:
    LilvWorld* world = nullptr;
    const LilvPlugin* found = nullptr;
    UridMap uridMap;
    std::mutex instantiation;
};

// A plug-in's saved state: the properties its store function handed over.
struct SavedState
{
    struct Property
    {
        uint32_t type = 0;
        uint32_t flags = 0;
        std::vector<uint8_t> value;
    };
    std::map<uint32_t, Property> properties;
};

// One instance, instantiated in the constructor and freed (the plug-in's cleanup) in the destructor, both
// on the calling thread. Run may be called on several threads at once for different instances.
class Lv2Instance
{
  public:
    static constexpr int maxBlock = 512;

    Lv2Instance(Lv2Bundle& bundle, double sampleRate);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    bool valid() const { return instance != nullptr; }

    // Queues patch:Set messages for the next run: each parameter (by its symbol, as in the bundle's
    // description) to a value in its own units.
    void setParameter(const std::string& symbol, float value);

    // Runs one block of numSamples (at most maxBlock) of the given input on both main channels; the
    // sidechain is silent.
    void run(int numSamples, float inputLevel);

    SavedState save();
    bool restore(const SavedState& state);

    // Deactivates and activates the instance again, as hosts do around an export or a transport restart.
    void restart();

    float output(int channel, int sample) const
    {
        return audioOut[static_cast<size_t>(channel)][static_cast<size_t>(sample)];
    }

  private:
    Lv2Bundle& owner;
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* stateInterface = nullptr;

    std::array<std::vector<float>, 4> audioIn;
    std::array<std::vector<float>, 2> audioOut;
    static constexpr size_t atomCapacity = 16384;
    std::vector<uint8_t> atomIn = std::vector<uint8_t>(atomCapacity);
    std::vector<uint8_t> atomOut = std::vector<uint8_t>(atomCapacity);
    float latency = 0.0f;
    float freeWheeling = 0.0f;
    float enabled = 1.0f;
    std::vector<std::pair<std::string, float>> pendingChanges;

    int32_t maxBlockOption = maxBlock;
    int32_t minBlockOption = 1;
    int32_t sequenceSizeOption = static_cast<int32_t>(atomCapacity);
    std::array<LV2_Options_Option, 4> options{};
};

} // namespace kx::lv2test
