#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <semaphore.h>
#include <vector>

namespace velmarin::host
{

// A fixed ring of audio blocks handed in order from one writer thread to one reader thread.
// Neither side takes a lock: each waits on a semaphore only while the ring is full (writer)
// or empty (reader), so memory stays the same however much audio passes through.
class BlockQueue
{
public:
    BlockQueue (size_t numChannels, size_t framesPerBlock, size_t numBlocks);
    ~BlockQueue();

    BlockQueue (const BlockQueue&) = delete;
    BlockQueue& operator= (const BlockQueue&) = delete;

    struct Block
    {
        float* const* channels;
        size_t frames;
    };

    size_t getNumChannels() const noexcept { return numChannels; }
    size_t getFramesPerBlock() const noexcept { return framesPerBlock; }

    // [writer] The channels of the next free block, once there is one; null once closed.
    float* const* beginWrite();
    // [writer] Hands the block begun last to the reader, holding this many frames.
    void endWrite (size_t frames);
    // [writer] Nothing more follows the blocks written so far.
    void finishWriting();

    // [reader] The next block, once the writer has handed it over; null when the writer has
    // finished and every block is read, or once closed.
    const Block* beginRead();
    // [reader] The block begun last is read; the writer may fill it again.
    void endRead();

    // [either side] Gives up: whatever waits in the other side, or comes there next, gets null.
    void close();

private:
    size_t numChannels, framesPerBlock, numBlocks;
    std::vector<float> samples;
    std::vector<float*> channelPointers;   // numBlocks x numChannels
    std::vector<Block> blocks;

    sem_t freeBlocks {};
    sem_t queuedBlocks {};
    std::atomic<uint64_t> written { 0 };   // blocks handed over
    uint64_t read = 0;                     // reader only
    uint64_t writing = 0;                  // writer only
    std::atomic<bool> closed { false };
};

} // namespace velmarin::host
