#pragma once

// Hands the latest of a series of values from one thread to another without either ever waiting:
// three slots, one the writer fills, one the reader reads, one in between, swapped by an atomic
// exchange. The reader always sees a whole value, never parts of two. Slots are sized by whoever
// owns the buffer before the two threads use it, so neither side allocates when the values it
// copies are of the slots' size.
//
// Threading: one writer thread and one reader thread at a time.

#include <array>
#include <atomic>

namespace brivet
{
template <typename T>
class TripleBuffer
{
public:
    // Every slot, for sizing while neither thread uses the buffer.
    std::array<T, 3>& slots() noexcept { return values; }

    // Writer: the slot to fill, then publish it.
    T& writeSlot() noexcept { return values[static_cast<size_t> (back)]; }
    void publish() noexcept { back = middle.exchange (back | freshBit, std::memory_order_acq_rel) & indexMask; }

    // Reader: takes the latest published value if there is a newer one than it holds (true then),
    // after which read() returns it.
    bool update() noexcept
    {
        if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
            return false;
        front = middle.exchange (front, std::memory_order_acq_rel) & indexMask;
        return true;
    }
    const T& read() const noexcept { return values[static_cast<size_t> (front)]; }

private:
    static constexpr int indexMask = 3;
    static constexpr int freshBit = 4;

    std::array<T, 3> values {};
    int back = 0;                  // the writer's
    std::atomic<int> middle { 1 }; // shared, with freshBit while it holds an unread value
    int front = 2;                 // the reader's
    static_assert (std::atomic<int>::is_always_lock_free);
};
} // namespace brivet
