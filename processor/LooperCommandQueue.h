#pragma once

#include "processor/LockFreeQueue.h"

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

// Changes for the loop records, from any thread to the audio thread.
using LooperCommandQueue = LockFreeQueue<LooperCommand, 256>;
