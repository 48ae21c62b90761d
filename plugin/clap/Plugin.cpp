// The plug-in object's lifecycle and audio processing.
#include "Plugin.h"
#include "AudioPorts.h"
#include "Descriptor.h"
#include "PluginGui.h"

#include "engine/KX1Processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

namespace kx::clap
{

Plugin::Plugin(const clap_host_t* hostIn) : host(hostIn)
{
    plugin = pluginTable();
    plugin.desc = &pluginDescriptor();
    plugin.plugin_data = this;
}

Plugin::~Plugin()
{
    gui.reset();
    if (active.load())
        deactivate();
    if (processor != nullptr)
        processor->removeListener(this);
    processor.reset();
}

Plugin* Plugin::from(const clap_plugin_t* p) noexcept
{
    return p != nullptr ? static_cast<Plugin*>(p->plugin_data) : nullptr;
}

bool Plugin::isAudioThread() const noexcept
{
    return hostThreadCheck != nullptr && hostThreadCheck->is_audio_thread != nullptr &&
           hostThreadCheck->is_audio_thread(host);
}

bool Plugin::init()
{
    hostThreadCheck = hostExtension<clap_host_thread_check_t>(CLAP_EXT_THREAD_CHECK);
    hostLog = hostExtension<clap_host_log_t>(CLAP_EXT_LOG);
    hostLatency = hostExtension<clap_host_latency_t>(CLAP_EXT_LATENCY);
    hostParams = hostExtension<clap_host_params_t>(CLAP_EXT_PARAMS);
    hostState = hostExtension<clap_host_state_t>(CLAP_EXT_STATE);
    hostTimers = hostExtension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    hostFds = hostExtension<clap_host_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);

    // Each way init can fail is told to the host's log, so that a refusal says why.
    const auto fail = [this](const char* why) noexcept
    {
        processor.reset();
        if (hostLog != nullptr && hostLog->log != nullptr)
        {
            char message[256];
            std::snprintf(message, sizeof(message), "KX.1 init failed: %s", why);
            hostLog->log(host, CLAP_LOG_ERROR, message);
        }
        return false;
    };
    try
    {
        // As JUCE's own wrappers do on Linux: JUCE runs its message loop on a thread of its own
        // until an editor opens and the host's main thread takes over (HostRunLoop).
        juceLibrary.emplace();
        juceMessageThread.emplace();
        processor.reset(::createPluginFilter());
        if (processor == nullptr)
            return fail("no processor");
        if (!params.build(*processor))
            return fail("the parameters have no unique ids");
        if (!negotiateBusLayout(*processor))
            return fail("no bus layout is accepted");
        hostWriting = std::make_unique<std::atomic<int>[]>(params.size());
        processor->addListener(this);
        return true;
    }
    catch (const std::exception& e)
    {
        return fail(e.what());
    }
}

bool Plugin::activate(double rate, uint32_t minFrames, uint32_t maxFramesIn)
{
    if (!std::isfinite(rate) || rate <= 0.0 || maxFramesIn == 0 || minFrames > maxFramesIn ||
        maxFramesIn > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return false;

    try
    {
        if (!negotiateBusLayout(*processor))
            return false;

        mainChannels = enabledBusChannels(*processor, false, 0);
        const auto inputBuses = processor->getBusCount(true);
        const auto* side = inputBuses > 1 ? processor->getBus(true, 1) : nullptr;
        sidechainChannels = side != nullptr && side->isEnabled() ? side->getNumberOfChannels() : 0;

        activating = true;
        processor->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
        processor->setNonRealtime(false);
        processor->setRateAndBufferSizeDetails(rate, static_cast<int>(maxFramesIn));
        processor->prepareToPlay(rate, static_cast<int>(maxFramesIn));
        // A block size the engine could not be prepared for (out of memory): not active, nothing sized.
        if (const auto* kx1 = dynamic_cast<const KX1Processor*>(processor.get());
            kx1 != nullptr && !kx1->isPrepared())
        {
            activating = false;
            return false;
        }
        sidechainCopy.setSize(sidechainChannels, static_cast<int>(maxFramesIn));
        sidechainCopy.clear();
        activating = false;
    }
    catch (const std::exception&)
    {
        activating = false;
        return false;
    }

    sampleRate = rate;
    maxFrames = maxFramesIn;
    restartRequested = false;
    const auto latencyNow = static_cast<uint32_t>(std::max(0, processor->getLatencySamples()));
    activeLatency = latencyNow;
    active = true;

    // CLAP lets the latency change only while the plug-in is being activated. The host hears of it only
    // when it differs from what the host knows; some hosts restart the plug-in from inside the call, so
    // the plug-in is active by then and the value counts as known.
    const auto known = latencyHostKnows.exchange(latencyNow);
    if (known != latencyUnknown && known != latencyNow && hostLatency != nullptr &&
        hostLatency->changed != nullptr)
        hostLatency->changed(host);
    return true;
}

void Plugin::deactivate()
{
    processing = false;
    active = false;
    processor->releaseResources();
}

bool Plugin::startProcessing() noexcept
{
    processing = true;
    return true;
}

void Plugin::stopProcessing() noexcept
{
    processing = false;
}

void Plugin::reset() noexcept
{
    processor->reset();
}

void Plugin::onMainThread()
{
    if (stateChanged.exchange(false) && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty(host);
    if (gui != nullptr)
        gui->resyncFds();
}

uint32_t Plugin::audioPortCount(bool isInput) const
{
    return processor != nullptr ? kx::clap::audioPortCount(*processor, isInput) : 0;
}

bool Plugin::audioPortInfo(uint32_t index, bool isInput, clap_audio_port_info_t* info) const
{
    return processor != nullptr && info != nullptr &&
           kx::clap::audioPortInfo(*processor, index, isInput, *info);
}

uint32_t Plugin::currentLatency() const noexcept
{
    if (processor == nullptr)
        return 0;
    // Before activation: the latency the current settings will have once prepared.
    if (const auto* kx1 = dynamic_cast<const KX1Processor*>(processor.get());
        kx1 != nullptr && !active.load())
        return static_cast<uint32_t>(std::max(0, kx1->latencyOfCurrentChoice()));
    return static_cast<uint32_t>(std::max(0, processor->getLatencySamples()));
}

uint32_t Plugin::latency() noexcept
{
    const auto samples = currentLatency();
    latencyHostKnows = samples;
    return samples;
}

uint32_t Plugin::tail() const noexcept
{
    if (processor == nullptr)
        return 0;
    const auto seconds = processor->getTailLengthSeconds();
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    if (!(seconds > 0.0))
        return 0;
    const auto samples = seconds * rate;
    return samples >= static_cast<double>(std::numeric_limits<uint32_t>::max())
               ? std::numeric_limits<uint32_t>::max()
               : static_cast<uint32_t>(std::ceil(samples));
}

//==============================================================================
bool Plugin::buffersUsable(const clap_process_t& p) const noexcept
{
    if (p.audio_inputs_count < 1 || p.audio_outputs_count < 1 || p.audio_inputs == nullptr ||
        p.audio_outputs == nullptr)
        return false;
    const auto& in = p.audio_inputs[0];
    const auto& out = p.audio_outputs[0];
    if (in.data32 == nullptr || out.data32 == nullptr ||
        in.channel_count != static_cast<uint32_t>(mainChannels) ||
        out.channel_count != static_cast<uint32_t>(mainChannels))
        return false;
    for (int c = 0; c < mainChannels; ++c)
        if (in.data32[c] == nullptr || out.data32[c] == nullptr)
            return false;
    return true;
}

clap_process_status Plugin::process(const clap_process_t* p) noexcept
{
    if (p == nullptr)
        return CLAP_PROCESS_ERROR;
    if (p->frames_count > 0 && !buffersUsable(*p))
        return CLAP_PROCESS_ERROR;

    sendHostEvents(p->out_events);

    const auto* in = p->in_events;
    const uint32_t eventCount = in != nullptr && in->size != nullptr && in->get != nullptr ? in->size(in) : 0;
    uint32_t next = 0;
    uint32_t position = 0;

    // Each event takes effect at its own sample: the block is cut at event times (and into pieces of
    // at most the prepared block size).
    while (position < p->frames_count)
    {
        for (; next < eventCount; ++next)
        {
            const auto* event = in->get(in, next);
            if (event != nullptr && event->time > position)
                break;
            applyEvent(event);
        }

        auto end = std::min(p->frames_count, position + maxFrames);
        if (next < eventCount)
            end = std::min(end, in->get(in, next)->time);
        render(*p, position, end - position);
        position = end;
    }
    for (; next < eventCount; ++next)
        applyEvent(in->get(in, next));

    return CLAP_PROCESS_CONTINUE;
}

void Plugin::render(const clap_process_t& p, uint32_t start, uint32_t frames) noexcept
{
    constexpr int maxChannels = 16;
    float* channels[maxChannels] = {};
    const auto bytes = sizeof(float) * frames;

    const auto& in = p.audio_inputs[0];
    const auto& out = p.audio_outputs[0];
    for (int c = 0; c < mainChannels && c < maxChannels; ++c)
    {
        channels[c] = out.data32[c] + start;
        const float* source = in.data32[c] + start;
        if (source != channels[c])
            std::memmove(channels[c], source, bytes);
    }

    const auto* side = p.audio_inputs_count > 1 ? &p.audio_inputs[1] : nullptr;
    for (int c = 0; c < sidechainChannels && mainChannels + c < maxChannels; ++c)
    {
        float* copy = sidechainCopy.getWritePointer(c);
        const bool connected = side != nullptr && side->data32 != nullptr &&
                               static_cast<uint32_t>(c) < side->channel_count && side->data32[c] != nullptr;
        if (connected)
            std::memcpy(copy, side->data32[c] + start, bytes);
        else
            std::memset(copy, 0, bytes);
        channels[mainChannels + c] = copy;
    }

    const auto total = std::min(maxChannels, mainChannels + sidechainChannels);
    ioBuffer.setDataToReferTo(channels, total, static_cast<int>(frames));
    noMidi.clear();

    if (processor->isSuspended())
    {
        for (int c = 0; c < mainChannels; ++c)
            std::memset(channels[c], 0, bytes);
        return;
    }
    processor->processBlock(ioBuffer, noMidi);
}

void Plugin::applyEvent(const clap_event_header_t* event) noexcept
{
    if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID)
        return;
    if (event->type == CLAP_EVENT_PARAM_VALUE && event->size >= sizeof(clap_event_param_value_t))
    {
        const auto* change = reinterpret_cast<const clap_event_param_value_t*>(event);
        applyHostValue(change->param_id, change->value);
    }
}

bool Plugin::applyHostValue(clap_id id, double plainValue) noexcept
{
    const auto index = params.indexOf(id);
    if (index < 0 || !params.isValidValue(static_cast<uint32_t>(index), plainValue))
        return false;

    const auto slot = static_cast<uint32_t>(index);
    auto* parameter = params[slot].parameter;
    const auto normalised = params.toNormalised(slot, plainValue);
    if (parameter->getValue() != normalised)
    {
        // The host already knows this value: the listener must not send it back.
        hostWriting[slot].fetch_add(1);
        parameter->setValueNotifyingHost(normalised);
        hostWriting[slot].fetch_sub(1);
    }
    return true;
}

//==============================================================================
void Plugin::sendHostEvents(const clap_output_events_t* out) noexcept
{
    if (out == nullptr || out->try_push == nullptr)
        return;

    HostEvent event;
    while (toHost.peek(event))
    {
        const auto id = params[event.paramIndex].id;
        bool delivered = false;
        if (event.kind == HostEvent::Kind::value)
        {
            clap_event_param_value_t value{};
            value.header = {sizeof(value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            value.param_id = id;
            value.note_id = -1;
            value.port_index = -1;
            value.channel = -1;
            value.key = -1;
            value.value = event.value;
            delivered = out->try_push(out, &value.header);
        }
        else
        {
            clap_event_param_gesture_t gesture{};
            const uint16_t type = event.kind == HostEvent::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                              : CLAP_EVENT_PARAM_GESTURE_END;
            gesture.header = {sizeof(gesture), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
            gesture.param_id = id;
            delivered = out->try_push(out, &gesture.header);
        }
        if (!delivered)
            return; // the host's list is full: the rest goes out with the next process or flush
        toHost.pop();
    }
}

void Plugin::queueHostEvent(const HostEvent& event)
{
    if (!toHost.push(event))
        return;
    // Delivered by the next process call, or by a flush the host schedules when it is not processing.
    if (hostParams != nullptr && hostParams->request_flush != nullptr && !isAudioThread())
        hostParams->request_flush(host);
}

void Plugin::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue)
{
    if (index < 0 || static_cast<uint32_t>(index) >= params.size() || loadingState.load() ||
        hostWriting[static_cast<size_t>(index)].load() > 0)
        return;
    const auto slot = static_cast<uint32_t>(index);
    queueHostEvent({HostEvent::Kind::value, slot, params.toPlain(slot, newValue)});
}

void Plugin::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    if (index >= 0 && static_cast<uint32_t>(index) < params.size())
        queueHostEvent({HostEvent::Kind::gestureBegin, static_cast<uint32_t>(index), 0.0});
}

void Plugin::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    if (index >= 0 && static_cast<uint32_t>(index) < params.size())
        queueHostEvent({HostEvent::Kind::gestureEnd, static_cast<uint32_t>(index), 0.0});
}

void Plugin::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details)
{
    // A change of state outside the parameters (the editor's routing and order): the host must save the
    // state again. It hears of it on its main thread; a restore the host asked for is nothing new to it.
    if (details.nonParameterStateChanged && !loadingState.load() && hostState != nullptr &&
        hostState->mark_dirty != nullptr && !stateChanged.exchange(true) && host->request_callback != nullptr)
        host->request_callback(host);

    // A new latency while active (the processor re-prepares itself inside processBlock): the host
    // must deactivate and activate the plug-in, and activate reports the new value.
    if (!details.latencyChanged || activating.load() || !active.load())
        return;
    // From here on latency.get gives the new value, and the restart is how the host learns of it: the
    // activation that follows has nothing more to tell (some hosts restart from inside the request).
    const auto pending = static_cast<uint32_t>(std::max(0, processor->getLatencySamples()));
    latencyHostKnows = pending;
    if (pending != activeLatency.load() && !restartRequested.exchange(true) &&
        host->request_restart != nullptr)
        host->request_restart(host);
}

} // namespace kx::clap
