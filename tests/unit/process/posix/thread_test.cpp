#include "platform/process/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/process/program_path.h"

namespace corvelle {
namespace {

TEST(Threads, AJoinedThreadRunsWithTheStackItWasGiven) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t seen = 0;
  ASSERT_TRUE(runOnThreadAndJoin(kStack, [&] {
                pthread_attr_t attributes;
                ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
                pthread_attr_getstacksize(&attributes, &seen);
                pthread_attr_destroy(&attributes);
              }).ok());
  EXPECT_GE(seen, kStack);
}

TEST(Threads, AStackTooSmallForAnyThreadIsAnErrorAndNothingRuns) {
  bool ran = false;
  EXPECT_FALSE(runOnThreadAndJoin(1, [&] { ran = true; }).ok());
  EXPECT_FALSE(ran);
}

TEST(Threads, ADetachedThreadOwnsItsWorkAndRunsItWithoutTheCaller) {
  std::promise<std::thread::id> ran;
  auto done = ran.get_future();
  // The work holds a resource; it must be released once the work has run, on that thread.
  auto resource = std::make_shared<int>(7);
  std::weak_ptr<int> watch = resource;
  ASSERT_TRUE(startDetachedThread([&ran, held = std::move(resource)] {
                ran.set_value(std::this_thread::get_id());
              }).ok());
  const auto id = done.get();
  EXPECT_TRUE(id != std::this_thread::get_id());
  for (int i = 0; i < 200 && !watch.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(watch.expired());
}

TEST(ProgramPath, IsThisProcessesFileAndStaysTheSame) {
  auto first = programPath();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_TRUE(first->is_absolute());
  EXPECT_EQ(*first, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(*programPath(), *first);
}

}  // namespace
}  // namespace corvelle
