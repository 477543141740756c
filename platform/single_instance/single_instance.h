// The single-instance guard: one running copy of the program per user. A second start hands its
// working directory and arguments to the running copy and ends with status 0 before it opens a
// display, starts the web engine or touches any of the user's files.
//
// The guard is the first registered component: its start-up decides before anything else runs.
// The mechanism (a named lock and a listener) is the backend's; the program only sees the
// forwarded launch, on the running copy's main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/component.h"

namespace corvelle::single_instance {

// Called on the running copy's main thread for every forwarded start: the second process's
// arguments (program path first) and its working directory (empty when unknown).
using SecondLaunchHandler =
    std::function<void(const shell::AppHandle& app, const std::vector<std::string>& arguments,
                       const std::string& workingDirectory)>;

// The guard for this system (a lock file and a Unix socket on Linux), named after the
// application's identifier.
std::unique_ptr<shell::Component> makeSingleInstanceGuard(SecondLaunchHandler onSecondLaunch);

}  // namespace corvelle::single_instance
