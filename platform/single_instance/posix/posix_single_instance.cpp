#include "platform/single_instance/posix/posix_single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/single_instance/launch_payload.h"
#include "platform/single_instance/posix/local_socket.h"
#include "platform/single_instance/posix/unique_fd.h"

namespace corvelle::single_instance {
namespace {

namespace fs = std::filesystem;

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
    auto listener = std::make_shared<LaunchListener>(*folder_ / socketName(identifier_),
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
    // Not there yet, gone, or its queue full: all worth another try later.
    auto fd = connectTo(*folder / socketName(identifier_));
    if (!fd) {
      return Delivery::noListener;
    }
    // The launch may carry a sign-in link: it goes to a listener of this user only.
    if (!peerIsThisUser(fd->get())) {
      return Delivery::noListener;
    }
    const Deadline deadline = std::chrono::steady_clock::now() + answerTimeout;
    if (!sendBefore(fd->get(), encodeLaunchFrame(payload), deadline)) {
      return Delivery::timedOut;
    }
    switch (receiveByteBefore(fd->get(), deadline)) {
      case Answer::received:
        return Delivery::answered;
      case Answer::timedOut:
        return Delivery::timedOut;
      case Answer::closed:
        break;
    }
    return Delivery::closedWithoutAnswer;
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
  std::shared_ptr<LaunchListener> listener_;
};

}  // namespace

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
