// The module's only export, clap_entry, and its plug-in factory.
#include "ClapAbi.h"
#include "Descriptor.h"
#include "Plugin.h"

#include <atomic>
#include <cstring>

namespace
{

// Counts entryInit calls not yet matched by entryDeinit. While it is zero, entryFactory hands out
// no factory and factoryCreate makes no plug-in.
std::atomic<int> initCount{0};

uint32_t factoryCount(const clap_plugin_factory_t*)
{
    return 1;
}

const clap_plugin_descriptor_t* factoryDescriptor(const clap_plugin_factory_t*, uint32_t index)
{
    // The module offers one plug-in, so only index 0 has a descriptor; any other index gets null.
    return index == 0 ? &kx::clap::pluginDescriptor() : nullptr;
}

const clap_plugin_t* factoryCreate(const clap_plugin_factory_t*, const clap_host_t* host,
                                   const char* pluginId)
{
    if (initCount.load() <= 0 || host == nullptr || pluginId == nullptr ||
        !clap_version_is_compatible(host->clap_version) ||
        std::strcmp(pluginId, kx::clap::pluginDescriptor().id) != 0)
        return nullptr;
    // Creation only records the host: the processor is made in init, as CLAP wants create to be cheap.
    auto* plugin = new (std::nothrow) kx::clap::Plugin(host);
    // nothrow new turns a failed allocation into a null return to the host, not an exception.
    return plugin != nullptr ? plugin->clapPlugin() : nullptr;
}

const clap_plugin_factory_t factory = {factoryCount, factoryDescriptor, factoryCreate};

bool entryInit(const char*)
{
    ++initCount;
    return true;
}

void entryDeinit()
{
    // The guard keeps an unmatched deinit from taking the count below zero, so the next init makes
    // the factory available again.
    if (initCount.load() > 0)
        --initCount;
}

const void* entryFactory(const char* factoryId)
{
    if (initCount.load() <= 0 || factoryId == nullptr || std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) != 0)
        return nullptr;
    return &factory;
}

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    {1, 2, 7}, entryInit, entryDeinit, entryFactory};
