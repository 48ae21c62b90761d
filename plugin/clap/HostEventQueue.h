// Parameter events on their way to the host (editor gestures and value changes): filled on the message
// thread, emptied in process or flush. Fixed capacity, so the consuming side never allocates or locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kx::clap
{

struct HostEvent
{
    enum class Kind : uint8_t
    {
        value,
        gestureBegin,
        gestureEnd
    };

    Kind kind = Kind::value;
    uint32_t paramIndex = 0;
    double value = 0.0; // plain value, for Kind::value
};

class HostEventQueue
{
  public:
    // Producers (any thread but the audio thread); returns false when the queue is full.
    bool push(const HostEvent& event)
    {
        const std::lock_guard<std::mutex> producers(producerLock);
        const auto tail = writeIndex.load(std::memory_order_relaxed);
        if (tail - readIndex.load(std::memory_order_acquire) >= capacity)
            return false;
        slots[tail % capacity] = event;
        writeIndex.store(tail + 1, std::memory_order_release);
        return true;
    }

    // The single consumer (process or flush): look at the oldest event, then pop it once delivered.
    bool peek(HostEvent& event) const noexcept
    {
        const auto head = readIndex.load(std::memory_order_relaxed);
        if (head == writeIndex.load(std::memory_order_acquire))
            return false;
        event = slots[head % capacity];
        return true;
    }

    void pop() noexcept
    {
        readIndex.store(readIndex.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    bool empty() const noexcept
    {
        return readIndex.load(std::memory_order_acquire) == writeIndex.load(std::memory_order_acquire);
    }

  private:
    static constexpr uint32_t capacity = 2048;

    std::array<HostEvent, capacity> slots{};
    std::atomic<uint32_t> writeIndex{0};
    std::atomic<uint32_t> readIndex{0};
    std::mutex producerLock;
};

} // namespace kx::clap
