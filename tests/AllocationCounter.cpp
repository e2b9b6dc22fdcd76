#include "AllocationCounter.h"

#include <cstdlib>
#include <malloc.h>

// GCC says __SANITIZE_ADDRESS__, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TRESSEL_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRESSEL_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef TRESSEL_COUNT_ALLOCATIONS
#define TRESSEL_COUNT_ALLOCATIONS 1
#endif

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
} // namespace

namespace testing_support
{
bool allocationCountingAvailable() noexcept
{
    return TRESSEL_COUNT_ALLOCATIONS != 0;
}

AllocationCounter::AllocationCounter() noexcept : start (allocations), wasCounting (counting)
{
    counting = true;
}
AllocationCounter::~AllocationCounter()
{
    counting = wasCounting;
}
std::size_t AllocationCounter::count() const noexcept
{
    return allocations - start;
}
} // namespace testing_support

#if TRESSEL_COUNT_ALLOCATIONS
namespace
{
inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

// glibc's own entry points, which the replacements forward to.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* ptr, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (ptr, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    void free (void* ptr)
    {
        __libc_free (ptr);
    }
}
#endif
