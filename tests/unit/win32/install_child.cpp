// A program that installs an update the way the Windows program does, for the installation tests:
//   win32_install_child [ARGUMENT...]
// Its arguments are the ones an update forwards. The package is the file named by
// CORVELLE_TEST_PACKAGE; the clean-up before the start creates the file named by
// CORVELLE_TEST_CLEANUP_MARK. As in the program, the main thread waits in its event loop while
// another thread installs, and nothing stops the loop: status 0 can only come from the end the
// installation gives the process. Other statuses: 2 bad set-up, 3 the installation failed (its
// error on stderr), 4 the event loop ended.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/win32/command_line.h"
#include "platform/updater/updater_component.h"

namespace {

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

}  // namespace

int main() {
  using namespace corvelle;
  auto arguments = win32::commandLineArguments();
  const std::wstring packagePath = variable(L"CORVELLE_TEST_PACKAGE");
  const std::wstring mark = variable(L"CORVELLE_TEST_CLEANUP_MARK");
  if (!arguments || arguments->empty() || packagePath.empty() || mark.empty()) {
    return 2;
  }
  std::ifstream in(std::filesystem::path(packagePath), std::ios::binary);
  const std::vector<std::uint8_t> package{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
  if (package.empty()) {
    return 2;
  }

  updater::InstallContext context;
  context.productName = "Corvelle";
  context.forwardedArguments.assign(arguments->begin() + 1, arguments->end());
  context.exitCleanup = [mark] {
    HANDLE file = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
    }
  };
  updater::PendingUpdate update;
  update.version = "0.2.0";

  // A message queue for this thread before the installation can run.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  std::thread([&] {
    const Status installed = updater::installPackage(context, update, package);
    std::fprintf(stderr, "%s\n",
                 installed ? "the installation returned" : installed.error().message.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }).detach();
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
  }
  return 4;
}
