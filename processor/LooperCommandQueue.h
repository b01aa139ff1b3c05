#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

struct Looper;

// A change to the loop records asked for on a thread other than the audio thread.
struct LooperCommand
{
    enum Type : std::uint8_t
    {
        applyLooperCount, // slots at or above the looper count fade out
        applyHold,        // a finite hold restarts the playing and fading-out slots
        stopLooper,       // stopLooper on `looper`
        abandonRecording, // drop a recording in progress and hold off new ones for 2.5 s
        reallocate        // reallocateLoopBuffers
    };

    Type type = reallocate;
    Looper* looper = nullptr;
};

// Bounded lock-free queue: any number of producers (message thread, link thread, host automation
// threads), one consumer (the audio thread). Neither side allocates or blocks.
class LooperCommandQueue
{
public:
    static constexpr std::size_t capacity = 256;

    LooperCommandQueue()
    {
        for (std::size_t i = 0; i < capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    bool push (const LooperCommand& command) noexcept
    {
        auto position = enqueuePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position % capacity];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) position;

            if (difference == 0)
            {
                if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.command = command;
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false; // full
            }
            else
            {
                position = enqueuePosition.load (std::memory_order_relaxed);
            }
        }
    }

    bool pop (LooperCommand& command) noexcept
    {
        auto& cell = cells[dequeuePosition % capacity];
        const auto sequence = cell.sequence.load (std::memory_order_acquire);

        if ((std::intptr_t) sequence - (std::intptr_t) (dequeuePosition + 1) < 0)
            return false; // empty

        command = cell.command;
        cell.sequence.store (dequeuePosition + capacity, std::memory_order_release);
        ++dequeuePosition;
        return true;
    }

private:
    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        LooperCommand command;
    };

    std::array<Cell, capacity> cells;
    alignas (64) std::atomic<std::size_t> enqueuePosition { 0 };
    alignas (64) std::size_t dequeuePosition = 0;
};
