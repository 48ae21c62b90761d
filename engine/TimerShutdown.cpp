// Stopping message-thread timers from whichever thread destroys their owner.
#include "engine/TimerShutdown.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{
// Runs the stop on the message thread and tells the waiting thread; a waiter that gave up withdraws the
// stop first (under the same lock), so a late dispatch does nothing.
struct StopMessage final : juce::MessageManager::MessageBase
{
    void messageCallback() override
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (stop == nullptr)
            return;
        (*stop)();
        ran = true;
        done.notify_all();
    }

    std::mutex lock;
    std::condition_variable done;
    const std::function<void()>* stop = nullptr;
    bool ran = false;
};
} // namespace

namespace kx
{

bool stopTimersFromAnyThread(const std::function<void()>& stopTimers, int timeoutMs)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || manager->isThisTheMessageThread() ||
        manager->currentThreadHasLockedMessageManager())
    {
        stopTimers();
        return true;
    }

    const juce::ReferenceCountedObjectPtr<StopMessage> message(new StopMessage());
    message->stop = &stopTimers;
    if (message->post())
    {
        std::unique_lock<std::mutex> guard(message->lock);
        if (message->done.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return message->ran; }))
            return true;
        message->stop = nullptr;
    }
    stopTimers();
    return false;
}

} // namespace kx
