/*
 * Implements the block ring with two POSIX semaphores. freeBlocks counts blocks the writer may
 * fill, and queuedBlocks counts wake-ups owed to the reader. The writer goes beginWrite, fill,
 * endWrite, and the reader goes beginRead, use, endRead, so both walk the same slots in order,
 * modulo numBlocks. The written counter lets the reader tell a wake-up that carries a block from
 * the final one sent by finishWriting. close sets a flag and posts both semaphores, so a side that
 * is waiting wakes up and gets null.
 */
#include "BlockQueue.h"

#include <cerrno>

namespace velmarin::host
{

namespace
{
void waitFor (sem_t& semaphore)
{
    // The wait is retried when a signal interrupts it; any other error returns without having
    // waited.
    while (::sem_wait (&semaphore) != 0 && errno == EINTR)
    {
    }
}
} // namespace

// A block count of 0 becomes 1. All samples live in one vector sized up front, which is never
// resized, so the channel pointers stay valid.
BlockQueue::BlockQueue (size_t channels, size_t frames, size_t count)
    : numChannels (channels),
      framesPerBlock (frames),
      numBlocks (count > 0 ? count : 1),
      samples (numBlocks * numChannels * framesPerBlock, 0.0f),
      channelPointers (numBlocks * numChannels)
{
    for (size_t b = 0; b < numBlocks; ++b)
    {
        for (size_t c = 0; c < numChannels; ++c)
            channelPointers[b * numChannels + c] = samples.data() + (b * numChannels + c) * framesPerBlock;

        blocks.push_back ({ channelPointers.data() + b * numChannels, 0 });
    }

    ::sem_init (&freeBlocks, 0, static_cast<unsigned int> (numBlocks));
    ::sem_init (&queuedBlocks, 0, 0);
}

BlockQueue::~BlockQueue()
{
    ::sem_destroy (&freeBlocks);
    ::sem_destroy (&queuedBlocks);
}

float* const* BlockQueue::beginWrite()
{
    waitFor (freeBlocks);

    if (closed.load())
        return nullptr;

    return blocks[writing % numBlocks].channels;
}

void BlockQueue::endWrite (size_t frames)
{
    // The frame count is stored before the post below, which is what lets the reader see it with
    // the block.
    blocks[writing % numBlocks].frames = frames;
    ++writing;
    // The reader compares written with its own count to tell a real block from the end-of-stream
    // wake-up.
    written.store (writing);
    ::sem_post (&queuedBlocks);
}

void BlockQueue::finishWriting()
{
    // One more wake-up than there are blocks: the reader's last one finds nothing left.
    ::sem_post (&queuedBlocks);
}

const BlockQueue::Block* BlockQueue::beginRead()
{
    waitFor (queuedBlocks);

    // After finishWriting, the extra wake-up finds read equal to written and returns null.
    if (closed.load() || read == written.load())
        return nullptr;

    return &blocks[read % numBlocks];
}

void BlockQueue::endRead()
{
    // Posting freeBlocks lets the writer reuse this slot, but only after the reader has finished
    // with it.
    ++read;
    ::sem_post (&freeBlocks);
}

void BlockQueue::close()
{
    // Each semaphore is posted once, which wakes the single waiter each side can have; the flag
    // then makes every later begin call return null.
    closed.store (true);
    ::sem_post (&freeBlocks);
    ::sem_post (&queuedBlocks);
}

} // namespace velmarin::host
