// Counts the heap allocations one thread makes, for the tests that check the audio thread allocates
// nothing. AllocationCounter.cpp puts its own malloc family and operator new in front of the C library's
// for the whole process (modules it loads with dlopen included), so it is linked only into executables of
// its own, which sanitizer builds (whose runtimes own malloc) leave out.
#pragma once

namespace kx::testing
{
// Counts every allocation the constructing thread makes while the counter lives (malloc, calloc, realloc,
// the aligned forms and operator new); the other threads' allocations are left out. One counter per
// thread at a time.
class AllocationCounter
{
  public:
    AllocationCounter() noexcept;
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations so far; read on the constructing thread.
    int count() const noexcept;
};
} // namespace kx::testing
