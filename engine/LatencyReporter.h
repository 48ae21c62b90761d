// Brings a latency chosen on the audio thread (an oversampling change) to the host without the audio
// thread calling out: it only stores the value in an atomic; a timer on the message thread hands it to
// setLatencySamples, whose listeners are the format wrappers (VST3: restartComponent on the message
// thread; LV2: the latency port, written in every run; CLAP: a restart request to the host).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace kx
{

class LatencyReporter : private juce::Timer
{
  public:
    // Polls every periodMs on the message thread from construction to destruction.
    explicit LatencyReporter(juce::AudioProcessor& processorToReport, int periodMs = 20)
        : processor(processorToReport)
    {
        startTimer(periodMs);
    }

    ~LatencyReporter() override { stopTimer(); }

    // Audio thread: the latency to report. Wait-free; a later value replaces one not yet reported.
    void post(int samples) noexcept { pending.store(samples, std::memory_order_release); }

    // Preparing thread: forget a value not yet reported (the preparation reports its own).
    void cancel() noexcept { pending.store(none, std::memory_order_relaxed); }

    // Message thread: reports a posted value, if any. The timer calls it.
    void deliver()
    {
        const int samples = pending.exchange(none, std::memory_order_acquire);
        if (samples != none)
            processor.setLatencySamples(samples);
    }

    bool hasPending() const noexcept { return pending.load(std::memory_order_relaxed) != none; }

  private:
    void timerCallback() override { deliver(); }

    static constexpr int none = -1;
    juce::AudioProcessor& processor;
    std::atomic<int> pending{none};
    static_assert(std::atomic<int>::is_always_lock_free);
};

} // namespace kx
