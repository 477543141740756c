// The guard's mechanism on Windows: a named mutex created with initial ownership for the life of
// the running copy, and a hidden listener window on the main thread that takes forwarded launches
// as WM_COPYDATA. A second start finds the window by class and title and sends it the payload with
// SendMessageW, which returns once the running copy's handler has run, and only to a window whose
// process runs as the same user, in the same session, at an integrity level no lower than its own.
//
// The names are the application's identifier with a fixed suffix; the mutex name carries no
// namespace prefix, so it lives in the namespace of the user's logon session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/single_instance/guard.h"

namespace corvelle::single_instance {

struct InstanceNames {
  std::wstring lock;         // identifier + "-sim"
  std::wstring windowClass;  // identifier + "-sic"
  std::wstring windowTitle;  // identifier + "-siw"
};

// Fails only for an identifier that is not valid UTF-8.
Result<InstanceNames> instanceNames(const std::string& identifier);

// What the listener passes on from a WM_COPYDATA message: nothing for another tag or for more
// than the launch cap (64 KiB, as on Linux), otherwise the bytes up to the first NUL within the
// cbData bytes the system copied (never past them).
std::optional<std::string_view> launchPayloadOf(unsigned long long tag, const void* data,
                                                unsigned long size);

std::unique_ptr<InstanceBackend> makeWin32InstanceBackend(std::string identifier);

}  // namespace corvelle::single_instance
