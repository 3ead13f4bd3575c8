#pragma once

#include <cstddef>
#include <functional>

namespace qir::app {

inline constexpr std::size_t kStartupStackSize = 8u * 1024 * 1024;

// Runs `task` on a new thread with a stack of `stackSize` bytes and waits for it. An exception
// thrown by the task is rethrown here; a thread that cannot be started throws std::runtime_error.
void runOnStartupThread(const std::function<void()>& task, std::size_t stackSize = kStartupStackSize);

}  // namespace qir::app
