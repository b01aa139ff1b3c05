#pragma once

#include <array>
#include <atomic>
#include <cstddef>

// Bounded lock-free queue: any number of producer threads, one consumer (typically the audio
// thread, or the thread that hands changes to it).
// Each cell carries a sequence number that tells producers and the consumer
// whose turn it is, so no lock and no allocation is needed after construction.
template <typename Item, size_t Capacity>
class LockFreeQueue
{
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    LockFreeQueue() noexcept
    {
        for (size_t i = 0; i < Capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    // Returns false when the queue is full; the item is then dropped.
    bool tryPush (const Item& item) noexcept
    {
        auto pos = enqueuePos.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[pos & mask];
            const auto seq = cell.sequence.load (std::memory_order_acquire);
            const auto diff = (std::ptrdiff_t) seq - (std::ptrdiff_t) pos;

            if (diff == 0)
            {
                if (enqueuePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
                {
                    cell.item = item;
                    cell.sequence.store (pos + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (diff < 0)
            {
                return false;
            }
            else
            {
                pos = enqueuePos.load (std::memory_order_relaxed);
            }
        }
    }

    // Single consumer only.
    bool tryPop (Item& out) noexcept
    {
        const auto pos = dequeuePos.load (std::memory_order_relaxed);
        auto& cell = cells[pos & mask];
        const auto seq = cell.sequence.load (std::memory_order_acquire);

        if ((std::ptrdiff_t) seq - (std::ptrdiff_t) (pos + 1) < 0)
            return false;

        out = cell.item;
        cell.sequence.store (pos + Capacity, std::memory_order_release);
        dequeuePos.store (pos + 1, std::memory_order_relaxed);
        return true;
    }

private:
    static constexpr size_t mask = Capacity - 1;

    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        Item item {};
    };

    std::array<Cell, Capacity> cells;
    alignas (64) std::atomic<size_t> enqueuePos { 0 };
    alignas (64) std::atomic<size_t> dequeuePos { 0 };
};

