#include "platform/updater/install/win32/shell_execute_installer_launcher.h"

#include <windows.h>
// After windows.h: these need its types and macros.
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/process/win32/wide_text.h"

namespace corvelle::updater {
namespace {

// The shell may hand the start to an extension, which needs COM on the calling thread (the
// update poller's, which has none of its own). A thread that already runs COM keeps its mode.
class ComForThisCall {
 public:
  ComForThisCall()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForThisCall() {
    if (SUCCEEDED(result_))
      CoUninitialize();
  }
  ComForThisCall(const ComForThisCall&) = delete;
  ComForThisCall& operator=(const ComForThisCall&) = delete;

 private:
  HRESULT result_;
};

Result<std::wstring> forTheSystem(const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos)
    return makeError(std::string("the installer's ") + what + " holds a NUL character");
  Result<std::wstring> wide = win32::toWideChecked(text);
  if (!wide)
    return makeError(std::string("the installer's ") + what + " is not valid UTF-8 text");
  return wide;
}

}  // namespace

Status ShellExecuteInstallerLauncher::launch(const InstallCommand& command) {
  Result<std::wstring> file = forTheSystem(command.file, "file");
  if (!file)
    return file.error();
  Result<std::wstring> parameters = forTheSystem(command.parameters, "parameters");
  if (!parameters)
    return parameters.error();
  if (file->empty())
    return makeError("the installer's file is empty");

  ComForThisCall com;
  SetLastError(ERROR_SUCCESS);
  HINSTANCE result =
      ShellExecuteW(nullptr, L"open", file->c_str(), parameters->c_str(), nullptr, SW_SHOW);
  const DWORD error = GetLastError();
  // The result is a pseudo handle: above 32 the start succeeded, otherwise it is the shell's own
  // error number.
  const INT_PTR code = reinterpret_cast<INT_PTR>(result);
  if (code > 32)
    return Status::success();
  std::string text = "cannot start the installer " + command.file + ": ";
  if (error != ERROR_SUCCESS) {
    text += win32::systemErrorText(error);
  } else {
    text += "the shell answered " + std::to_string(code) + " without a system error code";
  }
  return makeError(text);
}

void ShellExecuteInstallerLauncher::endProcess(int status) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace corvelle::updater
