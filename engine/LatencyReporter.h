// Brings a latency chosen on the audio thread (an oversampling change) to the host without the audio
// thread calling out: it only stores the value in an atomic; a timer on the message thread hands it to
// setLatencySamples, whose listeners are the format wrappers (VST3: restartComponent on the message
// thread; LV2: the latency port, written in every run; CLAP: a restart request to the host).
//
// A preparation reports its own latency through reportPrepared, on the preparing thread. The two reports
// never run at once (setLatencySamples is not safe against itself), and a value posted before a
// preparation is never reported after it. The lock is taken on the message thread only with try_lock, so
// the message thread never waits for a preparation; a preparing thread waits at most for one report in
// progress. It is recursive because a host may re-prepare from inside the report (a VST3 host restarting
// the component from restartComponent, on the same thread).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>

namespace kx
{

class LatencyReporter : private juce::Timer
{
  public:
    // Polls every periodMs on the message thread from construction until stop().
    explicit LatencyReporter(juce::AudioProcessor& processorToReport, int periodMs = 20)
        : processor(processorToReport)
    {
        startTimer(periodMs);
    }

    ~LatencyReporter() override { stopTimer(); }

    // Audio thread: the latency to report. Wait-free; a later value replaces one not yet reported.
    void post(int samples) noexcept { pending.store(samples, std::memory_order_release); }

    // Preparing thread: reports the preparation's latency at once and forgets a value posted earlier.
    void reportPrepared(int samples)
    {
        const std::lock_guard<std::recursive_mutex> guard(reporting);
        pending.store(none, std::memory_order_relaxed);
        processor.setLatencySamples(samples);
    }

    // Message thread: reports a posted value, if any. The timer calls it. Returns false, with the value
    // kept for the next call, while a preparation is reporting.
    bool deliver()
    {
        const std::unique_lock<std::recursive_mutex> guard(reporting, std::try_to_lock);
        if (!guard.owns_lock())
            return false;
        const int samples = pending.exchange(none, std::memory_order_acquire);
        if (samples != none)
            processor.setLatencySamples(samples);
        return true;
    }

    bool hasPending() const noexcept { return pending.load(std::memory_order_relaxed) != none; }

    // Where no callback can be running (see TimerShutdown.h): no report after this.
    void stop() { stopTimer(); }

  private:
    void timerCallback() override { deliver(); }

    static constexpr int none = -1;
    juce::AudioProcessor& processor;
    std::atomic<int> pending{none};
    static_assert(std::atomic<int>::is_always_lock_free);
    std::recursive_mutex reporting;
};

} // namespace kx
