// Threads whose stack size the program chooses.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/base/result.h"

namespace corvelle {

// Runs `work` on a new thread with a stack of `stackSize` bytes and waits for it to finish.
// Fails, without running `work`, when the thread cannot be created.
Status runOnThreadAndJoin(std::size_t stackSize, std::function<void()> work);

// Runs `work` on a new thread with the system's default stack size, which nobody waits for: it
// ends with the process. Fails, without running `work`, when the thread cannot be created.
Status startDetachedThread(std::function<void()> work);

}  // namespace corvelle
