// What every CLAP entry point needs before it reaches the plug-in: the thread it must be called on
// and the plug-in's state (initialised, active, processing). Plugin::admits checks a call against
// its rule here, refuses the misuse a host can do harm with, and reports each kind of misuse once
// through the host's log extension.
#pragma once

#include <cstdint>

namespace kx::clap
{

enum class EntryPoint : uint8_t
{
    init,
    destroy,
    activate,
    deactivate,
    startProcessing,
    stopProcessing,
    reset,
    process,
    onMainThread,
    audioPortsCount,
    audioPortsGet,
    paramsCount,
    paramsGetInfo,
    paramsGetValue,
    paramsValueToText,
    paramsTextToValue,
    paramsFlush,
    stateSave,
    stateLoad,
    latencyGet,
    tailGet,
    timerOnTimer,
    fdOnFd,
    guiIsApiSupported,
    guiGetPreferredApi,
    guiCreate,
    guiDestroy,
    guiSetScale,
    guiGetSize,
    guiCanResize,
    guiGetResizeHints,
    guiAdjustSize,
    guiSetSize,
    guiSetParent,
    guiSetTransient,
    guiSuggestTitle,
    guiShow,
    guiHide,
    count
};

// The thread a call must come on, as the host's thread-check extension answers (without that
// extension the thread is taken on trust).
enum class OnThread : uint8_t
{
    main,          // refused elsewhere: JUCE's setup, the editor and the state are not thread-safe
    audio,         // reported but let through: hosts start and stop processing from threads they do
                   // not all report as audio threads, and the call is safe on any one thread
    mainOrAudio,   // reported but let through
    audioIfActive, // params flush: the audio thread while active (reported), the main thread while
                   // inactive (refused)
};

enum class Needs : uint8_t
{
    nothing,
    uninitialised, // init
    initialised,   // every extension call
    inactive,      // activate
    notActive,     // destroy: reported, and the plug-in deactivates itself first
    active,        // deactivate, reset
    activeIdle,    // start_processing: active and not processing
    processing,    // stop_processing, process
};

struct EntryRule
{
    const char* name; // as the CLAP headers name the call
    OnThread thread;
    Needs needs;
};

const EntryRule& ruleFor(EntryPoint entry) noexcept;

} // namespace kx::clap
