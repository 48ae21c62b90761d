// One CLAP plug-in instance: owns the JUCE processor that createPluginFilter returns and turns the
// CLAP calls into calls on juce::AudioProcessor.
//
// Threads, as CLAP names them:
// - main thread (the host's main thread): init, destroy, activate, deactivate, the audio-ports, state,
//   latency, gui, timer and fd calls, params calls while inactive;
// - audio thread: start/stop processing, reset, process, params flush while active. It never
//   allocates or waits in this class: buffers and queues are sized in init and activate;
// - any thread: the processor's listener callbacks (editor changes arrive on the message thread).
// Shared between them: the atomics below and the host-bound event queue.
// Every CLAP call is checked against its thread and state rule (EntryChecks.h) before it reaches the
// methods below, which therefore assume the rule holds.
#pragma once

#include "ClapAbi.h"
#include "EntryChecks.h"
#include "HostEventQueue.h"
#include "HostRunLoop.h"
#include "ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>

namespace kx::clap
{

class PluginGui;

// The C tables of the plug-in object (Extensions.cpp).
const clap_plugin_t& pluginTable() noexcept;

class Plugin final : private juce::AudioProcessorListener
{
  public:
    explicit Plugin(const clap_host_t* host);
    ~Plugin() override;

    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }
    static Plugin* from(const clap_plugin_t* plugin) noexcept;

    // Whether a call may go ahead: on its thread and in the state its rule asks for (EntryChecks.cpp).
    // The host's misuse is reported once through its log extension; any thread, no allocation.
    bool admits(EntryPoint entry) noexcept;

    // clap_plugin
    bool init();
    bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing() noexcept;
    void stopProcessing() noexcept;
    void reset() noexcept;
    clap_process_status process(const clap_process_t* process) noexcept;
    const void* getExtension(const char* id) const noexcept;
    void onMainThread();

    // audio ports, latency, tail
    uint32_t audioPortCount(bool isInput) const;
    bool audioPortInfo(uint32_t index, bool isInput, clap_audio_port_info_t* info) const;
    uint32_t latency() noexcept; // latency.get: what the host reads (and then knows)
    uint32_t tail() const noexcept;

    // params (Params.cpp)
    uint32_t paramCount() const noexcept;
    bool paramInfo(uint32_t index, clap_param_info_t* info) const noexcept;
    bool paramValue(clap_id id, double* value) const noexcept;
    bool paramValueToText(clap_id id, double value, char* display, uint32_t size) const;
    bool paramTextToValue(clap_id id, const char* display, double* value) const;
    void paramFlush(const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

    // state (State.cpp)
    bool saveState(const clap_ostream_t* stream);
    bool loadState(const clap_istream_t* stream);

    // gui, timers and fds (PluginGui.cpp)
    bool guiApiSupported(const char* api, bool isFloating) const;
    bool guiCreate(const char* api, bool isFloating);
    void guiDestroy();
    bool guiSize(uint32_t* width, uint32_t* height) const;
    bool guiSetSize(uint32_t width, uint32_t height) const;
    bool guiSetParent(const clap_window_t* window);
    bool guiShow();
    bool guiHide();
    void onTimer(clap_id timerId);
    void onFd(int fd);

  private:
    template <typename Ext> const Ext* hostExtension(const char* id) const noexcept
    {
        return static_cast<const Ext*>(host->get_extension != nullptr ? host->get_extension(host, id)
                                                                      : nullptr);
    }

    uint32_t currentLatency() const noexcept;
    bool isAudioThread() const noexcept;
    void reportMisuse(EntryPoint entry, const char* problem, std::atomic<uint64_t>& reported) noexcept;

    bool buffersUsable(const clap_process_t& process) const noexcept;
    void render(const clap_process_t& process, uint32_t start, uint32_t frames) noexcept;
    void applyEvent(const clap_event_header_t* event) noexcept;
    bool applyHostValue(clap_id id, double plainValue) noexcept;
    void sendHostEvents(const clap_output_events_t* out) noexcept;
    void queueHostEvent(const HostEvent& event);

    // juce::AudioProcessorListener
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override;

    clap_plugin_t plugin{};
    const clap_host_t* host = nullptr;
    const clap_host_thread_check_t* hostThreadCheck = nullptr;
    const clap_host_log_t* hostLog = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    const clap_host_posix_fd_support_t* hostFds = nullptr;

    // Declaration order is destruction order in reverse: the editor goes before the processor, the
    // processor before JUCE's message thread and JUCE itself.
    std::optional<juce::ScopedJuceInitialiser_GUI> juceLibrary;
    std::optional<JuceMessageThread> juceMessageThread;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<PluginGui> gui;

    ParamTable params;
    std::unique_ptr<std::atomic<int>[]> hostWriting; // per parameter: a host value is being applied
    std::atomic<bool> loadingState{false};
    HostEventQueue toHost;

    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};
    std::atomic<bool> activating{false};
    std::atomic<bool> restartRequested{false};
    std::atomic<bool> stateChanged{false}; // told to the host's state extension on its main thread
    // The latency prepared by the last activation, and what the host knows: the value latency.get last
    // gave it, the last activation told it or a restart request brought it (nothing before any).
    static constexpr uint32_t latencyUnknown = std::numeric_limits<uint32_t>::max();
    std::atomic<uint32_t> activeLatency{0};
    std::atomic<uint32_t> latencyHostKnows{latencyUnknown};
    std::atomic<uint64_t> reportedThreadMisuse{0}; // one bit per EntryPoint
    std::atomic<uint64_t> reportedStateMisuse{0};
    double sampleRate = 0.0;
    uint32_t maxFrames = 0;

    juce::AudioBuffer<float> ioBuffer;      // refers to the host's and the sidechain copy's channels
    juce::AudioBuffer<float> sidechainCopy; // the host's sidechain input is read-only
    juce::MidiBuffer noMidi;
    int mainChannels = 0;
    int sidechainChannels = 0;

    friend struct PluginInspector; // tests that link the wrapper reach the processor through it

    JUCE_DECLARE_NON_COPYABLE(Plugin)
};

} // namespace kx::clap
