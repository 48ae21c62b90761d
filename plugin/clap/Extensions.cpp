// The C tables of the plug-in object and of its extensions: every entry finds the Plugin behind the
// clap_plugin pointer and forwards the call. A null plug-in pointer gets the call's refusal value.
#include "Plugin.h"

#include <cstring>

namespace kx::clap
{

namespace
{

template <typename Result, typename Call>
Result forward(const clap_plugin_t* p, Result refusal, Call&& call)
{
    auto* self = Plugin::from(p);
    return self != nullptr ? call(*self) : refusal;
}

template <typename Call>
void forwardVoid(const clap_plugin_t* p, Call&& call)
{
    if (auto* self = Plugin::from(p))
        call(*self);
}

//==============================================================================
const clap_plugin_audio_ports_t audioPortsExt = {
    [](const clap_plugin_t* p, bool isInput)
    { return forward<uint32_t>(p, 0, [&](Plugin& s) { return s.audioPortCount(isInput); }); },
    [](const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    { return forward(p, false, [&](Plugin& s) { return s.audioPortInfo(index, isInput, info); }); },
};

const clap_plugin_params_t paramsExt = {
    [](const clap_plugin_t* p) { return forward<uint32_t>(p, 0, [](Plugin& s) { return s.paramCount(); }); },
    [](const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    { return forward(p, false, [&](Plugin& s) { return s.paramInfo(index, info); }); },
    [](const clap_plugin_t* p, clap_id id, double* value)
    { return forward(p, false, [&](Plugin& s) { return s.paramValue(id, value); }); },
    [](const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    { return forward(p, false, [&](Plugin& s) { return s.paramValueToText(id, value, display, size); }); },
    [](const clap_plugin_t* p, clap_id id, const char* display, double* value)
    { return forward(p, false, [&](Plugin& s) { return s.paramTextToValue(id, display, value); }); },
    [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    { forwardVoid(p, [&](Plugin& s) { s.paramFlush(in, out); }); },
};

const clap_plugin_state_t stateExt = {
    [](const clap_plugin_t* p, const clap_ostream_t* stream)
    { return forward(p, false, [&](Plugin& s) { return s.saveState(stream); }); },
    [](const clap_plugin_t* p, const clap_istream_t* stream)
    { return forward(p, false, [&](Plugin& s) { return s.loadState(stream); }); },
};

const clap_plugin_latency_t latencyExt = {
    [](const clap_plugin_t* p) { return forward<uint32_t>(p, 0, [](Plugin& s) { return s.latency(); }); },
};

const clap_plugin_tail_t tailExt = {
    [](const clap_plugin_t* p) { return forward<uint32_t>(p, 0, [](Plugin& s) { return s.tail(); }); },
};

const clap_plugin_timer_support_t timerExt = {
    [](const clap_plugin_t* p, clap_id id) { forwardVoid(p, [&](Plugin& s) { s.onTimer(id); }); },
};

const clap_plugin_posix_fd_support_t fdExt = {
    [](const clap_plugin_t* p, int fd, clap_posix_fd_flags_t)
    { forwardVoid(p, [&](Plugin& s) { s.onFd(fd); }); },
};

const clap_plugin_gui_t guiExt = {
    [](const clap_plugin_t* p, const char* api, bool isFloating)
    { return forward(p, false, [&](Plugin& s) { return s.guiApiSupported(api, isFloating); }); },
    [](const clap_plugin_t* p, const char** api, bool* isFloating)
    {
        return forward(p, false,
                       [&](Plugin& s)
                       {
                           if (api == nullptr || isFloating == nullptr
                               || ! s.guiApiSupported(CLAP_WINDOW_API_X11, false))
                               return false;
                           *api = CLAP_WINDOW_API_X11;
                           *isFloating = false;
                           return true;
                       });
    },
    [](const clap_plugin_t* p, const char* api, bool isFloating)
    { return forward(p, false, [&](Plugin& s) { return s.guiCreate(api, isFloating); }); },
    [](const clap_plugin_t* p) { forwardVoid(p, [](Plugin& s) { s.guiDestroy(); }); },
    // JUCE works out the display scale itself (its X11 windows follow the display's scale).
    [](const clap_plugin_t*, double) { return false; },
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return forward(p, false, [&](Plugin& s) { return s.guiSize(width, height); }); },
    [](const clap_plugin_t*) { return false; },                           // can_resize: fixed size
    [](const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; }, // get_resize_hints
    [](const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },     // adjust_size
    [](const clap_plugin_t* p, uint32_t width, uint32_t height)
    { return forward(p, false, [&](Plugin& s) { return s.guiSetSize(width, height); }); },
    [](const clap_plugin_t* p, const clap_window_t* window)
    { return forward(p, false, [&](Plugin& s) { return s.guiSetParent(window); }); },
    [](const clap_plugin_t*, const clap_window_t*) { return false; }, // set_transient: embedded only
    [](const clap_plugin_t*, const char*) {},                         // suggest_title: embedded only
    [](const clap_plugin_t* p) { return forward(p, false, [](Plugin& s) { return s.guiShow(); }); },
    [](const clap_plugin_t* p) { return forward(p, false, [](Plugin& s) { return s.guiHide(); }); },
};

//==============================================================================
const clap_plugin_t table = {
    nullptr,
    nullptr,
    [](const clap_plugin_t* p) { return forward(p, false, [](Plugin& s) { return s.init(); }); },
    [](const clap_plugin_t* p) { delete Plugin::from(p); },
    [](const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
    { return forward(p, false, [&](Plugin& s) { return s.activate(rate, minFrames, maxFrames); }); },
    [](const clap_plugin_t* p) { forwardVoid(p, [](Plugin& s) { s.deactivate(); }); },
    [](const clap_plugin_t* p) { return forward(p, false, [](Plugin& s) { return s.startProcessing(); }); },
    [](const clap_plugin_t* p) { forwardVoid(p, [](Plugin& s) { s.stopProcessing(); }); },
    [](const clap_plugin_t* p) { forwardVoid(p, [](Plugin& s) { s.reset(); }); },
    [](const clap_plugin_t* p, const clap_process_t* process)
    {
        return forward<clap_process_status>(p, CLAP_PROCESS_ERROR,
                                            [&](Plugin& s) { return s.process(process); });
    },
    [](const clap_plugin_t* p, const char* id)
    { return forward<const void*>(p, nullptr, [&](Plugin& s) { return s.getExtension(id); }); },
    [](const clap_plugin_t* p) { forwardVoid(p, [](Plugin& s) { s.onMainThread(); }); },
};

} // namespace

const clap_plugin_t& pluginTable() noexcept
{
    return table;
}

const void* Plugin::getExtension(const char* id) const noexcept
{
    if (id == nullptr)
        return nullptr;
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
    if (is(CLAP_EXT_GUI))
        return processor != nullptr && processor->hasEditor() ? &guiExt : nullptr;
    return nullptr;
}

} // namespace kx::clap
