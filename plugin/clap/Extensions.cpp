// The C tables of the plug-in object and of its extensions: every entry finds the Plugin behind the
// clap_plugin pointer, checks the call against its rule (EntryChecks.h) and forwards it. A null
// plug-in pointer or a refused call gets the call's refusal value.
#include "Plugin.h"

#include <cstring>

namespace kx::clap
{

namespace
{

// Plugin::from maps the C pointer back to its Plugin. A null result, or a refusal from admits,
// returns refusal without running call. Result is deduced from refusal unless given, which is why
// the count entries name uint32_t: a bare 0 would make it int.
template <typename Result, typename Call>
Result forward(const clap_plugin_t* p, EntryPoint entry, Result refusal, Call&& call)
{
    auto* self = Plugin::from(p);
    return self != nullptr && self->admits(entry) ? call(*self) : refusal;
}

// The void form: a refused or null call does nothing.
template <typename Call> void forwardVoid(const clap_plugin_t* p, EntryPoint entry, Call&& call)
{
    auto* self = Plugin::from(p);
    if (self != nullptr && self->admits(entry))
        call(*self);
}

using E = EntryPoint;

//==============================================================================
const clap_plugin_audio_ports_t audioPortsExt = {
    [](const clap_plugin_t* p, bool isInput) {
        // Before init, or off the main thread, the host sees zero ports.
        return forward<uint32_t>(p, E::audioPortsCount, 0,
                                 [&](Plugin& s) { return s.audioPortCount(isInput); });
    },
    [](const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        return forward(p, E::audioPortsGet, false,
                       [&](Plugin& s) { return s.audioPortInfo(index, isInput, info); });
    },
};

// Aggregate initialisation is positional, so these lambdas must follow the field order of
// clap_plugin_params_t.
const clap_plugin_params_t paramsExt = {
    [](const clap_plugin_t* p)
    { return forward<uint32_t>(p, E::paramsCount, 0, [](Plugin& s) { return s.paramCount(); }); },
    [](const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    { return forward(p, E::paramsGetInfo, false, [&](Plugin& s) { return s.paramInfo(index, info); }); },
    [](const clap_plugin_t* p, clap_id id, double* value)
    { return forward(p, E::paramsGetValue, false, [&](Plugin& s) { return s.paramValue(id, value); }); },
    [](const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    {
        // The host's display buffer and its size go to the plug-in unchanged.
        return forward(p, E::paramsValueToText, false,
                       [&](Plugin& s) { return s.paramValueToText(id, value, display, size); });
    },
    [](const clap_plugin_t* p, clap_id id, const char* display, double* value)
    {
        return forward(p, E::paramsTextToValue, false,
                       [&](Plugin& s) { return s.paramTextToValue(id, display, value); });
    },
    [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    { forwardVoid(p, E::paramsFlush, [&](Plugin& s) { s.paramFlush(in, out); }); },
};

// A refused save or load returns false, so state calls before init fail.
const clap_plugin_state_t stateExt = {
    [](const clap_plugin_t* p, const clap_ostream_t* stream)
    { return forward(p, E::stateSave, false, [&](Plugin& s) { return s.saveState(stream); }); },
    [](const clap_plugin_t* p, const clap_istream_t* stream)
    { return forward(p, E::stateLoad, false, [&](Plugin& s) { return s.loadState(stream); }); },
};

const clap_plugin_latency_t latencyExt = {
    [](const clap_plugin_t* p)
    { return forward<uint32_t>(p, E::latencyGet, 0, [](Plugin& s) { return s.latency(); }); },
};

// The tail rule accepts the main or the audio thread and never refuses on thread grounds, so this
// is the one query here that can run during processing.
const clap_plugin_tail_t tailExt = {
    [](const clap_plugin_t* p)
    { return forward<uint32_t>(p, E::tailGet, 0, [](Plugin& s) { return s.tail(); }); },
};

const clap_plugin_timer_support_t timerExt = {
    [](const clap_plugin_t* p, clap_id id)
    { forwardVoid(p, E::timerOnTimer, [&](Plugin& s) { s.onTimer(id); }); },
};

// The fd flags are dropped: onFd gets only the descriptor.
const clap_plugin_posix_fd_support_t fdExt = {
    [](const clap_plugin_t* p, int fd, clap_posix_fd_flags_t)
    { forwardVoid(p, E::fdOnFd, [&](Plugin& s) { s.onFd(fd); }); },
};

// This table is handed out only when the processor has an editor; see getExtension.
const clap_plugin_gui_t guiExt = {
    [](const clap_plugin_t* p, const char* api, bool isFloating)
    {
        return forward(p, E::guiIsApiSupported, false,
                       [&](Plugin& s) { return s.guiApiSupported(api, isFloating); });
    },
    [](const clap_plugin_t* p, const char** api, bool* isFloating)
    {
        return forward(p, E::guiGetPreferredApi, false,
                       [&](Plugin& s)
                       {
                           // The preferred API is answered as embedded X11, and only when
                           // guiApiSupported accepts that pair. Null out-pointers make the call
                           // fail.
                           if (api == nullptr || isFloating == nullptr ||
                               !s.guiApiSupported(CLAP_WINDOW_API_X11, false))
                               return false;
                           *api = CLAP_WINDOW_API_X11;
                           *isFloating = false;
                           return true;
                       });
    },
    [](const clap_plugin_t* p, const char* api, bool isFloating)
    { return forward(p, E::guiCreate, false, [&](Plugin& s) { return s.guiCreate(api, isFloating); }); },
    [](const clap_plugin_t* p) { forwardVoid(p, E::guiDestroy, [](Plugin& s) { s.guiDestroy(); }); },
    // JUCE works out the display scale itself (its X11 windows follow the display's scale).
    [](const clap_plugin_t* p, double)
    { return forward(p, E::guiSetScale, false, [](Plugin&) { return false; }); },
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return forward(p, E::guiGetSize, false, [&](Plugin& s) { return s.guiSize(width, height); }); },
    // Fixed size: no resizing (hints that say so), no adjusted sizes.
    [](const clap_plugin_t* p) { return forward(p, E::guiCanResize, false, [](Plugin&) { return false; }); },
    [](const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    {
        return forward(p, E::guiGetResizeHints, false,
                       [&](Plugin&)
                       {
                           // A value-initialised hints struct has every flag false and both ratios
                           // zero, which is the hint for a window that never resizes.
                           if (hints == nullptr)
                               return false;
                           *hints = clap_gui_resize_hints_t{};
                           return true;
                       });
    },
    [](const clap_plugin_t* p, uint32_t*, uint32_t*)
    { return forward(p, E::guiAdjustSize, false, [](Plugin&) { return false; }); },
    [](const clap_plugin_t* p, uint32_t width, uint32_t height)
    { return forward(p, E::guiSetSize, false, [&](Plugin& s) { return s.guiSetSize(width, height); }); },
    [](const clap_plugin_t* p, const clap_window_t* window)
    { return forward(p, E::guiSetParent, false, [&](Plugin& s) { return s.guiSetParent(window); }); },
    // Embedded only: no transient parent, no title.
    [](const clap_plugin_t* p, const clap_window_t*)
    { return forward(p, E::guiSetTransient, false, [](Plugin&) { return false; }); },
    [](const clap_plugin_t* p, const char*) { forwardVoid(p, E::guiSuggestTitle, [](Plugin&) {}); },
    [](const clap_plugin_t* p)
    { return forward(p, E::guiShow, false, [](Plugin& s) { return s.guiShow(); }); },
    [](const clap_plugin_t* p)
    { return forward(p, E::guiHide, false, [](Plugin& s) { return s.guiHide(); }); },
};

//==============================================================================
const clap_plugin_t table = {
    nullptr,
    nullptr,
    [](const clap_plugin_t* p) { return forward(p, E::init, false, [](Plugin& s) { return s.init(); }); },
    [](const clap_plugin_t* p)
    {
        // Destroyed whatever the rule says (the host lets go of it either way); a misuse is reported.
        if (auto* self = Plugin::from(p))
        {
            // The rule for destroy never refuses on state grounds. A refusal for the wrong thread
            // is ignored here too; admits is called only for its report.
            self->admits(E::destroy);
            // After this, p refers to freed memory, and no entry may be called with it.
            delete self;
        }
    },
    [](const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
        // Sample rate and frame bounds are passed on unchanged for activate to check.
        return forward(p, E::activate, false,
                       [&](Plugin& s) { return s.activate(rate, minFrames, maxFrames); });
    },
    [](const clap_plugin_t* p) { forwardVoid(p, E::deactivate, [](Plugin& s) { s.deactivate(); }); },
    [](const clap_plugin_t* p)
    { return forward(p, E::startProcessing, false, [](Plugin& s) { return s.startProcessing(); }); },
    [](const clap_plugin_t* p) { forwardVoid(p, E::stopProcessing, [](Plugin& s) { s.stopProcessing(); }); },
    [](const clap_plugin_t* p) { forwardVoid(p, E::reset, [](Plugin& s) { s.reset(); }); },
    [](const clap_plugin_t* p, const clap_process_t* process)
    {
        // The explicit type makes the lambda's result and the refusal agree as
        // clap_process_status. A refused block returns CLAP_PROCESS_ERROR.
        return forward<clap_process_status>(p, E::process, CLAP_PROCESS_ERROR,
                                            [&](Plugin& s) { return s.process(process); });
    },
    // Any thread, any state.
    [](const clap_plugin_t* p, const char* id)
    {
        const auto* self = Plugin::from(p);
        // Only a null pointer is turned away. There is no admits check, so extensions can be
        // queried before init.
        return self != nullptr ? self->getExtension(id) : nullptr;
    },
    [](const clap_plugin_t* p) { forwardVoid(p, E::onMainThread, [](Plugin& s) { s.onMainThread(); }); },
};

} // namespace

// One static table serves every instance. Its desc and plugin_data fields are left null in this
// shared copy.
const clap_plugin_t& pluginTable() noexcept
{
    return table;
}

const void* Plugin::getExtension(const char* id) const noexcept
{
    // A null id matches no extension.
    if (id == nullptr)
        return nullptr;
    // Extension ids are compared by exact string equality.
    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };

    if (is(CLAP_EXT_AUDIO_PORTS))
        return &audioPortsExt;
    if (is(CLAP_EXT_PARAMS))
        return &paramsExt;
    if (is(CLAP_EXT_STATE))
        return &stateExt;
    if (is(CLAP_EXT_LATENCY))
        return &latencyExt;
    if (is(CLAP_EXT_TAIL))
        return &tailExt;
    if (is(CLAP_EXT_TIMER_SUPPORT))
        return &timerExt;
    if (is(CLAP_EXT_POSIX_FD_SUPPORT))
        return &fdExt;
    // processor is set only by a successful init, so a host asking before init, or for a processor
    // without an editor, gets no GUI extension.
    if (is(CLAP_EXT_GUI))
        return processor != nullptr && processor->hasEditor() ? &guiExt : nullptr;
    // Any other id gets null, meaning the extension is not offered.
    return nullptr;
}

} // namespace kx::clap
