// The test host: module loading, the fake host's callbacks, event lists, buffers and streams.
#include "ClapHost.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kxtest
{

const ClapModule& ClapModule::get()
{
    // The static is built once per process, so every caller shares one handle, entry and factory;
    // a failed load is kept, with its error, rather than retried.
    static const ClapModule module = []
    {
        ClapModule m;
        // Immediate binding: an unresolved symbol fails here, as it does in hosts that bind now.
        m.handle = dlopen(KX1_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
        // dlerror's text is kept so tests can print why the module did not load.
        if (m.handle == nullptr)
        {
            m.openError = dlerror();
            return m;
        }
        m.entry = static_cast<const clap_plugin_entry_t*>(dlsym(m.handle, "clap_entry"));
        // init runs once, with the static; the factory is looked up only when init succeeds,
        // otherwise it stays null.
        if (m.entry != nullptr && m.entry->init(KX1_CLAP_PATH))
            m.factory =
                static_cast<const clap_plugin_factory_t*>(m.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        return m;
    }();
    return module;
}

//==============================================================================
TestHost::TestHost() : mainThread(std::this_thread::get_id())
{
    host.clap_version = CLAP_VERSION;
    // host_data lets each captureless callback find its TestHost through self(h).
    host.host_data = this;
    host.name = "KX.1 test host";
    host.vendor = "KX.1 tests";
    host.url = "https://marektollan.example";
    host.version = "1.0";
    host.get_extension = getExtension;
    host.request_restart = [](const clap_host_t* h) { ++self(h).restartRequests; };
    host.request_process = [](const clap_host_t* h) { ++self(h).processRequests; };
    // The request only sets a flag: runMainLoopUntil makes one on_main_thread call for it, so
    // several requests between iterations collapse into one call.
    host.request_callback = [](const clap_host_t* h)
    {
        ++self(h).callbackRequests;
        self(h).callbackPending = true;
    };

    // The main thread is the one that built the host, except while a test sets inAudioThread,
    // which makes that same thread count as audio and not as main.
    threadCheck.is_main_thread = [](const clap_host_t* h)
    { return std::this_thread::get_id() == self(h).mainThread && !self(h).inAudioThread; };
    // A thread counts as audio when the flag is set or when its id has been stored in audioThread.
    threadCheck.is_audio_thread = [](const clap_host_t* h)
    { return self(h).inAudioThread.load() || std::this_thread::get_id() == self(h).audioThread.load(); };
    latency.changed = [](const clap_host_t* h)
    {
        ++self(h).latencyChanged;
        if (self(h).onLatencyChanged)
            self(h).onLatencyChanged();
    };
    // The log may be called from any thread, so entries are added under the mutex, as the severity
    // number then the message, with a null message written as "(null)".
    log.log = [](const clap_host_t* h, clap_log_severity severity, const char* message)
    {
        const std::lock_guard<std::mutex> lock(self(h).logMutex);
        self(h).logMessages.push_back(std::to_string(severity) + " " +
                                      (message != nullptr ? message : "(null)"));
    };
    // Only rescans that include values are counted; other flags are accepted and ignored.
    params.rescan = [](const clap_host_t* h, clap_param_rescan_flags flags)
    {
        if ((flags & CLAP_PARAM_RESCAN_VALUES) != 0)
            ++self(h).valueRescans;
    };
    params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
    params.request_flush = [](const clap_host_t* h) { ++self(h).flushRequests; };
    // Calls from any thread other than the one that built the host are counted separately, so
    // tests can check where mark_dirty came from.
    state.mark_dirty = [](const clap_host_t* h)
    {
        ++self(h).dirtyMarks;
        if (std::this_thread::get_id() != self(h).mainThread)
            ++self(h).dirtyMarksOffMainThread;
    };
    gui.resize_hints_changed = [](const clap_host_t*) {};
    // Resize requests are counted and always refused.
    gui.request_resize = [](const clap_host_t* h, uint32_t, uint32_t)
    {
        ++self(h).guiResizeRequests;
        return false;
    };
    gui.request_show = [](const clap_host_t*) { return false; };
    gui.request_hide = [](const clap_host_t*) { return false; };
    gui.closed = [](const clap_host_t* h, bool) { ++self(h).guiClosed; };
    timerSupport.register_timer = [](const clap_host_t* h, uint32_t periodMs, clap_id* id)
    {
        // The id counter is a function-local static shared by every TestHost in the process, so
        // ids start at 1 and are never reused across hosts.
        static clap_id nextId = 1;
        *id = nextId++;
        // The first due time uses the raw period, while rescheduling uses the clamped one: a
        // period of 0 is due at once, then every 1 ms.
        self(h).timers.push_back({*id, std::max<uint32_t>(periodMs, 1),
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs)});
        return true;
    };
    timerSupport.unregister_timer = [](const clap_host_t* h, clap_id id)
    {
        auto& timers = self(h).timers;
        const auto found =
            std::find_if(timers.begin(), timers.end(), [id](const Timer& t) { return t.id == id; });
        if (found == timers.end())
            return false;
        timers.erase(found);
        return true;
    };
    // A duplicate fd is refused; the flags are ignored because the loop always polls for input.
    fdSupport.register_fd = [](const clap_host_t* h, int fd, clap_posix_fd_flags_t)
    {
        auto& fds = self(h).fds;
        if (std::find(fds.begin(), fds.end(), fd) != fds.end())
            return false;
        fds.push_back(fd);
        return true;
    };
    // Accepts any change without recording it.
    fdSupport.modify_fd = [](const clap_host_t*, int, clap_posix_fd_flags_t) { return true; };
    fdSupport.unregister_fd = [](const clap_host_t* h, int fd)
    {
        auto& fds = self(h).fds;
        const auto found = std::find(fds.begin(), fds.end(), fd);
        if (found == fds.end())
            return false;
        fds.erase(found);
        return true;
    };
}

const void* TestHost::getExtension(const clap_host_t* h, const char* id)
{
    auto& host = self(h);
    // When offered is set it works as a list of allowed ids: any other id gets null, as from a
    // host without that extension; unset, every known extension is offered.
    if (id == nullptr || (host.offered.has_value() && std::find(host.offered->begin(), host.offered->end(),
                                                                std::string(id)) == host.offered->end()))
        return nullptr;
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0)
        return &host.threadCheck;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0)
        return &host.latency;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &host.params;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &host.state;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &host.timerSupport;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
        return &host.fdSupport;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &host.gui;
    if (std::strcmp(id, CLAP_EXT_LOG) == 0)
        return &host.log;
    return nullptr;
}

std::vector<std::string> TestHost::logged() const
{
    // A copy is returned under the lock, so a test can read it while the plug-in keeps logging.
    const std::lock_guard<std::mutex> lock(logMutex);
    return logMessages;
}

// Delivers fd, timer and main-thread callbacks on the calling thread until done returns true
// (result true) or timeoutMs passes (false); done is checked first, so a condition already met
// returns true without any callback.
bool TestHost::runMainLoopUntil(const clap_plugin_t* plugin, const std::function<bool()>& done, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Either extension may be null; timers and fds are then still scheduled and polled, but
    // nothing is delivered for them.
    const auto* timerExt = static_cast<const clap_plugin_timer_support_t*>(
        plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    const auto* fdExt = static_cast<const clap_plugin_posix_fd_support_t*>(
        plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));

    while (!done())
    {
        const auto now = Clock::now();
        if (now >= end)
            return false;

        // Sleep on the fds until the next timer is due (at most 10 ms, so `done` is checked often).
        auto wait = std::chrono::milliseconds(10);
        // The wait is the smaller of 10 ms and the time to the nearest due timer: a timer due in 3
        // ms gives a 3 ms poll, an overdue one a 0 ms poll.
        for (const auto& t : timers)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(t.due - now, Clock::duration::zero())));
        std::vector<pollfd> polled;
        for (const auto fd : fds)
            polled.push_back({fd, POLLIN, 0});
        // With no fds, poll only sleeps for the wait; if it fails, ready is negative, no fd is
        // reported and timers still run below.
        const int ready = poll(polled.data(), polled.size(), static_cast<int>(wait.count()));

        // Callbacks may register or unregister fds and timers: report only those still registered.
        if (ready > 0 && fdExt != nullptr)
            for (const auto& p : polled)
                if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
                    std::find(fds.begin(), fds.end(), p.fd) != fds.end())
                    fdExt->on_fd(plugin, p.fd,
                                 (p.revents & POLLIN) != 0 ? CLAP_POSIX_FD_READ : CLAP_POSIX_FD_ERROR);

        // Due ids are collected before any call, because on_timer may register or unregister
        // timers and change the vector being walked; each due timer is rescheduled from now, so a
        // late loop fires it once, not as a burst of catch-up ticks.
        std::vector<clap_id> due;
        for (auto& t : timers)
            if (t.due <= Clock::now())
            {
                due.push_back(t.id);
                t.due = Clock::now() + std::chrono::milliseconds(t.periodMs);
            }
        // Each id is looked up again before its call, so a timer unregistered by an earlier
        // callback in this round is skipped.
        for (const auto id : due)
            if (timerExt != nullptr &&
                std::any_of(timers.begin(), timers.end(), [id](const Timer& t) { return t.id == id; }))
                timerExt->on_timer(plugin, id);

        // The flag is cleared before the call, so a request made during on_main_thread is served
        // in the next iteration.
        if (callbackPending.exchange(false))
            plugin->on_main_thread(plugin);
    }
    return true;
}

void TestHost::runMainLoopFor(const clap_plugin_t* plugin, int ms)
{
    // The condition is never met, so this always runs the full time and its result is dropped.
    runMainLoopUntil(
        plugin, [] { return false; }, ms);
}

//==============================================================================
PluginInstance::PluginInstance(TestHost& hostIn) : host(hostIn)
{
    const auto& module = ClapModule::get();
    // Without a factory, plugin stays null and initialised false, so the tests' assertions report
    // the failure.
    if (module.factory == nullptr)
    {
        std::fprintf(stderr, "the module gave no factory: %s\n", module.openError.c_str());
        return;
    }
    plugin = module.factory->create_plugin(module.factory, host.clapHost(), "example.marektollan.kx1");
    if (plugin == nullptr)
        return;
    // A plug-in whose init fails is kept, so the destructor still destroys it.
    initialised = plugin->init(plugin);
    if (!initialised)
    {
        // The plug-in tells the host's log why; shown with the test's failure.
        for (const auto& message : host.logged())
            std::fprintf(stderr, "plug-in log: %s\n", message.c_str());
        return;
    }
    // Extensions are fetched only after a successful init; any may be null if the plug-in does not
    // offer it.
    const auto ext = [this](const char* id) { return plugin->get_extension(plugin, id); };
    params = static_cast<const clap_plugin_params_t*>(ext(CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*>(ext(CLAP_EXT_STATE));
    ports = static_cast<const clap_plugin_audio_ports_t*>(ext(CLAP_EXT_AUDIO_PORTS));
    latency = static_cast<const clap_plugin_latency_t*>(ext(CLAP_EXT_LATENCY));
    tail = static_cast<const clap_plugin_tail_t*>(ext(CLAP_EXT_TAIL));
}

PluginInstance::~PluginInstance()
{
    if (plugin == nullptr)
        return;
    // Deactivation is a no-op unless the instance is active, so the destructor is fine for
    // instances that were never activated.
    deactivate();
    plugin->destroy(plugin);
}

bool PluginInstance::activate(double sampleRate, uint32_t maxFrames)
{
    // If activate is refused, start_processing is not called and active stays false.
    if (!plugin->activate(plugin, sampleRate, 1, maxFrames))
        return false;
    // start_processing is an audio-thread call, so the flag makes the host's thread check report
    // an audio thread for it.
    host.inAudioThread = true; // start and stop processing as a host's audio thread does
    // active records whether processing started, and deactivate acts only when it is set.
    active = plugin->start_processing(plugin);
    host.inAudioThread = false;
    return active;
}

void PluginInstance::deactivate()
{
    if (!active)
        return;
    host.inAudioThread = true;
    plugin->stop_processing(plugin);
    host.inAudioThread = false;
    plugin->deactivate(plugin);
    active = false;
}

double PluginInstance::value(clap_id id) const
{
    double v = 0.0;
    // NaN marks a refused get_value; since NaN equals nothing, a test comparing values sees the
    // refusal.
    return params->get_value(plugin, id, &v) ? v : std::numeric_limits<double>::quiet_NaN();
}

std::vector<double> PluginInstance::allValues() const
{
    std::vector<double> values;
    // Values come back in parameter index order, one per parameter the plug-in counts.
    for (uint32_t i = 0; i < params->count(plugin); ++i)
    {
        clap_param_info_t info{};
        params->get_info(plugin, i, &info);
        values.push_back(value(info.id));
    }
    return values;
}

//==============================================================================
InputEvents::InputEvents()
{
    // ctx lets the static size and get callbacks recover this object from the list.
    events.ctx = this;
    events.size = size;
    events.get = get;
}

void InputEvents::addValue(uint32_t time, clap_id id, double value)
{
    AnyEvent e{};
    // Header fields are size, time, event space, type and flags (none).
    e.value.header = {sizeof(clap_event_param_value_t), time, CLAP_CORE_EVENT_SPACE_ID,
                      CLAP_EVENT_PARAM_VALUE, 0};
    e.value.param_id = id;
    // -1 is CLAP's wildcard for note, port, channel and key, so the value applies to the whole
    // parameter.
    e.value.note_id = -1;
    e.value.port_index = -1;
    e.value.channel = -1;
    e.value.key = -1;
    e.value.value = value;
    // Every stored event is later read back through its header member, whichever kind it holds.
    storage.push_back(e);
}

void InputEvents::addGesture(uint32_t time, clap_id id, bool begin)
{
    AnyEvent e{};
    const uint16_t type = begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
    e.gesture.header = {sizeof(clap_event_param_gesture_t), time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    e.gesture.param_id = id;
    storage.push_back(e);
}

uint32_t InputEvents::size(const clap_input_events_t* list)
{
    return static_cast<uint32_t>(static_cast<const InputEvents*>(list->ctx)->storage.size());
}

const clap_event_header_t* InputEvents::get(const clap_input_events_t* list, uint32_t index)
{
    const auto& storage = static_cast<const InputEvents*>(list->ctx)->storage;
    // An index past the end gets null rather than reading beyond the storage.
    return index < storage.size() ? &storage[index].header : nullptr;
}

OutputEvents::OutputEvents()
{
    events.ctx = this;
    events.try_push = tryPush;
}

bool OutputEvents::tryPush(const clap_output_events_t* list, const clap_event_header_t* event)
{
    // The event is copied, so its contents stay readable after the call; every event adds to
    // total, but only value and gesture events are kept.
    auto& self = *static_cast<OutputEvents*>(list->ctx);
    ++self.total;
    if (event->type == CLAP_EVENT_PARAM_VALUE)
        self.values.push_back(*reinterpret_cast<const clap_event_param_value_t*>(event));
    else if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END)
        self.gestures.push_back(*reinterpret_cast<const clap_event_param_gesture_t*>(event));
    // The list never refuses an event.
    return true;
}

//==============================================================================
AudioBlock::AudioBlock(uint32_t framesIn) : frames(framesIn)
{
    // All three stereo buffers start silent; the sidechain stays silent unless a test writes to
    // it.
    for (int c = 0; c < 2; ++c)
    {
        input[c].assign(frames, 0.0f);
        output[c].assign(frames, 0.0f);
        sidechain[c].assign(frames, 0.0f);
    }
}

clap_process_t AudioBlock::process(const InputEvents* in, OutputEvents* out)
{
    // The pointer tables are filled on every call, so the returned process struct points into this
    // block's current buffers and stays valid only while the block lives and its vectors are not
    // reallocated.
    for (int c = 0; c < 2; ++c)
    {
        inputChannels[c] = input[c].data();
        outputChannels[c] = output[c].data();
        sidechainChannels[c] = sidechain[c].data();
    }
    // Input 0 is the main pair and input 1 the sidechain pair, both with no latency and no
    // constant-channel mask.
    inputs[0] = {inputChannels, nullptr, 2, 0, 0};
    inputs[1] = {sidechainChannels, nullptr, 2, 0, 0};
    outputs[0] = {outputChannels, nullptr, 2, 0, 0};

    clap_process_t p{};
    // A steady time of -1 tells the plug-in none is available; with no transport it gets no tempo
    // or position.
    p.steady_time = -1;
    p.frames_count = frames;
    p.transport = nullptr;
    p.audio_inputs = inputs;
    p.audio_outputs = outputs;
    p.audio_inputs_count = 2;
    p.audio_outputs_count = 1;
    p.in_events = in != nullptr ? in->list() : nullptr;
    p.out_events = out != nullptr ? out->list() : nullptr;
    return p;
}

//==============================================================================
MemoryOutStream::MemoryOutStream(size_t maxChunkIn) : maxChunk(maxChunkIn)
{
    out.ctx = this;
    out.write = write;
}

// failWrites makes each write report an error; maxChunk caps the bytes taken per call so callers
// must loop. Example: maxChunk 3 and 10 bytes offered gives 3, then 3, 3 and 1.
int64_t MemoryOutStream::write(const clap_ostream_t* s, const void* buffer, uint64_t size)
{
    auto& self = *static_cast<MemoryOutStream*>(s->ctx);
    if (self.failWrites)
        return -1;
    const auto n = self.maxChunk > 0 ? std::min<uint64_t>(size, self.maxChunk) : size;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    self.data.insert(self.data.end(), bytes, bytes + n);
    return static_cast<int64_t>(n);
}

MemoryInStream::MemoryInStream(std::vector<uint8_t> bytes, size_t maxChunkIn)
    : data(std::move(bytes)), maxChunk(maxChunkIn)
{
    in.ctx = this;
    in.read = read;
}

int64_t MemoryInStream::read(const clap_istream_t* s, void* buffer, uint64_t size)
{
    auto& self = *static_cast<MemoryInStream*>(s->ctx);
    // Once the read position reaches failAt, each read reports an error; failAt 0 fails the very
    // first read.
    if (self.failAt >= 0 && self.position >= static_cast<size_t>(self.failAt))
        return -1;
    // position never passes the data's size, so the remaining count cannot wrap; at the end the
    // read returns 0.
    auto n = std::min<uint64_t>(size, self.data.size() - self.position);
    if (self.maxChunk > 0)
        n = std::min<uint64_t>(n, self.maxChunk);
    if (n > 0) // an empty stream's data pointer may be null
        std::memcpy(buffer, self.data.data() + self.position, n);
    self.position += n;
    return static_cast<int64_t>(n);
}

} // namespace kxtest
