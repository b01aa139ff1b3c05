#pragma once

#include <chrono>
#include <thread>

namespace velmarin::test
{
// Polls `condition` every 10 ms until it holds (true) or `timeoutMs` pass (false), for what another
// thread or process brings about.
template <typename Condition>
bool eventually (Condition&& condition, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return true;
}
} // namespace velmarin::test
