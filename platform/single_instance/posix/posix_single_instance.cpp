#include "platform/single_instance/posix_single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/single_instance/launch_payload.h"

namespace corvelle::single_instance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every descriptor here is opened close-on-exec: the program later starts the web engine's
// processes and the browser, and none of them may keep the lock or the socket alive.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

struct SourceDeleter {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

std::string describe(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

bool fitsSocketAddress(const fs::path& path) {
  return path.native().size() < sizeof(sockaddr_un{}.sun_path);
}

sockaddr_un socketAddress(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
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

// XDG_RUNTIME_DIR is the session's own folder; it is taken only when it looks like one, since a
// shared folder would let another user reach or replace the socket.
bool usableRuntimeDirectory(const fs::path& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The fallback folder sits in a directory everyone can write to, so whatever is found there is
// checked on the opened folder itself: a symlink, another user's folder or one that others can
// enter is refused.
Result<fs::path> privateFolder(const fs::path& folder) {
  bool created = ::mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    return makeError(describe("cannot create the folder", folder, errno));
  }
  // A restrictive umask may have taken bits that this user needs. Nobody else can put anything
  // in place of a folder just made in a sticky directory.
  if (created && ::chmod(folder.c_str(), 0700) != 0) {
    return makeError(describe("cannot set the mode of", folder, errno));
  }
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return makeError(describe("not a private folder:", folder, errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return makeError(describe("cannot inspect", folder, errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) {
    return makeError("refusing " + folder.string() +
                     ": not a directory of this user with mode 0700");
  }
  return folder;
}

std::string lockName(const std::string& identifier) {
  return identifier + "-sim";
}
std::string socketName(const std::string& identifier) {
  return identifier + "-sic";
}

// ---- the running copy's listener ----

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(fs::path path, PayloadReceiver receiver, ListenerLimits limits)
      : path_(std::move(path)), receiver_(std::move(receiver)), limits_(limits) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { close(); }

  // Replaces whatever socket a crashed copy left behind; only the lock's holder calls this.
  Status open() {
    if (!fitsSocketAddress(path_)) {
      return makeError("the socket path is too long: " + path_.string());
    }
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      return makeError(describe("cannot remove the old socket", path_, errno));
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
      return makeError(describe("cannot create a socket for", path_, errno));
    }
    const sockaddr_un address = socketAddress(path_);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return makeError(describe("cannot bind", path_, errno));
    }
    bound_ = true;
    if (::listen(fd.get(), 16) != 0) {
      return makeError(describe("cannot listen on", path_, errno));
    }
    fd_ = std::move(fd);
    acceptWatch_.reset(g_unix_fd_source_new(fd_.get(), G_IO_IN));
    g_source_set_callback(acceptWatch_.get(), G_SOURCE_FUNC(onAcceptReady), this, nullptr);
    g_source_attach(acceptWatch_.get(), nullptr);
    return Status::success();
  }

  // The socket file goes while the lock is still held, so that it can never remove the socket
  // of a copy that takes the lock next.
  void close() {
    clients_.clear();
    acceptWatch_.reset();
    fd_.reset();
    if (bound_) {
      ::unlink(path_.c_str());
      bound_ = false;
    }
  }

 private:
  struct Client {
    Listener* owner = nullptr;
    UniqueFd fd;
    LaunchFrameReader reader;
    // Declared after the descriptor: the watches go before it is closed.
    SourcePtr watch;
    SourcePtr timer;
  };

  static gboolean onAcceptReady(gint fd, GIOCondition, gpointer data) {
    static_cast<Listener*>(data)->acceptAll(fd);
    return G_SOURCE_CONTINUE;
  }

  void acceptAll(int listenFd) {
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

  static gboolean onClientReady(gint fd, GIOCondition, gpointer data) {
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

  static gboolean onClientTimeout(gpointer data) {
    auto* client = static_cast<Client*>(data);
    client->reader.endOfInput();
    client->owner->finish(client);
    return G_SOURCE_REMOVE;
  }

  void finish(Client* client) {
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

  fs::path path_;
  PayloadReceiver receiver_;
  ListenerLimits limits_;
  UniqueFd fd_;
  bool bound_ = false;
  SourcePtr acceptWatch_;
  std::vector<std::unique_ptr<Client>> clients_;
};

// ---- the backend ----

class PosixInstanceBackend final : public InstanceBackend {
 public:
  PosixInstanceBackend(std::string identifier, InstancePlaces places, ListenerLimits limits)
      : identifier_(std::move(identifier)), places_(std::move(places)), limits_(limits) {}
  ~PosixInstanceBackend() override { release(); }

  Result<Claim> claimLock() override {
    if (lock_.valid()) {
      return Claim::acquired;
    }
    auto folder = instanceFolder(identifier_, places_);
    if (!folder) {
      return folder.error();
    }
    const fs::path path = *folder / lockName(identifier_);
    // O_NONBLOCK: a FIFO planted in the lock's place must not hang the start.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd.valid()) {
      return makeError(describe("cannot open the lock", path, errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return makeError("the lock is not a regular file: " + path.string());
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        return Claim::heldElsewhere;
      }
      return makeError(describe("cannot lock", path, errno));
    }
    lock_ = std::move(fd);
    folder_ = *folder;
    return Claim::acquired;
  }

  Status listen(PayloadReceiver receiver) override {
    if (!lock_.valid()) {
      return makeError("only the lock's holder listens");
    }
    auto listener = std::make_shared<Listener>(*folder_ / socketName(identifier_),
                                               std::move(receiver), limits_);
    if (Status opened = listener->open(); !opened) {
      return opened;
    }
    listener_ = std::move(listener);
    return Status::success();
  }

  Delivery forward(std::string_view payload, std::chrono::milliseconds answerTimeout) override {
    auto folder = instanceFolder(identifier_, places_);
    if (!folder) {
      return Delivery::noListener;
    }
    const fs::path path = *folder / socketName(identifier_);
    if (!fitsSocketAddress(path)) {
      return Delivery::noListener;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
      return Delivery::noListener;
    }
    // Not there yet, gone, or its queue full (EAGAIN): all worth another try later.
    const sockaddr_un address = socketAddress(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return Delivery::noListener;
    }
    // The launch may carry a sign-in link: it goes to a listener of this user only.
    if (!peerIsThisUser(fd.get())) {
      return Delivery::noListener;
    }

    const auto deadline = Clock::now() + answerTimeout;
    auto remaining = [&] {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      return static_cast<int>(std::clamp<long long>(left.count(), 0, 60 * 60 * 1000));
    };
    const std::string frame = encodeLaunchFrame(payload);
    std::size_t sent = 0;
    while (sent < frame.size()) {
      const ssize_t wrote =
          ::send(fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (wrote > 0) {
        sent += static_cast<std::size_t>(wrote);
        continue;
      }
      if (wrote < 0 && errno == EINTR) {
        continue;
      }
      if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd waiting{fd.get(), POLLOUT, 0};
        if (::poll(&waiting, 1, remaining()) == 0) {
          return Delivery::timedOut;
        }
        continue;
      }
      // The peer stopped reading (it refused the frame); its answer may already be waiting.
      break;
    }
    for (;;) {
      pollfd waiting{fd.get(), POLLIN, 0};
      const int ready = ::poll(&waiting, 1, remaining());
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready == 0) {
        return Delivery::timedOut;
      }
      unsigned char answer = 0;
      const ssize_t got = ::recv(fd.get(), &answer, 1, 0);
      if (got == 1) {
        return Delivery::answered;
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        continue;
      }
      return Delivery::closedWithoutAnswer;
    }
  }

  // Wayland desktops hand a launched program XDG_ACTIVATION_TOKEN, X11 ones DESKTOP_STARTUP_ID
  // (whose "_TIME" part carries the time of the user's action).
  std::optional<std::string> activationToken() override {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
      if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
        return std::string(value);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> currentDirectory() override {
    std::vector<char> buffer(4096);
    while (buffer.size() <= 1024 * 1024) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
        return std::string(buffer.data());
      }
      if (errno != ERANGE) {
        return std::nullopt;
      }
      buffer.resize(buffer.size() * 4);
    }
    return std::nullopt;
  }

  void release() override {
    if (listener_) {
      listener_->close();
      listener_.reset();
    }
    lock_.reset();
  }

 private:
  std::string identifier_;
  InstancePlaces places_;
  ListenerLimits limits_;
  std::optional<fs::path> folder_;
  UniqueFd lock_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace

InstancePlaces systemInstancePlaces() {
  InstancePlaces places;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    places.runtimeDirectory = runtime;
  }
  return places;
}

Result<fs::path> instanceFolder(const std::string& identifier, const InstancePlaces& places) {
  if (identifier.empty() || identifier.find('/') != std::string::npos) {
    return makeError("the application identifier cannot name a file: \"" + identifier + "\"");
  }
  const std::string socket = socketName(identifier);
  if (places.runtimeDirectory && !places.runtimeDirectory->empty() &&
      places.runtimeDirectory->front() == '/') {
    const fs::path runtime(*places.runtimeDirectory);
    if (usableRuntimeDirectory(runtime) && fitsSocketAddress(runtime / socket)) {
      return runtime;
    }
  }
  const fs::path fallback =
      places.fallbackParent / (identifier + "-" + std::to_string(::geteuid()));
  if (!fitsSocketAddress(fallback / socket)) {
    return makeError("the socket path is too long: " + (fallback / socket).string());
  }
  return privateFolder(fallback);
}

std::unique_ptr<InstanceBackend> makePosixInstanceBackend(std::string identifier,
                                                          InstancePlaces places,
                                                          ListenerLimits limits) {
  return std::make_unique<PosixInstanceBackend>(std::move(identifier), std::move(places), limits);
}

std::unique_ptr<shell::Component> makeSingleInstanceGuard(SecondLaunchHandler onSecondLaunch) {
  return std::make_unique<SingleInstanceGuard>(
      std::move(onSecondLaunch), [](const std::string& identifier) {
        return makePosixInstanceBackend(identifier, systemInstancePlaces());
      });
}

}  // namespace corvelle::single_instance
