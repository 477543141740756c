#include "platform/single_instance/win32/window_owner.h"

#include <windows.h>
// After windows.h: the SID text conversion needs its types.
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/process/win32/wide_text.h"

namespace corvelle::single_instance {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

Error systemError(const std::string& what) {
  return makeError(what + ": " + win32::systemErrorText(GetLastError()));
}

// A token fact of variable size, read whole.
Result<std::vector<unsigned char>> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind,
                                                    const char* what) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) {
    return systemError(std::string("the process's ") + what + " cannot be read");
  }
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) {
    return systemError(std::string("the process's ") + what + " cannot be read");
  }
  return buffer;
}

Result<ProcessOwner> ownerOfToken(HANDLE token) {
  ProcessOwner owner;
  auto user = tokenInformation(token, TokenUser, "user");
  if (!user) {
    return user.error();
  }
  LPWSTR sidText = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid,
                              &sidText)) {
    return systemError("the process's user cannot be named");
  }
  auto sid = win32::toUtf8Checked(sidText);
  LocalFree(sidText);
  if (!sid) {
    return sid.error();
  }
  owner.userSid = std::move(*sid);

  DWORD session = 0;
  DWORD size = sizeof(session);
  if (!GetTokenInformation(token, TokenSessionId, &session, size, &size)) {
    return systemError("the process's session cannot be read");
  }
  owner.sessionId = session;

  auto label = tokenInformation(token, TokenIntegrityLevel, "integrity level");
  if (!label) {
    return label.error();
  }
  PSID labelSid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label->data())->Label.Sid;
  const UCHAR* count = GetSidSubAuthorityCount(labelSid);
  if (count == nullptr || *count == 0) {
    return makeError("the process's integrity level is not a mandatory label");
  }
  owner.integrityRid = *GetSidSubAuthority(labelSid, *count - 1u);
  return owner;
}

Result<ProcessOwner> ownerOfProcess(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    return systemError("the process's token cannot be opened");
  }
  const OwnedHandle ownedToken(token);
  return ownerOfToken(token);
}

}  // namespace

Result<ProcessOwner> processOwner(unsigned long processId) {
  if (processId == 0) {
    return makeError("no process owns the window");
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) {
    return systemError("the process " + std::to_string(processId) + " cannot be examined");
  }
  const OwnedHandle owned(process);
  return ownerOfProcess(process);
}

Result<ProcessOwner> currentProcessOwner() {
  return ownerOfProcess(GetCurrentProcess());
}

bool mayReceiveLaunch(const ProcessOwner& sender, const ProcessOwner& receiver) {
  return !sender.userSid.empty() && receiver.userSid == sender.userSid &&
         receiver.sessionId == sender.sessionId && receiver.integrityRid >= sender.integrityRid;
}

}  // namespace corvelle::single_instance
