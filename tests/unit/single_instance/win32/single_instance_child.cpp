// A second start for the single-instance tests, doing what the guard does at start-up:
//   win32_single_instance_child IDENTIFIER [ARGUMENT...]
// Exit codes: 0 the launch was forwarded and answered, 3 the lock is held but nobody listens
// (run unguarded), 4 the lock was free (this would be the running copy), 5 the running copy was
// found but did not answer, 2 bad usage.
#include <windows.h>

#include "platform/process/win32/command_line.h"
#include "platform/single_instance/launch_payload.h"
#include "platform/single_instance/win32/win32_single_instance.h"

int main() {
  using namespace corvelle::single_instance;
  auto arguments = corvelle::win32::commandLineArguments();
  if (!arguments || arguments->size() < 2) {
    return 2;
  }
  auto backend = makeWin32InstanceBackend((*arguments)[1]);
  if (!backend) {
    return 2;
  }
  auto claim = backend->claimLock();
  if (!claim) {
    return 3;
  }
  if (*claim == InstanceBackend::Claim::acquired) {
    backend->release();
    return 4;
  }
  const std::string payload =
      encodeLaunchPayload(payloadWorkingDirectory(backend->currentDirectory()), *arguments);
  return backend->forward(payload, std::chrono::seconds(20)) == InstanceBackend::Delivery::answered
             ? 0
             : 5;
}
