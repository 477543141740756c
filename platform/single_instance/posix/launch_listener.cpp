#include "platform/single_instance/posix/launch_listener.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/single_instance/posix/local_socket.h"

namespace corvelle::single_instance {

LaunchListener::LaunchListener(std::filesystem::path path, PayloadReceiver receiver,
                               ListenerLimits limits)
    : path_(std::move(path)), receiver_(std::move(receiver)), limits_(limits) {}

Status LaunchListener::open() {
  if (!fitsSocketAddress(path_)) {
    return makeError("the socket path is too long: " + path_.string());
  }
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return makeError(describe("cannot remove the old socket", path_, errno));
  }
  auto fd = listenAt(path_);
  if (!fd) {
    return fd.error();
  }
  bound_ = true;
  fd_ = std::move(*fd);
  acceptWatch_.reset(g_unix_fd_source_new(fd_.get(), G_IO_IN));
  g_source_set_callback(acceptWatch_.get(), G_SOURCE_FUNC(onAcceptReady), this, nullptr);
  g_source_attach(acceptWatch_.get(), nullptr);
  return Status::success();
}

void LaunchListener::close() {
  clients_.clear();
  acceptWatch_.reset();
  fd_.reset();
  if (bound_) {
    ::unlink(path_.c_str());
    bound_ = false;
  }
}

gboolean LaunchListener::onAcceptReady(gint fd, GIOCondition, gpointer data) {
  static_cast<LaunchListener*>(data)->acceptAll(fd);
  return G_SOURCE_CONTINUE;
}

void LaunchListener::acceptAll(int listenFd) {
  // Bounded per wake-up, so that a flood of connections cannot hold the loop.
  for (int round = 0; round < 16; ++round) {
    UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return;
    }
    // Closed unanswered: another user.
    if (!peerIsThisUser(client.get())) {
      continue;
    }
    // At the cap the peer that has waited longest gives way, closed unanswered: a real second
    // start sends its launch as soon as it connects, so only idle peers grow old here, and a
    // few of them cannot keep the next real start out.
    if (clients_.size() >= limits_.maxClients && !clients_.empty()) {
      clients_.erase(clients_.begin());
    }
    auto entry = std::make_unique<Client>();
    entry->owner = this;
    entry->fd = std::move(client);
    entry->watch.reset(g_unix_fd_source_new(entry->fd.get(), G_IO_IN));
    g_source_set_callback(entry->watch.get(), G_SOURCE_FUNC(onClientReady), entry.get(), nullptr);
    g_source_attach(entry->watch.get(), nullptr);
    entry->timer.reset(g_timeout_source_new(static_cast<guint>(limits_.clientTimeout.count())));
    g_source_set_callback(entry->timer.get(), onClientTimeout, entry.get(), nullptr);
    g_source_attach(entry->timer.get(), nullptr);
    clients_.push_back(std::move(entry));
  }
}

gboolean LaunchListener::onClientReady(gint fd, GIOCondition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      if (client->reader.feed(std::string_view(buffer, static_cast<std::size_t>(got))) !=
          LaunchFrameReader::State::needMore) {
        break;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return G_SOURCE_CONTINUE;
    }
    client->reader.endOfInput();
    break;
  }
  client->owner->finish(client);
  return G_SOURCE_REMOVE;
}

gboolean LaunchListener::onClientTimeout(gpointer data) {
  auto* client = static_cast<Client*>(data);
  client->reader.endOfInput();
  client->owner->finish(client);
  return G_SOURCE_REMOVE;
}

void LaunchListener::finish(Client* client) {
  auto found = std::find_if(clients_.begin(), clients_.end(),
                            [client](const auto& entry) { return entry.get() == client; });
  if (found == clients_.end()) {
    return;
  }
  // Taken out before the handler runs: the handler may spin the loop, and neither this
  // client's watches nor a close() of the listener may reach it meanwhile.
  std::unique_ptr<Client> owned = std::move(*found);
  clients_.erase(found);
  owned->watch.reset();
  owned->timer.reset();
  auto keepAlive = shared_from_this();
  unsigned char answer = kAnswerIgnored;
  if (owned->reader.state() == LaunchFrameReader::State::complete) {
    receiver_(owned->reader.payload());
    answer = kAnswerAccepted;
  }
  (void)::send(owned->fd.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace corvelle::single_instance
