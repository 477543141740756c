// Waiting on the main thread for the engine's asynchronous starts (the environment, a web view):
// the thread's messages keep running meanwhile, so that the engine's answer can arrive, and the
// wait gives up when the program is ending or the engine takes too long.
#pragma once

#include <functional>

#include "platform/base/result.h"

namespace corvelle::shell {

// Runs the thread's messages until `done` says so. Fails inside a call from the engine (which
// must never be re-entered), when the program's end is posted (the quit is posted again for the
// outer loop), or after 60 seconds; `what` names the wait in the error.
Status pumpUntil(const std::function<bool()>& done, const char* what);

}  // namespace corvelle::shell
