// The counting allocation functions behind AllocationCounter: the C library's malloc family is replaced
// for the whole process (calls from the C library and from loaded modules bind to these too), and
// operator new goes through it, so an allocation counts however it is made.
#include "tests/support/AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C"
{
    // The C library's own entry points: the replacements below forward to these, because calling
    // malloc from inside malloc would recurse into the replacement.
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* pointer, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void __libc_free(void* pointer);
}

namespace
{
// Per thread: each thread counts only its own allocations, without synchronisation.
thread_local bool counting = false;
// Reset by each AllocationCounter constructor; it keeps its value after the destructor turns
// counting off.
thread_local int allocations = 0;

void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}

void* allocate(std::size_t size)
{
    // A zero-byte request asks for one byte, so operator new(0) gets a distinct non-null pointer
    // and not a null that would throw bad_alloc. The call goes through the replaced malloc, so it
    // is counted.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    const auto a = static_cast<std::size_t>(alignment);
    // aligned_alloc takes only sizes that are a multiple of the alignment, so the size is rounded
    // up: 10 bytes at 16-byte alignment becomes (10 + 15) / 16 * 16 = 16.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace kx::testing
{
AllocationCounter::AllocationCounter() noexcept
{
    // Cleared before counting starts, so count() reports only what this thread allocates from here
    // on.
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = false;
}

int AllocationCounter::count() const noexcept
{
    return allocations;
}
} // namespace kx::testing

extern "C"
{
    void* malloc(std::size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, std::size_t size)
    {
        noteAllocation();
        // Each call counts once, whether it grows, shrinks or moves the block.
        return __libc_realloc(pointer, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        // Served by memalign, with the alignment and size passed through unchanged.
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        void* p = __libc_memalign(alignment, size);
        // Failure is reported by the return value and *result is left untouched; any null from
        // memalign becomes ENOMEM.
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void free(void* pointer)
    {
        // Frees are not counted; only allocations are.
        __libc_free(pointer);
    }
}

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
// Every form of delete hands the block to free, which matches the malloc and aligned_alloc behind
// the forms of new.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
