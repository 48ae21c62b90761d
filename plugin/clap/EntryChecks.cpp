// The rule of every CLAP entry point, and the check each call goes through before it reaches the
// plug-in.
#include "EntryChecks.h"
#include "Plugin.h"

#include <array>
#include <cstring>

namespace kx::clap
{

namespace
{

// One rule per EntryPoint, indexed by the enum's value, so the rules array and the enum must list
// their entries in the same order.
constexpr auto entryCount = static_cast<size_t>(EntryPoint::count);
// reportMisuse shifts a 64-bit one by the entry's value, so an entry value of 64 or more would
// shift past the mask's width.
static_assert(entryCount <= 64, "one bit per entry point marks a misuse as reported");

using T = OnThread;
using N = Needs;

// In the order of EntryPoint.
constexpr std::array<EntryRule, entryCount> rules = {{
    {"clap_plugin.init", T::main, N::uninitialised},
    {"clap_plugin.destroy", T::main, N::notActive},
    {"clap_plugin.activate", T::main, N::inactive},
    {"clap_plugin.deactivate", T::main, N::active},
    {"clap_plugin.start_processing", T::audio, N::activeIdle},
    {"clap_plugin.stop_processing", T::audio, N::processing},
    {"clap_plugin.reset", T::audio, N::active},
    {"clap_plugin.process", T::audio, N::processing},
    {"clap_plugin.on_main_thread", T::main, N::nothing},
    {"clap_plugin_audio_ports.count", T::main, N::initialised},
    {"clap_plugin_audio_ports.get", T::main, N::initialised},
    {"clap_plugin_params.count", T::main, N::initialised},
    {"clap_plugin_params.get_info", T::main, N::initialised},
    {"clap_plugin_params.get_value", T::main, N::initialised},
    {"clap_plugin_params.value_to_text", T::main, N::initialised},
    {"clap_plugin_params.text_to_value", T::main, N::initialised},
    {"clap_plugin_params.flush", T::audioIfActive, N::initialised},
    {"clap_plugin_state.save", T::main, N::initialised},
    {"clap_plugin_state.load", T::main, N::initialised},
    {"clap_plugin_latency.get", T::main, N::initialised},
    {"clap_plugin_tail.get", T::mainOrAudio, N::initialised},
    {"clap_plugin_timer_support.on_timer", T::main, N::initialised},
    {"clap_plugin_posix_fd_support.on_fd", T::main, N::initialised},
    {"clap_plugin_gui.is_api_supported", T::main, N::initialised},
    {"clap_plugin_gui.get_preferred_api", T::main, N::initialised},
    {"clap_plugin_gui.create", T::main, N::initialised},
    {"clap_plugin_gui.destroy", T::main, N::initialised},
    {"clap_plugin_gui.set_scale", T::main, N::initialised},
    {"clap_plugin_gui.get_size", T::main, N::initialised},
    {"clap_plugin_gui.can_resize", T::main, N::initialised},
    {"clap_plugin_gui.get_resize_hints", T::main, N::initialised},
    {"clap_plugin_gui.adjust_size", T::main, N::initialised},
    {"clap_plugin_gui.set_size", T::main, N::initialised},
    {"clap_plugin_gui.set_parent", T::main, N::initialised},
    {"clap_plugin_gui.set_transient", T::main, N::initialised},
    {"clap_plugin_gui.suggest_title", T::main, N::initialised},
    {"clap_plugin_gui.show", T::main, N::initialised},
    {"clap_plugin_gui.hide", T::main, N::initialised},
}};

// One check's finding. text is what gets reported, and refused tells admits to turn the call away
// instead of letting it through after the report.
struct Misuse
{
    const char* text = nullptr; // null: none
    bool refused = false;
};

// Appends to a fixed buffer, cutting what does not fit: a report may come from the audio thread.
void append(char* buffer, size_t capacity, const char* text) noexcept
{
    // The buffer must already hold a terminated string; reportMisuse starts from a zeroed one.
    const auto used = std::strlen(buffer);
    // One byte is kept for the terminator. With capacity 160 and 150 bytes used, room is 9, so a
    // 20-character text keeps only its first 9 characters.
    const auto room = capacity - 1 - used;
    const auto length = std::min(std::strlen(text), room);
    std::memcpy(buffer + used, text, length);
    buffer[used + length] = '\0';
}

} // namespace

const EntryRule& ruleFor(EntryPoint entry) noexcept
{
    // No range check here: entry must be below EntryPoint::count.
    return rules[static_cast<size_t>(entry)];
}

bool Plugin::admits(EntryPoint entry) noexcept
{
    const auto& rule = ruleFor(entry);
    // Read once, so the thread check and the state check judge the call against the same activity.
    const auto isActive = active.load(std::memory_order_acquire);

    Misuse wrongThread;
    // Without the host's thread-check extension, or with either of its two functions missing, no
    // thread question is asked and only the state check runs.
    const auto canTell = hostThreadCheck != nullptr && hostThreadCheck->is_main_thread != nullptr &&
                         hostThreadCheck->is_audio_thread != nullptr;
    if (canTell)
    {
        // Asked only as far as the rule needs: process asks one question per block.
        const auto onMain = [this] { return hostThreadCheck->is_main_thread(host); };
        const auto onAudio = [this] { return hostThreadCheck->is_audio_thread(host); };
        switch (rule.thread)
        {
        case OnThread::main:
            // Main-thread calls are the only thread misuse refused outright. An audio-thread
            // misuse is reported and then still goes on to the state check.
            if (!onMain())
                wrongThread = {"called off the main thread", true};
            break;
        case OnThread::audio:
            if (!onAudio())
                wrongThread = {"called off the audio thread", false};
            break;
        case OnThread::mainOrAudio:
            // onAudio is asked only when onMain says no, so a call on the main thread costs one
            // question.
            if (!onMain() && !onAudio())
                wrongThread = {"called on neither the main nor the audio thread", false};
            break;
        case OnThread::audioIfActive:
            // With the plug-in active, a flush from the main thread is reported and let through.
            // With it inactive, a flush from the audio thread is refused.
            if (isActive && !onAudio())
                wrongThread = {"called off the audio thread while active", false};
            else if (!isActive && !onMain())
                wrongThread = {"called off the main thread while inactive", true};
            break;
        }
    }
    // A thread misuse that is let through still reaches the state check, so one call can report
    // both kinds, each in its own mask.
    if (wrongThread.text != nullptr)
    {
        reportMisuse(entry, wrongThread.text, reportedThreadMisuse);
        if (wrongThread.refused)
            return false;
    }

    // A successful init is recognised only by processor being set, so a failed init leaves init
    // callable again.
    const auto initialised = processor != nullptr;
    const auto isProcessing = processing.load(std::memory_order_acquire);
    Misuse wrongState;
    switch (rule.needs)
    {
    case Needs::nothing:
        break;
    case Needs::uninitialised:
        if (initialised)
            wrongState = {"called again after a successful init", true};
        break;
    // The two needs share the first test. inactive adds the activity test, so activate before init
    // reports the missing init, not the activity.
    case Needs::initialised:
    case Needs::inactive:
        if (!initialised)
            wrongState = {"called before a successful init", true};
        else if (rule.needs == Needs::inactive && isActive)
            wrongState = {"called while active", true};
        break;
    case Needs::notActive:
        // Let through after the report. The destroy entry deletes the plug-in whatever admits
        // answers.
        if (isActive)
            wrongState = {"called while active: deactivating first", false};
        break;
    case Needs::active:
    case Needs::activeIdle:
    case Needs::processing:
        // The tests go from coarse to fine. start_processing while inactive reports "called while
        // inactive", never "called while processing".
        if (!isActive)
            wrongState = {"called while inactive", true};
        else if (rule.needs == Needs::activeIdle && isProcessing)
            wrongState = {"called while processing", true};
        else if (rule.needs == Needs::processing && !isProcessing)
            wrongState = {"called while not processing", true};
        break;
    }
    if (wrongState.text != nullptr)
    {
        reportMisuse(entry, wrongState.text, reportedStateMisuse);
        // A reported state misuse that is not refused still admits the call.
        return !wrongState.refused;
    }
    return true;
}

void Plugin::reportMisuse(EntryPoint entry, const char* problem, std::atomic<uint64_t>& reported) noexcept
{
    // Once per entry point and kind of misuse: a host that gets it wrong gets it wrong every block.
    const auto bit = uint64_t{1} << static_cast<unsigned>(entry);
    // fetch_or sets the bit before the log is checked, so a host without a log function never gets
    // a later report for that entry either.
    if ((reported.fetch_or(bit) & bit) != 0 || hostLog == nullptr || hostLog->log == nullptr)
        return;

    // Zeroed so append starts from an empty string; anything past 159 characters is cut off.
    char message[160] = {};
    append(message, sizeof(message), ruleFor(entry).name);
    append(message, sizeof(message), ": ");
    append(message, sizeof(message), problem);
    // Logged with CLAP_LOG_HOST_MISBEHAVING severity.
    hostLog->log(host, CLAP_LOG_HOST_MISBEHAVING, message);
}

} // namespace kx::clap
