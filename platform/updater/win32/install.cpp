// Installing an update on Windows. The release is an installer (or an archive carrying one): it
// is written to a fresh folder in the user's temporary folder and started with the updater's
// switches, and the program ends at once so that the installer can replace its files and start
// the new version with the same arguments.
#include "platform/updater/win32/install.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/process/win32/wide_text.h"
#include "platform/shell/win32/orderly_end.h"
#include "platform/updater/install/win32/shell_execute_installer_launcher.h"

namespace corvelle::updater {

Result<std::filesystem::path> userTemporaryFolder() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0)
      return makeError("cannot find the temporary folder: " +
                       win32::systemErrorText(GetLastError()));
    if (length < folder.size()) {
      folder.resize(length);
      break;
    }
    // Too small: the length asked for counts the terminating NUL.
    folder.assign(length, L'\0');
  }
  if (!win32::toUtf8Checked(folder))
    return makeError("the temporary folder's name is not valid Unicode");
  return std::filesystem::path(std::move(folder));
}

std::optional<std::string> systemRootVariable() {
  std::wstring value(MAX_PATH + 1, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), static_cast<DWORD>(value.size()));
    // Zero is both "not set" and "set to nothing"; only the error code tells them apart.
    if (length == 0) {
      if (GetLastError() != ERROR_SUCCESS)
        return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.assign(length, L'\0');
  }
  Result<std::string> text = win32::toUtf8Checked(value);
  if (!text)
    return std::nullopt;
  return std::move(*text);
}

Result<InstallerRun> installerRunFor(const InstallContext& context, const PendingUpdate& update) {
  Result<std::filesystem::path> temporary = userTemporaryFolder();
  if (!temporary)
    return temporary.error();
  InstallerRun run;
  run.tempParent = std::move(*temporary);
  run.productName = context.productName;
  run.version = update.version;
  run.installMode = context.windows.installMode;
  run.installerArgs = context.windows.installerArgs;
  run.forwardedArguments = context.forwardedArguments;
  run.systemRoot = systemRootVariable();
  run.exitCleanup = context.exitCleanup;
  return run;
}

Status installPackageWith(const InstallContext& context, const PendingUpdate& update,
                          std::span<const std::uint8_t> package, InstallerLauncher& launcher) {
  Result<InstallerRun> run = installerRunFor(context, update);
  if (!run)
    return run.error();
  return installWithInstaller(package, *run, systemSecureRandom(), launcher);
}

namespace {

// The shell's start of the installer; the end of the process then goes to the main thread,
// where the page unloads and every component hears of the exit before the process ends.
class InstallerThenOrderlyEnd final : public InstallerLauncher {
 public:
  Status launch(const InstallCommand& command) override { return system_.launch(command); }

  void endProcess(int status) override {
    // Any program window will do: it ends the whole process. The window was hidden for the
    // installer, so the visible ones are not looked for.
    const auto windows = shell::programWindowsOfThisProcess(false);
    shell::endAfterInstallerArmed().store(true);
    if (!windows.empty() &&
        PostMessageW(windows.front(), shell::endAfterInstallerMessage(), 0, 0) != FALSE) {
      // The main thread ends the process within a few seconds; should it be stuck, this thread
      // does, so that the installer is never left waiting for the program to go.
      Sleep(kMainThreadEndMs);
    }
    system_.endProcess(status);
  }

 private:
  static constexpr DWORD kMainThreadEndMs = 15'000;
  ShellExecuteInstallerLauncher system_;
};

}  // namespace

Status installPackage(const InstallContext& context, const PendingUpdate& update,
                      std::span<const std::uint8_t> package) {
  // The windows are hidden while the installer takes over. Should its start fail, they come
  // back and the program goes on as before; the next run of the updater tries again.
  std::vector<HWND> hidden;
  InstallContext released = context;
  released.exitCleanup = [&hidden, cleanup = context.exitCleanup] {
    hidden = shell::programWindowsOfThisProcess(true);
    if (cleanup) {
      cleanup();
    }
    // Also when the shell's own clean-up has already run once, for an earlier attempt.
    for (HWND window : hidden) {
      ShowWindowAsync(window, SW_HIDE);
    }
  };
  InstallerThenOrderlyEnd launcher;
  Status installed = installPackageWith(released, update, package, launcher);
  if (!installed) {
    for (HWND window : hidden) {
      if (IsWindow(window)) {
        ShowWindowAsync(window, SW_SHOW);
      }
    }
  }
  return installed;
}

}  // namespace corvelle::updater
