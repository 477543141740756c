// The running copy's side of the socket: it accepts connections from this user only, reads one
// launch frame from each, hands the launch to the program and answers with one byte. Served from
// the GLib default main context (the one the toolkit's loop runs later).
//
// Answers: kAnswerAccepted after the program's handler has returned, kAnswerIgnored for a frame
// that is not a launch (wrong tag, too long, cut short, too slow). A peer of another user gets no
// answer: its connection is closed at once.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/result.h"
#include "platform/single_instance/guard.h"
#include "platform/single_instance/launch_payload.h"
#include "platform/single_instance/posix/unique_fd.h"

namespace corvelle::single_instance {

struct ListenerLimits {
  // A client that has not sent its whole frame by then is answered and dropped, so a silent
  // peer holds nothing for long.
  std::chrono::milliseconds clientTimeout{5000};
  // Connections beyond this are closed at once.
  std::size_t maxClients = 8;
};

class LaunchListener : public std::enable_shared_from_this<LaunchListener> {
 public:
  LaunchListener(std::filesystem::path path, PayloadReceiver receiver, ListenerLimits limits);
  LaunchListener(const LaunchListener&) = delete;
  LaunchListener& operator=(const LaunchListener&) = delete;
  ~LaunchListener() { close(); }

  // Replaces whatever socket a crashed copy left behind; only the lock's holder calls this.
  Status open();

  // The socket file goes while the lock is still held, so that it can never remove the socket
  // of a copy that takes the lock next.
  void close();

 private:
  struct SourceDeleter {
    void operator()(GSource* source) const {
      g_source_destroy(source);
      g_source_unref(source);
    }
  };
  using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

  struct Client {
    LaunchListener* owner = nullptr;
    UniqueFd fd;
    LaunchFrameReader reader;
    // Declared after the descriptor: the watches go before it is closed.
    SourcePtr watch;
    SourcePtr timer;
  };

  static gboolean onAcceptReady(gint fd, GIOCondition, gpointer data);
  void acceptAll(int listenFd);
  static gboolean onClientReady(gint fd, GIOCondition, gpointer data);
  static gboolean onClientTimeout(gpointer data);
  void finish(Client* client);

  std::filesystem::path path_;
  PayloadReceiver receiver_;
  ListenerLimits limits_;
  UniqueFd fd_;
  bool bound_ = false;
  SourcePtr acceptWatch_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace corvelle::single_instance
