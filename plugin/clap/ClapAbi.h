// The CLAP C ABI as this module and its host-side tests use it: the CLAP 1.1 headers of the system,
// plus the parts of the 1.2 ABI that they do not declare (layouts and identifiers as published).
#pragma once

#include "clap/entry.h"
#include "clap/plugin-factory.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"

#ifdef __cplusplus
extern "C"
{
#endif

    // Posix file-descriptor support: lets a plug-in hook its fds into the host's main-thread reactor.
    static CLAP_CONSTEXPR const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

    enum
    {
        CLAP_POSIX_FD_READ = 1 << 0,
        CLAP_POSIX_FD_WRITE = 1 << 1,
        CLAP_POSIX_FD_ERROR = 1 << 2,
    };
    typedef uint32_t clap_posix_fd_flags_t;

    typedef struct clap_plugin_posix_fd_support
    {
        // [main-thread]
        void(CLAP_ABI* on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
    } clap_plugin_posix_fd_support_t;

    typedef struct clap_host_posix_fd_support
    {
        // [main-thread]
        bool(CLAP_ABI* register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
        // [main-thread]
        bool(CLAP_ABI* modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
        // [main-thread]
        bool(CLAP_ABI* unregister_fd)(const clap_host_t* host, int fd);
    } clap_host_posix_fd_support_t;

    // Tail: how many samples the output keeps sounding after the input falls silent.
    static CLAP_CONSTEXPR const char CLAP_EXT_TAIL[] = "clap.tail";

    typedef struct clap_plugin_tail
    {
        // [main-thread, audio-thread]
        uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
    } clap_plugin_tail_t;

    typedef struct clap_host_tail
    {
        // [audio-thread]
        void(CLAP_ABI* changed)(const clap_host_t* host);
    } clap_host_tail_t;

    // Log: messages to the host, among them reports of the host's own misuse of the plug-in.
    static CLAP_CONSTEXPR const char CLAP_EXT_LOG[] = "clap.log";

    enum
    {
        CLAP_LOG_DEBUG = 0,
        CLAP_LOG_INFO = 1,
        CLAP_LOG_WARNING = 2,
        CLAP_LOG_ERROR = 3,
        CLAP_LOG_FATAL = 4,
        CLAP_LOG_HOST_MISBEHAVING = 5,
        CLAP_LOG_PLUGIN_MISBEHAVING = 6,
    };
    typedef int32_t clap_log_severity;

    typedef struct clap_host_log
    {
        // [thread-safe]
        void(CLAP_ABI* log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
    } clap_host_log_t;

#ifdef __cplusplus
}

// The layouts declared above as the C ABI lays them out on this platform: function pointers only,
// each one pointer wide, in declaration order, no padding; the flag and severity types 32 bits wide.
#include <cstddef>

static_assert(sizeof(clap_posix_fd_flags_t) == 4 && sizeof(clap_log_severity) == 4);
static_assert(sizeof(clap_plugin_posix_fd_support_t) == sizeof(void*));
static_assert(sizeof(clap_host_posix_fd_support_t) == 3 * sizeof(void*));
static_assert(offsetof(clap_host_posix_fd_support_t, register_fd) == 0);
static_assert(offsetof(clap_host_posix_fd_support_t, modify_fd) == sizeof(void*));
static_assert(offsetof(clap_host_posix_fd_support_t, unregister_fd) == 2 * sizeof(void*));
static_assert(sizeof(clap_plugin_tail_t) == sizeof(void*));
static_assert(sizeof(clap_host_tail_t) == sizeof(void*));
static_assert(sizeof(clap_host_log_t) == sizeof(void*));
#endif
