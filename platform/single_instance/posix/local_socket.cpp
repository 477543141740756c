#include "platform/single_instance/posix/local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvelle::single_instance {
namespace {

namespace fs = std::filesystem;

// Only called with a path that fits.
sockaddr_un socketAddress(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

UniqueFd streamSocket() {
  return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// The milliseconds left until `deadline`, as poll takes them.
int millisecondsUntil(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60 * 60 * 1000));
}

}  // namespace

bool fitsSocketAddress(const fs::path& path) {
  return path.native().size() < sizeof(sockaddr_un{}.sun_path);
}

Result<UniqueFd> listenAt(const fs::path& path) {
  UniqueFd fd = streamSocket();
  if (!fd.valid()) {
    return makeError(describe("cannot create a socket for", path, errno));
  }
  const sockaddr_un address = socketAddress(path);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return makeError(describe("cannot bind", path, errno));
  }
  if (::listen(fd.get(), 16) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return makeError(describe("cannot listen on", path, error));
  }
  return fd;
}

std::optional<UniqueFd> connectTo(const fs::path& path) {
  if (!fitsSocketAddress(path)) {
    return std::nullopt;
  }
  UniqueFd fd = streamSocket();
  if (!fd.valid()) {
    return std::nullopt;
  }
  const sockaddr_un address = socketAddress(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  return fd;
}

bool peerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return false;
  }
  return credentials.uid == ::geteuid();
}

bool sendBefore(int fd, std::string_view bytes, Deadline deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd, POLLOUT, 0};
      if (::poll(&waiting, 1, millisecondsUntil(deadline)) == 0) {
        return false;
      }
      continue;
    }
    break;
  }
  return true;
}

Answer receiveByteBefore(int fd, Deadline deadline) {
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready == 0) {
      return Answer::timedOut;
    }
    unsigned char answer = 0;
    const ssize_t got = ::recv(fd, &answer, 1, 0);
    if (got == 1) {
      return Answer::received;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    return Answer::closed;
  }
}

}  // namespace corvelle::single_instance
