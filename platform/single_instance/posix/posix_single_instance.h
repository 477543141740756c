// The guard's mechanism on Linux: a lock file held with flock for the life of the running copy,
// and a Unix stream socket beside it on which the running copy takes forwarded launches, served
// from the GLib default main context (the one the toolkit's loop runs later).
//
// Both live in $XDG_RUNTIME_DIR, or, without a usable one, in a private folder under /tmp that
// must be a real directory of this user with mode 0700; anything else there is refused.
//
// Answers on the socket: one byte, kAnswerAccepted after the program's handler has returned,
// kAnswerIgnored for a frame that is not a launch (wrong tag, too long, cut short, too slow).
// A peer of another user gets no answer: its connection is closed at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/single_instance/guard.h"

namespace corvelle::single_instance {

struct InstancePlaces {
  std::optional<std::string> runtimeDirectory;  // $XDG_RUNTIME_DIR as the process got it
  std::filesystem::path fallbackParent = "/tmp";
};

// The places of this process.
InstancePlaces systemInstancePlaces();

// The folder that holds the lock and the socket, created when it is the private fallback folder.
// Refused (an error) when the fallback folder is not a directory of this user with mode 0700.
Result<std::filesystem::path> instanceFolder(const std::string& identifier,
                                             const InstancePlaces& places);

struct ListenerLimits {
  // A client that has not sent its whole frame by then is answered and dropped, so a silent
  // peer holds nothing for long.
  std::chrono::milliseconds clientTimeout{5000};
  // Connections beyond this are closed at once.
  std::size_t maxClients = 8;
};

std::unique_ptr<InstanceBackend> makePosixInstanceBackend(std::string identifier,
                                                          InstancePlaces places,
                                                          ListenerLimits limits = {});

}  // namespace corvelle::single_instance
