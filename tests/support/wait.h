#pragma once
// Tests wait for a condition with a deadline, never for a fixed time.
#include <chrono>
#include <functional>

namespace testsupport
{

// Runs the Qt event loop until `condition` holds or `timeout` passes;
// returns whether the condition held.
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace testsupport
