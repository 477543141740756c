/*
 * Starts POSIX threads, either joined with a chosen stack size or detached with the default one.
 * Both functions set up a thread attribute object, hand the work over as a pointer and turn a
 * pthread error into a failed Status. They differ in who owns the work: the joined form lends its
 * own parameter, the detached form gives a heap copy away.
 */
#include <pthread.h>

#include <cstring>
#include <memory>

#include "platform/process/thread.h"

namespace corvelle {

Status runOnThreadAndJoin(std::size_t stackSize, std::function<void()> work) {
  pthread_attr_t attributes;
  // The pthread functions return the error number and do not set errno, so each result is kept and
  // passed to strerror.
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return makeError(std::strerror(error));
  }
  struct Destroy {
    void operator()(pthread_attr_t* attributes) const { pthread_attr_destroy(attributes); }
  };
  std::unique_ptr<pthread_attr_t, Destroy> guard(&attributes);
  // Sizes below the system's minimum stack are refused here, before a thread exists.
  if (int error = pthread_attr_setstacksize(&attributes, stackSize); error != 0) {
    return makeError(std::strerror(error));
  }
  pthread_t thread;
  auto body = [](void* data) -> void* {
    (*static_cast<std::function<void()>*>(data))();
    return nullptr;
  };
  // The thread borrows `work` from this stack frame, which the join below keeps alive until the
  // body has returned.
  if (int error = pthread_create(&thread, &attributes, body, &work); error != 0) {
    return makeError(std::strerror(error));
  }
  if (int error = pthread_join(thread, nullptr); error != 0) {
    return makeError(std::strerror(error));
  }
  return Status::success();
}

Status startDetachedThread(std::function<void()> work) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return makeError(std::strerror(error));
  }
  struct Destroy {
    void operator()(pthread_attr_t* attributes) const { pthread_attr_destroy(attributes); }
  };
  std::unique_ptr<pthread_attr_t, Destroy> guard(&attributes);
  if (int error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED); error != 0) {
    return makeError(std::strerror(error));
  }
  // The thread owns its work from the moment it exists.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  auto body = [](void* data) -> void* {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    (*task)();
    return nullptr;
  };
  pthread_t thread;
  if (int error = pthread_create(&thread, &attributes, body, owned.get()); error != 0) {
    return makeError(std::strerror(error));
  }
  // Only a successful start gives up ownership; on failure `owned` still frees the work. The
  // thread may already have run and deleted it by now, which is harmless because release() only
  // forgets the pointer.
  owned.release();
  return Status::success();
}

}  // namespace corvelle
