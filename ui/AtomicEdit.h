// An edit applied to an atomic word as the word is when the edit lands.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx::ui
{
// Stores edit(word) with a compare-and-exchange, starting from `seen` (the word as last read): when
// another thread wrote the word since (a state restore on a host thread), the edit is made again on
// what that thread wrote, so neither its write nor the edit is lost.
struct WordChange
{
    std::uint32_t before = 0; // the word the edit replaced
    std::uint32_t after = 0;  // the word it stored
};

template <typename Edit>
WordChange applyToWord(std::atomic<std::uint32_t>& word, std::uint32_t seen, Edit&& edit)
{
    for (;;)
    {
        const auto next = edit(seen);
        if (word.compare_exchange_weak(seen, next))
            return {seen, next};
    }
}
} // namespace kx::ui
