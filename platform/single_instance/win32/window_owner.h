// Who runs the process behind a window. A second start finds the running copy's listener by class
// and title, which any program on the desktop can give a window of its own; what it sends there is
// a sign-in verifier and the right to take the foreground. So the listener's process must run as
// the same user, in the same session, at an integrity level no lower than the sender's, or the
// window is taken for no running copy at all.
#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvelle::single_instance {

struct ProcessOwner {
  std::string userSid;             // the token's user, as "S-1-5-21-..."
  unsigned long sessionId = 0;     // the logon session the process belongs to
  unsigned long integrityRid = 0;  // the mandatory label: 0x1000 low, 0x2000 medium, 0x3000 high

  bool operator==(const ProcessOwner&) const = default;
};

// The owner of the process with this id, when the system lets this process read it. A process
// of another user commonly refuses; that counts as not ours.
Result<ProcessOwner> processOwner(unsigned long processId);
// The owner of this process.
Result<ProcessOwner> currentProcessOwner();

// Whether a launch from `sender` may go to a window whose process is `receiver`.
bool mayReceiveLaunch(const ProcessOwner& sender, const ProcessOwner& receiver);

}  // namespace corvelle::single_instance
