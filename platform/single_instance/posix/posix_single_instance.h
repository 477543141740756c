// The guard's mechanism on Linux: a lock file held with flock for the life of the running copy,
// and a Unix stream socket beside it on which the running copy takes forwarded launches. Where
// the two live is in instance_folder.h, the running copy's side of the socket in
// launch_listener.h, and what both ends do with the socket in local_socket.h.
#pragma once

#include <memory>
#include <string>

#include "platform/single_instance/guard.h"
#include "platform/single_instance/posix/instance_folder.h"
#include "platform/single_instance/posix/launch_listener.h"

namespace corvelle::single_instance {

std::unique_ptr<InstanceBackend> makePosixInstanceBackend(std::string identifier,
                                                          InstancePlaces places,
                                                          ListenerLimits limits = {});

}  // namespace corvelle::single_instance
