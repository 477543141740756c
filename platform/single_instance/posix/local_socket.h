// The Unix stream socket between a second start and the running copy, both ends: listening at a
// path, connecting to it, telling whether the peer is this user, and the second start's send of
// its frame and wait for the one-byte answer, both bounded by one deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/result.h"
#include "platform/single_instance/posix/unique_fd.h"

namespace corvelle::single_instance {

// Whether `path` fits a socket address, its terminating NUL included.
bool fitsSocketAddress(const std::filesystem::path& path);

// A non-blocking listening socket bound at `path`, which must fit and must not exist. When
// listening fails after the bind, the socket file is removed again.
Result<UniqueFd> listenAt(const std::filesystem::path& path);

// A non-blocking connection to the socket at `path`; nullopt when nothing accepts it (not there
// yet, gone, or its queue full).
std::optional<UniqueFd> connectTo(const std::filesystem::path& path);

// Whether the process at the other end of `fd` runs as this user.
bool peerIsThisUser(int fd);

using Deadline = std::chrono::steady_clock::time_point;

// Sends all of `bytes`, waiting for room until `deadline`; false when the deadline came first. A
// peer that stops reading (it refused the frame) ends the send early: its answer may already be
// waiting.
bool sendBefore(int fd, std::string_view bytes, Deadline deadline);

enum class Answer { received, closed, timedOut };
// Waits until `deadline` for one byte, which is the answer whatever its value.
Answer receiveByteBefore(int fd, Deadline deadline);

}  // namespace corvelle::single_instance
