#include <pthread.h>

#include <cstring>
#include <memory>

#include "platform/process/thread.h"

namespace corvelle {
namespace {

// Thread attributes that are destroyed with their owner.
class ThreadAttributes {
 public:
  ThreadAttributes() : error_(pthread_attr_init(&attributes_)) {}
  ~ThreadAttributes() {
    if (error_ == 0) {
      pthread_attr_destroy(&attributes_);
    }
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  // The first failure so far, in the order of the calls.
  Status status() const {
    return error_ == 0 ? Status::success() : makeError(std::strerror(error_));
  }
  void apply(int (*set)(pthread_attr_t*, std::size_t), std::size_t value) {
    if (error_ == 0) {
      error_ = set(&attributes_, value);
    }
  }
  void apply(int (*set)(pthread_attr_t*, int), int value) {
    if (error_ == 0) {
      error_ = set(&attributes_, value);
    }
  }
  const pthread_attr_t* get() const { return &attributes_; }

 private:
  pthread_attr_t attributes_;
  int error_;
};

}  // namespace

Status runOnThreadAndJoin(std::size_t stackSize, std::function<void()> work) {
  ThreadAttributes attributes;
  attributes.apply(pthread_attr_setstacksize, stackSize);
  if (Status ready = attributes.status(); !ready) {
    return ready;
  }
  pthread_t thread;
  auto body = [](void* data) -> void* {
    (*static_cast<std::function<void()>*>(data))();
    return nullptr;
  };
  if (int error = pthread_create(&thread, attributes.get(), body, &work); error != 0) {
    return makeError(std::strerror(error));
  }
  if (int error = pthread_join(thread, nullptr); error != 0) {
    return makeError(std::strerror(error));
  }
  return Status::success();
}

Status startDetachedThread(std::function<void()> work) {
  ThreadAttributes attributes;
  attributes.apply(pthread_attr_setdetachstate, PTHREAD_CREATE_DETACHED);
  if (Status ready = attributes.status(); !ready) {
    return ready;
  }
  // The thread owns its work from the moment it exists.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  auto body = [](void* data) -> void* {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    (*task)();
    return nullptr;
  };
  pthread_t thread;
  if (int error = pthread_create(&thread, attributes.get(), body, owned.get()); error != 0) {
    return makeError(std::strerror(error));
  }
  owned.release();
  return Status::success();
}

}  // namespace corvelle
