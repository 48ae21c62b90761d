// A minimal CLAP host for the tests: opens the built module as hosts do (dlopen with immediate
// binding, clap_entry, the plug-in factory), creates plug-ins with a fake host that records every
// callback, and supplies event lists, audio buffers and streams. Plain C++ with the CLAP C ABI only.
#pragma once

#include "ClapAbi.h"
#include "ParamId.h"
#include "engine/ParameterIds.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kxtest
{

// CLAP ids of the parameters the tests drive (ParamTests.cpp holds every id's value as a host stores it).
namespace ids
{
constexpr clap_id comp = kx::clap::paramIdFromString(kx::ids::comp);
constexpr clap_id output = kx::clap::paramIdFromString(kx::ids::output);
constexpr clap_id lofimode = kx::clap::paramIdFromString(kx::ids::lofimode);
constexpr clap_id oversample = kx::clap::paramIdFromString(kx::ids::oversample);
constexpr clap_id loud = kx::clap::paramIdFromString(kx::ids::loud);
} // namespace ids

// The module under test, opened once per test process and initialised through clap_entry.
struct ClapModule
{
    static const ClapModule& get();

    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    std::string openError;
};

// The host side of one plug-in instance: the host extensions the wrapper asks for, recording calls.
class TestHost
{
  public:
    TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const clap_host_t* clapHost() const noexcept { return &host; }

    // When set before the plug-in is created: the only extensions (CLAP_EXT_* ids) this host offers.
    std::optional<std::vector<std::string>> offered;

    std::thread::id mainThread;
    std::atomic<bool> inAudioThread{false};     // set by the tests around process calls on the main thread
    std::atomic<std::thread::id> audioThread{}; // a real audio thread, when a test runs one

    std::atomic<int> latencyChanged{0};
    std::function<void()> onLatencyChanged; // runs inside the host's latency changed, after counting
    std::atomic<int> restartRequests{0};
    std::atomic<int> processRequests{0};
    std::atomic<int> callbackRequests{0};
    std::atomic<int> flushRequests{0};
    std::atomic<int> valueRescans{0};
    std::atomic<int> dirtyMarks{0};
    std::atomic<int> dirtyMarksOffMainThread{0};
    std::atomic<int> guiResizeRequests{0};
    std::atomic<int> guiClosed{0};

    struct Timer
    {
        clap_id id;
        uint32_t periodMs;
        std::chrono::steady_clock::time_point due;
    };
    std::vector<Timer> timers; // registered through timer-support (main thread)
    std::vector<int> fds;      // registered through posix-fd-support (main thread)

    // Messages the plug-in logged through the log extension ("severity text"), from any thread.
    std::vector<std::string> logged() const;

    // The host's main loop, as a real host runs it while a plug-in's window is open: waits on the
    // plug-in's registered fds and reports the ready ones, fires its timers when due, and answers its
    // main-thread callback requests; until `done` holds (checked between rounds) or the time is up.
    bool runMainLoopUntil(const clap_plugin_t* plugin, const std::function<bool()>& done, int timeoutMs);
    void runMainLoopFor(const clap_plugin_t* plugin, int ms);

  private:
    static TestHost& self(const clap_host_t* h) { return *static_cast<TestHost*>(h->host_data); }
    static const void* getExtension(const clap_host_t* h, const char* id);

    clap_host_t host{};
    clap_host_thread_check_t threadCheck{};
    clap_host_latency_t latency{};
    clap_host_params_t params{};
    clap_host_state_t state{};
    clap_host_timer_support_t timerSupport{};
    clap_host_posix_fd_support_t fdSupport{};
    clap_host_gui_t gui{};
    clap_host_log_t log{};
    std::atomic<bool> callbackPending{false};
    mutable std::mutex logMutex;
    std::vector<std::string> logMessages;
};

// One created and initialised plug-in with its extensions; destroyed (deactivated first) at scope end.
class PluginInstance
{
  public:
    explicit PluginInstance(TestHost& host);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    bool activate(double sampleRate, uint32_t maxFrames);
    void deactivate();
    double value(clap_id id) const;        // NaN when get_value refuses
    std::vector<double> allValues() const; // in parameter order

    TestHost& host;
    const clap_plugin_t* plugin = nullptr;
    bool initialised = false;
    bool active = false;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_tail_t* tail = nullptr;
};

// Input events for process or flush, kept sorted by the order they are added.
class InputEvents
{
  public:
    InputEvents();
    void addValue(uint32_t time, clap_id id, double value);
    void addGesture(uint32_t time, clap_id id, bool begin);
    const clap_input_events_t* list() const noexcept { return &events; }

  private:
    static uint32_t size(const clap_input_events_t* list);
    static const clap_event_header_t* get(const clap_input_events_t* list, uint32_t index);

    union AnyEvent
    {
        clap_event_header_t header;
        clap_event_param_value_t value;
        clap_event_param_gesture_t gesture;
    };
    std::vector<AnyEvent> storage;
    clap_input_events_t events{};
};

// Output events the plug-in pushes, copied out as parameter value and gesture events.
class OutputEvents
{
  public:
    OutputEvents();
    const clap_output_events_t* list() const noexcept { return &events; }

    std::vector<clap_event_param_value_t> values;
    std::vector<clap_event_param_gesture_t> gestures;
    size_t total = 0;

  private:
    static bool tryPush(const clap_output_events_t* list, const clap_event_header_t* event);
    clap_output_events_t events{};
};

// Stereo main input and output buffers (separate, not in place) and a stereo sidechain input.
class AudioBlock
{
  public:
    explicit AudioBlock(uint32_t frames);
    clap_process_t process(const InputEvents* in = nullptr, OutputEvents* out = nullptr);

    uint32_t frames;
    std::vector<float> input[2], output[2], sidechain[2];

  private:
    float* inputChannels[2];
    float* outputChannels[2];
    float* sidechainChannels[2];
    clap_audio_buffer_t inputs[2]{};
    clap_audio_buffer_t outputs[1]{};
};

// A stream that takes at most maxChunk bytes per write (0 = all), optionally failing.
class MemoryOutStream
{
  public:
    explicit MemoryOutStream(size_t maxChunk = 0);
    const clap_ostream_t* stream() const noexcept { return &out; }

    std::vector<uint8_t> data;
    size_t maxChunk;
    bool failWrites = false;

  private:
    static int64_t write(const clap_ostream_t* s, const void* buffer, uint64_t size);
    clap_ostream_t out{};
};

// A stream over bytes that delivers at most maxChunk bytes per read (0 = as many as asked), and
// can report a read error once failAt bytes have been delivered.
class MemoryInStream
{
  public:
    explicit MemoryInStream(std::vector<uint8_t> bytes, size_t maxChunk = 0);
    const clap_istream_t* stream() const noexcept { return &in; }

    std::vector<uint8_t> data;
    size_t maxChunk;
    size_t position = 0;
    long failAt = -1;

  private:
    static int64_t read(const clap_istream_t* s, void* buffer, uint64_t size);
    clap_istream_t in{};
};

} // namespace kxtest
