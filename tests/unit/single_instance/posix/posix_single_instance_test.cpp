// The Linux mechanism for real: lock files, Unix sockets and the GLib default main context, with
// two backends in one process standing for two copies of the program (flock locks belong to the
// open file, so two opens conflict as two processes would). Peers of another user need root to
// play; those cases are skipped without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/single_instance/launch_payload.h"
#include "platform/single_instance/posix/posix_single_instance.h"

namespace corvelle::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Claim = InstanceBackend::Claim;
using Delivery = InstanceBackend::Delivery;

constexpr const char* kIdentifier = "com.corvelle.test";
constexpr uid_t kOtherUser = 65534;

// Runs the default main context, as the program's loop does, until `done` or the limit.
template <typename Done>
bool spinUntil(Done done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(1ms);
    }
  }
  return true;
}

void spinFor(std::chrono::milliseconds duration) {
  (void)spinUntil([] { return false; }, duration);
}

int connectRaw(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What a raw client got back: an answer byte, the end of the connection, or nothing yet.
enum class Heard { nothing, accepted, ignored, closed };

Heard listenOnce(int fd) {
  unsigned char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  if (got == 1) {
    return byte == kAnswerAccepted ? Heard::accepted : Heard::ignored;
  }
  if (got == 0) {
    return Heard::closed;
  }
  return Heard::nothing;
}

Heard spinForAnswer(int fd, std::chrono::milliseconds limit = 10s) {
  Heard heard = Heard::nothing;
  (void)spinUntil([&] { return (heard = listenOnce(fd)) != Heard::nothing; }, limit);
  return heard;
}

class PosixSingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvelle-si-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    runtime_ = root_ / "runtime";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(root_ / "tmp");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  InstancePlaces places() const { return {runtime_.string(), root_ / "tmp"}; }
  std::unique_ptr<InstanceBackend> backend(ListenerLimits limits = {}) const {
    return makePosixInstanceBackend(kIdentifier, places(), limits);
  }
  fs::path socketPath() const { return runtime_ / (std::string(kIdentifier) + "-sic"); }
  fs::path lockPath() const { return runtime_ / (std::string(kIdentifier) + "-sim"); }
  fs::path fallbackFolder() const {
    return root_ / "tmp" / (std::string(kIdentifier) + "-" + std::to_string(::geteuid()));
  }

  // The running copy: holds the lock and records what it receives.
  std::unique_ptr<InstanceBackend> runningCopy(ListenerLimits limits = {}) {
    auto running = backend(limits);
    auto claim = running->claimLock();
    EXPECT_TRUE(claim && *claim == Claim::acquired);
    EXPECT_TRUE(
        running->listen([this](std::string_view payload) { received_.emplace_back(payload); }));
    return running;
  }

  // A second copy forwarding from its own thread while this thread runs the loop.
  Delivery forwardWhileSpinning(const std::string& payload,
                                std::chrono::milliseconds answerTimeout = 10s) {
    auto second = backend();
    auto pending =
        std::async(std::launch::async, [&] { return second->forward(payload, answerTimeout); });
    EXPECT_TRUE(spinUntil([&] { return pending.wait_for(0ms) == std::future_status::ready; },
                          answerTimeout + 5s));
    return pending.get();
  }

  fs::path root_;
  fs::path runtime_;
  std::vector<std::string> received_;
  const std::string payload_ =
      encodeLaunchPayload("/home/ann", {"/usr/bin/corvelle", "corvelle://auth?verifier=abc"});
};

TEST_F(PosixSingleInstanceTest, LockIsExclusiveUntilReleased) {
  auto first = backend();
  auto second = backend();
  ASSERT_EQ(*first->claimLock(), Claim::acquired);
  EXPECT_EQ(*second->claimLock(), Claim::heldElsewhere);
  EXPECT_EQ(*second->claimLock(), Claim::heldElsewhere);
  EXPECT_TRUE(fs::is_regular_file(lockPath()));

  first->release();
  EXPECT_EQ(*second->claimLock(), Claim::acquired);
  EXPECT_EQ(*first->claimLock(), Claim::heldElsewhere);
}

TEST_F(PosixSingleInstanceTest, ForwardedLaunchReachesTheRunningCopyBeforeItsAnswer) {
  auto running = backend();
  ASSERT_EQ(*running->claimLock(), Claim::acquired);
  std::atomic<bool> answered = false;
  bool answeredDuringHandler = true;
  ASSERT_TRUE(running->listen([&](std::string_view payload) {
    received_.emplace_back(payload);
    // An answer sent before the handler ran would let the sender finish meanwhile.
    std::this_thread::sleep_for(300ms);
    answeredDuringHandler = answered;
  }));

  auto second = backend();
  auto pending = std::async(std::launch::async, [&] {
    Delivery delivery = second->forward(payload_, 10s);
    answered = true;
    return delivery;
  });
  ASSERT_TRUE(spinUntil([&] { return pending.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_EQ(pending.get(), Delivery::answered);
  EXPECT_EQ(received_, std::vector<std::string>{payload_});
  EXPECT_FALSE(answeredDuringHandler);
}

TEST_F(PosixSingleInstanceTest, SocketLeftByADeadHolderIsReplaced) {
  // A crashed copy's socket: bound, then its process gone.
  {
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
  }
  EXPECT_EQ(backend()->forward(payload_, 1s), Delivery::noListener);

  auto running = runningCopy();
  EXPECT_EQ(forwardWhileSpinning(payload_), Delivery::answered);
  EXPECT_EQ(received_.size(), 1u);

  // Gone on exit, before the lock is let go; the lock file stays for the next copy.
  running->release();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath())));
  EXPECT_TRUE(fs::exists(lockPath()));
  EXPECT_EQ(backend()->forward(payload_, 1s), Delivery::noListener);
}

TEST_F(PosixSingleInstanceTest, HolderThatNeverServesIsNotWaitedForForever) {
  auto holder = backend();
  ASSERT_EQ(*holder->claimLock(), Claim::acquired);
  // The lock without a listener: nothing to reach.
  EXPECT_EQ(backend()->forward(payload_, 1s), Delivery::noListener);

  // Listening but its loop never runs (a hung copy): the sender's wait ends.
  ASSERT_TRUE(
      holder->listen([this](std::string_view payload) { received_.emplace_back(payload); }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(backend()->forward(payload_, 300ms), Delivery::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(received_.empty());
}

TEST_F(PosixSingleInstanceTest, FramesThatAreNotLaunchesAreAnsweredAndIgnored) {
  auto running = runningCopy();
  const std::string frame = encodeLaunchFrame(payload_);
  std::string wrongTag = frame;
  wrongTag[3] = 0x07;
  std::string oversized = frame.substr(0, 4) + std::string("\x00\x01\x00\x01", 4);
  const struct {
    const char* name;
    std::string bytes;
    bool closeWriting;
    Heard heard;
  } cases[] = {
      {"good", frame, false, Heard::accepted},
      {"wrong tag", wrongTag, false, Heard::ignored},
      {"untagged", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, Heard::ignored},
      {"declared length over the cap", oversized, false, Heard::ignored},
      {"peer stops inside the header", frame.substr(0, 6), true, Heard::ignored},
      {"peer stops inside the payload", frame.substr(0, frame.size() - 1), true, Heard::ignored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    int fd = connectRaw(socketPath());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    if (c.closeWriting) {
      ::shutdown(fd, SHUT_WR);
    }
    EXPECT_EQ(spinForAnswer(fd), c.heard);
    EXPECT_EQ(spinForAnswer(fd), Heard::closed);
    EXPECT_EQ(received_.size(), c.heard == Heard::accepted ? 1u : 0u);
    ::close(fd);
  }
}

TEST_F(PosixSingleInstanceTest, SilentClientNeitherBlocksOthersNorStaysForever) {
  auto running = runningCopy({.clientTimeout = 1500ms, .maxClients = 8});
  int silent = connectRaw(socketPath());
  ASSERT_GE(silent, 0);
  ASSERT_EQ(::send(silent, "\x00\x00\x06", 3, MSG_NOSIGNAL), 3);
  spinFor(50ms);

  EXPECT_EQ(forwardWhileSpinning(payload_), Delivery::answered);
  EXPECT_EQ(received_.size(), 1u);
  EXPECT_EQ(listenOnce(silent), Heard::nothing);

  EXPECT_EQ(spinForAnswer(silent, 5s), Heard::ignored);
  EXPECT_EQ(spinForAnswer(silent), Heard::closed);
  ::close(silent);
}

TEST_F(PosixSingleInstanceTest, AtTheCapTheLongestWaitingPeerGivesWay) {
  auto running = runningCopy({.clientTimeout = 10s, .maxClients = 2});
  std::vector<int> idle;
  for (int index = 0; index < 2; ++index) {
    idle.push_back(connectRaw(socketPath()));
    ASSERT_GE(idle.back(), 0);
    spinFor(20ms);
  }
  // One of them has sent part of a frame: waiting is all it does, as the other.
  ASSERT_EQ(::send(idle[1], "\x00\x00\x06", 3, MSG_NOSIGNAL), 3);
  spinFor(50ms);

  // Idle peers holding every place do not keep a real second start out, again and again.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(forwardWhileSpinning(payload_), Delivery::answered);
    EXPECT_EQ(received_.size(), static_cast<std::size_t>(round + 1));
  }
  // The oldest went first, closed unanswered; the newer one waits on, until newer idle peers
  // fill the places again and push it out in turn.
  EXPECT_EQ(spinForAnswer(idle[0], 1s), Heard::closed);
  EXPECT_EQ(listenOnce(idle[1]), Heard::nothing);
  for (int index = 0; index < 2; ++index) {
    idle.push_back(connectRaw(socketPath()));
    ASSERT_GE(idle.back(), 0);
    spinFor(20ms);
  }
  EXPECT_EQ(spinForAnswer(idle[1], 1s), Heard::closed);
  EXPECT_EQ(listenOnce(idle[2]), Heard::nothing);
  for (int fd : idle) {
    ::close(fd);
  }
}

std::set<int> openDescriptors() {
  std::set<int> listed;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    listed.insert(std::stoi(entry.path().filename().string()));
  }
  // Without the listing's own descriptor, which is closed by now.
  std::set<int> open;
  for (int fd : listed) {
    if (::fcntl(fd, F_GETFD) >= 0) {
      open.insert(fd);
    }
  }
  return open;
}

TEST_F(PosixSingleInstanceTest, EveryDescriptorIsClosedOnExec) {
  spinFor(1ms);  // the main context's own wake-up descriptor is not ours
  const std::set<int> before = openDescriptors();
  auto running = runningCopy();
  int client = connectRaw(socketPath());
  ASSERT_GE(client, 0);
  spinFor(50ms);  // accepted

  int checked = 0;
  for (int fd : openDescriptors()) {
    if (before.count(fd) != 0 || fd == client) {
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFD);
    ++checked;
    EXPECT_NE(flags & FD_CLOEXEC, 0)
        << "descriptor " << fd << " -> " << fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
  }
  EXPECT_GE(checked, 3);  // lock, listening socket, accepted connection
  ::close(client);
}

TEST_F(PosixSingleInstanceTest, RuntimeFolderOnlyWhenItIsTheUsersOwn) {
  fs::create_directory(root_ / "shared");
  fs::permissions(root_ / "shared", fs::perms::all, fs::perm_options::replace);
  const std::string longFolder = (root_ / std::string(100, 'x')).string();
  fs::create_directory(longFolder);
  fs::permissions(longFolder, fs::perms::owner_all, fs::perm_options::replace);
  const struct {
    const char* name;
    std::optional<std::string> runtime;
    fs::path expected;
  } cases[] = {
      {"set and private", runtime_.string(), runtime_},
      {"unset", std::nullopt, fallbackFolder()},
      {"empty", "", fallbackFolder()},
      {"relative", "runtime", fallbackFolder()},
      {"missing", (root_ / "missing").string(), fallbackFolder()},
      {"open to others", (root_ / "shared").string(), fallbackFolder()},
      {"socket path would not fit", longFolder, fallbackFolder()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = instanceFolder(kIdentifier, {c.runtime, root_ / "tmp"});
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, c.expected);
  }
  struct stat info {};
  ASSERT_EQ(::lstat(fallbackFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(PosixSingleInstanceTest, FallbackFolderIsCreatedPrivateDespiteTheUmask) {
  const mode_t previous = ::umask(0777);
  auto folder = instanceFolder(kIdentifier, {std::nullopt, root_ / "tmp"});
  ::umask(previous);
  ASSERT_TRUE(folder) << folder.error().message;
  struct stat info {};
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(PosixSingleInstanceTest, FallbackFolderThatIsNotPrivateIsRefused) {
  const fs::path target = fallbackFolder();
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  const struct {
    const char* name;
    std::function<void()> plant;
    bool needsRoot;
  } cases[] = {
      {"open to the group",
       [&] {
         fs::create_directory(target);
         fs::permissions(target, fs::perms::owner_all | fs::perms::group_exec,
                         fs::perm_options::replace);
       },
       false},
      {"symlink to a private folder", [&] { fs::create_directory_symlink(elsewhere, target); },
       false},
      {"a file", [&] { std::ofstream(target) << "x"; }, false},
      {"another user's",
       [&] {
         fs::create_directory(target);
         fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
         ASSERT_EQ(::chown(target.c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      continue;  // only root can give a folder to someone else
    }
    fs::remove_all(target);
    c.plant();
    auto folder = instanceFolder(kIdentifier, {std::nullopt, root_ / "tmp"});
    EXPECT_FALSE(folder);
    auto claim = makePosixInstanceBackend(kIdentifier, {std::nullopt, root_ / "tmp"})->claimLock();
    EXPECT_FALSE(claim);
    EXPECT_FALSE(fs::exists(target / (std::string(kIdentifier) + "-sim")));
  }
}

// A child process that drops to another user and runs `work`; its exit status is the result.
pid_t asOtherUser(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      ::_exit(90);
    }
    ::_exit(work());
  }
  return child;
}

int waitWhileSpinning(pid_t child) {
  int status = -1;
  EXPECT_TRUE(spinUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PosixSingleInstanceTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  auto running = runningCopy();
  // As if the folder had been opened up by mistake: the socket check must still hold.
  fs::permissions(root_, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(runtime_, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(socketPath(), fs::perms::all, fs::perm_options::replace);
  const std::string frame = encodeLaunchFrame(payload_);
  const pid_t child = asOtherUser([&] {
    int fd = connectRaw(socketPath());
    if (fd < 0) {
      return 91;
    }
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    unsigned char answer = 0;
    return ::recv(fd, &answer, 1, 0) == 1 ? 1 : 0;  // 0: closed without an answer
  });
  EXPECT_EQ(waitWhileSpinning(child), 0);
  EXPECT_TRUE(received_.empty());
}

TEST_F(PosixSingleInstanceTest, LaunchIsNotHandedToAListenerOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  fs::permissions(root_, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(runtime_, fs::perms::all, fs::perm_options::replace);
  const pid_t child = asOtherUser([&] {
    // An impostor that answers every launch as if it had taken it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
      return 91;
    }
    (void)::write(ready[1], "r", 1);
    for (;;) {
      int peer = ::accept(fd, nullptr, nullptr);
      unsigned char answer = kAnswerAccepted;
      (void)::send(peer, &answer, 1, MSG_NOSIGNAL);
      ::close(peer);
    }
  });
  ::close(ready[1]);
  char signal = 0;
  const ssize_t got = ::read(ready[0], &signal, 1);
  ::close(ready[0]);
  if (got != 1) {
    ::waitpid(child, nullptr, 0);
    FAIL() << "the other user's listener did not start";
  }
  fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);

  EXPECT_EQ(backend()->forward(payload_, 2s), Delivery::noListener);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace corvelle::single_instance
