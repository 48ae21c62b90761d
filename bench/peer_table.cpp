// KX.1 beside other multiband dynamics plug-ins, all hosted the same way: each LV2 plug-in renders the same
// looped music-like stereo input at 48 kHz in 512-sample blocks, and the figure is the calling thread's CPU
// seconds per second of audio, the median of interleaved rounds (so a change in the machine's speed touches
// every plug-in alike). KX.1 runs from its built LV2 bundle at each oversampling choice, set as hosts set it
// (a patch:Set message). The peers are looked up among the installed LV2 plug-ins (Debian's lsp-plugins-lv2,
// calf-plugins and zam-plugins); those not installed are left out.
//
//   kx1_peer_table <KX.1 LV2 bundle directory> [--runs N] [--seconds S]
//
// The ratio column divides by the eight-band peer: the CPU targets were set against it (at most 0.03, 0.05
// and 0.20 s/s at 2X, 4X and 16X when it measured 0.037 s/s), so it carries them over to a machine of another
// speed.
#include "../tests/support/MusicLikeSignal.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
// KX.1's plug-in URI; its oversampling property is this URI followed by ":oversample".
constexpr const char* kx1Uri = "https://marektollan.example/kx1";

struct Peer
{
    const char* uri;
    const char* name;
};
// The first entry is the reference for the ratio column: main expects it right after the three
// KX.1 entries.
const Peer peers[] = {
    {"http://lsp-plug.in/plugins/lv2/mb_compressor_stereo", "8-band multiband compressor"},
    {"http://calf.sourceforge.net/plugins/MultibandCompressor", "4-band multiband compressor"},
    {"urn:zamaudio:ZaMultiCompX2", "3-band multiband compressor"},
};
constexpr double referencePeerAtTargets = 0.037; // the 8-band peer's figure when the targets were set
// Ratios of these to 0.037 give the target column, for example 0.03 / 0.037 ≈ 0.81 at 2X, 0.05 /
// 0.037 ≈ 1.35 at 4X and 0.20 / 0.037 ≈ 5.41 at 16X.
constexpr double kx1Targets[3] = {0.03, 0.05, 0.20};
const char* const factorNames[3] = {"2X", "4X", "16X"};

// CPU time of the calling thread alone, so time a plug-in spends on other threads is not counted.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// URI-to-integer mapping shared by all instances: IDs are handed out as 1, 2, 3… in first-seen
// order, so 0 is never returned, and a repeated URI gets its earlier ID.
class Urids
{
  public:
    LV2_URID map(const char* uri)
    {
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        // Each name is its own heap string, so pointers returned by unmap stay valid as the list
        // grows.
        names.push_back(std::make_unique<std::string>(uri));
        return ids[uri] = static_cast<LV2_URID>(names.size());
    }
    const char* unmap(LV2_URID id) const
    {
        return id >= 1 && id <= names.size() ? names[id - 1]->c_str() : nullptr;
    }

    // The features carry `this` as their handle, so a Urids must stay at one address while any
    // instance uses them; main keeps a single one for the whole run.
    LV2_URID_Map mapFeature{this, [](LV2_URID_Map_Handle h, const char* uri)
                            { return static_cast<Urids*>(h)->map(uri); }};
    LV2_URID_Unmap unmapFeature{this, [](LV2_URID_Unmap_Handle h, LV2_URID id)
                                { return static_cast<Urids*>(h)->unmap(id); }};

  private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> names;
};

// Plug-in log messages are discarded.
int ignoreLog(LV2_Log_Handle, LV2_URID, const char*, ...)
{
    return 0;
}
int ignoreLogList(LV2_Log_Handle, LV2_URID, const char*, va_list)
{
    return 0;
}
// Every work request is refused with a no-space status.
LV2_Worker_Status noWorker(LV2_Worker_Schedule_Handle, uint32_t, const void*)
{
    return LV2_WORKER_ERR_NO_SPACE;
}

// One instance of an LV2 plug-in with every port connected: the first two audio inputs take the signal, other
// audio inputs are silent, control inputs hold their defaults, atom inputs carry the queued patch:Set
// messages.
class Instance
{
  public:
    // The option values point at the members maxBlock, minBlock and sequenceSize, which must
    // outlive the instance; the nominal length reuses maxBlock (512), and the all-zero entry ends
    // the list.
    Instance(LilvWorld* world, const LilvPlugin* plugin, Urids& urids) : plugin(plugin), urids(urids)
    {
        options = {{{LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                     urids.map(LV2_ATOM__Int), &maxBlock},
                    {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
                     urids.map(LV2_ATOM__Int), &minBlock},
                    {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
                     urids.map(LV2_ATOM__Int), &maxBlock},
                    {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t),
                     urids.map(LV2_ATOM__Int), &sequenceSize},
                    {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}}};
        const LV2_Feature map{LV2_URID__map, &urids.mapFeature};
        const LV2_Feature unmap{LV2_URID__unmap, &urids.unmapFeature};
        const LV2_Feature opts{LV2_OPTIONS__options, options.data()};
        const LV2_Feature bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        const LV2_Feature log{LV2_LOG__log, &logger};
        const LV2_Feature worker{LV2_WORKER__schedule, &schedule};
        const LV2_Feature* features[] = {&map, &unmap, &opts, &bounded, &log, &worker, nullptr};
        // A plug-in that fails to instantiate leaves `instance` null; valid() then reports false
        // and measureOnce returns NaN.
        instance = lilv_plugin_instantiate(plugin, rate, features);
        if (instance == nullptr)
            return;

        const uint32_t count = lilv_plugin_get_num_ports(plugin);
        LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
        LilvNode* cv = lilv_new_uri(world, LILV_URI_CV_PORT);
        LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
        LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        std::vector<float> defaults(count);
        // Ports without a default get NaN here, which becomes 0 for controls.
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        // Both lists are sized once to the port count and never resized, so the pointers connected
        // below stay fixed.
        controls.assign(count, 0.0f);
        buffers.resize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool isInput = lilv_port_is_a(plugin, port, input);
            void* data = nullptr;
            // CV ports also get a zeroed block-sized buffer so that no port is left unconnected.
            if (lilv_port_is_a(plugin, port, audio) || lilv_port_is_a(plugin, port, cv))
            {
                buffers[i].assign(block, 0.0f);
                data = buffers[i].data();
                // Only the first two audio inputs take the signal; further inputs such as a
                // sidechain stay zero.
                if (isInput && lilv_port_is_a(plugin, port, audio) && signalInputs.size() < 2)
                    signalInputs.push_back(buffers[i].data());
            }
            else if (lilv_port_is_a(plugin, port, control))
            {
                controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                data = &controls[i];
            }
            else if (lilv_port_is_a(plugin, port, atom))
            {
                // Each atom port gets sequenceSize (16384) bytes.
                atoms.push_back({i, isInput, std::vector<uint8_t>(static_cast<size_t>(sequenceSize))});
                data = atoms.back().data.data();
            }
            lilv_instance_connect_port(instance, i, data);
        }
        // Atom buffers moved while the list grew: connect them again.
        for (auto& a : atoms)
            lilv_instance_connect_port(instance, a.index, a.data.data());
        for (LilvNode* n : {audio, cv, control, input, atom})
            lilv_node_free(n);
        lilv_instance_activate(instance);
    }

    ~Instance()
    {
        if (instance == nullptr)
            return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }

    bool valid() const { return instance != nullptr; }

    // Queued messages go out with the next run call only.
    void setParameter(const std::string& property, float value) { pending.emplace_back(property, value); }

    // n must not exceed 512, the size of every audio buffer.
    void run(const float* left, const float* right, int n)
    {
        if (!signalInputs.empty())
            std::copy(left, left + n, signalInputs[0]);
        if (signalInputs.size() > 1)
            std::copy(right, right + n, signalInputs[1]);
        for (auto& a : atoms)
        {
            // Every atom input is rewritten on every call, so with nothing queued it carries an
            // empty sequence.
            if (a.isInput)
                writeMessages(a.data);
            else
            {
                // An output sequence port is handed over as an empty chunk whose size is its whole
                // capacity, telling the plug-in how much room it may write.
                auto* out = reinterpret_cast<LV2_Atom*>(a.data.data());
                out->size = static_cast<uint32_t>(a.data.size() - sizeof(LV2_Atom));
                out->type = urids.map(LV2_ATOM__Chunk);
            }
        }
        // Cleared after all inputs are written, so each queued message reaches every atom input in
        // exactly one block.
        pending.clear();
        lilv_instance_run(instance, static_cast<uint32_t>(n));
    }

  private:
    struct AtomPort
    {
        uint32_t index;
        bool isInput;
        std::vector<uint8_t> data;
    };

    // Builds a sequence timed in frames holding one patch:Set object per queued message, each at
    // frame 0, with the property's URID and a float value.
    void writeMessages(std::vector<uint8_t>& buffer)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &urids.mapFeature);
        lv2_atom_forge_set_buffer(&forge, buffer.data(), buffer.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& [property, value] : pending)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, urids.map(property.c_str()));
            lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
            lv2_atom_forge_float(&forge, value);
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }

    const LilvPlugin* plugin;
    Urids& urids;
    LilvInstance* instance = nullptr;
    int32_t maxBlock = block, minBlock = 1, sequenceSize = 16384;
    std::array<LV2_Options_Option, 5> options{};
    LV2_Log_Log logger{nullptr, ignoreLog, ignoreLogList};
    LV2_Worker_Schedule schedule{nullptr, noWorker};
    std::vector<float> controls;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> signalInputs;
    std::vector<AtomPort> atoms;
    std::vector<std::pair<std::string, float>> pending;
};

struct Entry
{
    std::string name;
    const LilvPlugin* plugin;
    std::optional<int> kx1Choice; // KX.1's oversampling choice; none for a peer
    // One figure per round, in round order.
    std::vector<double> figures;
};

// CPU seconds per audio second of one run: a fresh instance, one second of settling, then `seconds` measured.
double measureOnce(LilvWorld* world, Entry& entry, Urids& urids, const std::vector<float>& left,
                   const std::vector<float>& right, double seconds)
{
    // A fresh instance per measurement, so instantiation and earlier runs do not carry into the
    // figure.
    Instance instance(world, entry.plugin, urids);
    if (!instance.valid())
        return NAN;
    if (entry.kx1Choice)
        instance.setParameter(std::string(kx1Uri) + ":oversample", static_cast<float>(*entry.kx1Choice));
    // The loop is rounded down to whole blocks, so position stays a multiple of 512 and position +
    // 512 never passes the signal's end; 192000 samples give exactly 375 blocks.
    const int loop = static_cast<int>(left.size()) / block * block;
    int position = 0;
    const auto runSamples = [&](int samples)
    {
        for (int done = 0; done < samples; done += block)
        {
            instance.run(left.data() + position, right.data() + position, block);
            position = (position + block) % loop;
        }
    };
    // 94 blocks of settling before timing starts.
    runSamples(static_cast<int>(rate));
    // With 3 seconds: 144000 samples round down to 281 blocks, 143872 samples; 0.5 s of CPU then
    // gives 0.5 × 48000 / 143872 ≈ 0.167 s/s.
    const int measured = static_cast<int>(seconds * rate) / block * block;
    const double start = threadCpuSeconds();
    runSamples(measured);
    return (threadCpuSeconds() - start) * rate / measured;
}

// Takes the copy's middle value after sorting; with an even count it takes the upper of the two
// middle ones, for example the third of four.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? NAN : values[values.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: kx1_peer_table <KX.1 LV2 bundle directory> [--runs N] [--seconds S]\n");
        return 2;
    }
    int runs = 3;
    double seconds = 3.0;
    // Options are read in pairs from the second argument on; an unknown flag is skipped with its
    // value, and an unpaired last argument is ignored.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(0.5, std::atof(argv[i + 1]));
    }

    LilvWorld* world = lilv_world_new();
    // Installed plug-ins are loaded first, then the given bundle on top of them.
    lilv_world_load_all(world);
    // The bundle is named by a directory URI, which ends in a slash.
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, (std::string(argv[1]) + "/").c_str());
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    const LilvPlugins* all = lilv_world_get_all_plugins(world);
    const auto find = [&](const char* uri)
    {
        LilvNode* node = lilv_new_uri(world, uri);
        const LilvPlugin* found = lilv_plugins_get_by_uri(all, node);
        lilv_node_free(node);
        return found;
    };

    std::vector<Entry> entries;
    const LilvPlugin* kx1 = find(kx1Uri);
    if (kx1 == nullptr)
    {
        std::fprintf(stderr, "KX.1 not found in %s\n", argv[1]);
        return 1;
    }
    // The KX.1 entries always fill indices 0 to 2, one per oversampling choice; peers follow in
    // table order, and missing peers are skipped.
    for (int choice = 0; choice < 3; ++choice)
        entries.push_back({std::string("KX.1 ") + factorNames[choice] + " (defaults)", kx1, choice, {}});
    for (const auto& peer : peers)
        if (const LilvPlugin* p = find(peer.uri))
            entries.push_back({peer.name, p, std::nullopt, {}});
        else
            std::printf("(%s not installed: %s)\n", peer.name, peer.uri);

    std::vector<float> left, right;
    kx::testing::makeMusicLikeSignal(left, right, static_cast<int>(4.0 * rate), rate);
    Urids urids;
    // Rounds are interleaved: each round measures every entry once before the next round starts.
    for (int round = 0; round < runs; ++round)
        for (auto& e : entries)
            e.figures.push_back(measureOnce(world, e, urids, left, right, seconds));

    std::printf("LV2 hosting, 48 kHz stereo, %d-sample blocks: CPU seconds per audio second (median of %d "
                "interleaved runs of %.1f s)\n\n",
                block, runs, seconds);
    // Index 3 is the reference only when the first peer is installed; otherwise the reference is
    // NaN and the whole ratio column prints NaN.
    const double reference =
        entries.size() > 3 && entries[3].plugin == find(peers[0].uri) ? median(entries[3].figures) : NAN;
    std::printf("%-32s %8s %10s %18s\n", "plug-in", "s/s", "/ 8-band", "target / 8-band");
    for (const auto& e : entries)
    {
        const double figure = median(e.figures);
        std::printf("%-32s %8.4f %10.2f", e.name.c_str(), figure, figure / reference);
        // The target column is filled only for KX.1 rows.
        if (e.kx1Choice)
            std::printf(" %18.2f", kx1Targets[*e.kx1Choice] / referencePeerAtTargets);
        std::printf("\n");
    }
    // Every instance has already been destroyed inside measureOnce, so the world can be freed.
    lilv_world_free(world);
    return 0;
}
