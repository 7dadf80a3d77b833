#pragma once
// What is left of a deadline, for poll(): whole milliseconds, never
// negative.
#include <chrono>

namespace testsupport
{

inline int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace testsupport
