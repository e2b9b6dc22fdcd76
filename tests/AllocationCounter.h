#pragma once

// Counts heap allocations made by the current thread while an AllocationCounter is alive.
// The test binary replaces malloc, calloc, realloc and the aligned variants (so JUCE's
// HeapBlock is seen as well as operator new). Sanitizer builds bring their own allocator,
// so counting is unavailable there and tests that need it skip themselves.

#include <cstddef>

namespace testing_support
{
bool allocationCountingAvailable() noexcept;

class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t count() const noexcept;

private:
    std::size_t start;
    bool wasCounting;
};
} // namespace testing_support
