// Installing an update on Linux. The program ships as one self-contained executable, and an
// update puts the new executable in its place: there is no installer to start, the running copy
// goes on, and the new version starts with the next start of the program (or at once, when the
// user accepts the restart the program then offers).
#include "platform/files/atomic_file.h"
#include "platform/updater/install/posix/self_replace.h"
#include "platform/updater/updater_component.h"

namespace corvelle::updater {

Status checkInstallable(const InstallContext& context) {
  // Copies installed from a distribution package belong to the system's package manager.
  if (context.packageKind != "executable") {
    return makeError(std::string(kPackageManagedError));
  }
  return checkProgramReplaceable(context.program);
}

void removeInstallLeftovers(const std::filesystem::path& program) {
  (void)files::removeStaleTemporaries(program);
}

Status installPackage(const InstallContext& context, const PendingUpdate&,
                      std::span<const std::uint8_t> package) {
  if (Status can = checkInstallable(context); !can) {
    return can;
  }
  if (Status valid = checkProgramExecutable(package); !valid) {
    return valid;
  }
  return replaceProgramFile(context.program, package);
}

}  // namespace corvelle::updater
