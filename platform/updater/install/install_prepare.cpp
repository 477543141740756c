#include "platform/updater/install/install_prepare.h"

#include "platform/updater/install/install_fs.h"

namespace corvelle::updater {

Result<PreparedInstaller> prepareInstaller(std::span<const std::uint8_t> package,
                                           const InstallerRun& run, SecureRandom& random) {
  Result<PackageFormat> format = classifyPackage(package);
  if (!format)
    return format.error();
  Result<UpdateTempFolder> folder =
      createUpdateTempFolder(run.tempParent, run.productName, run.version, random);
  if (!folder)
    return folder.error();

  // Every early return below drops `folder`, which removes it from disk.
  if (*format == PackageFormat::Zip) {
    if (Status unpacked = unpackZip(package, folder->path(), run.limits); !unpacked)
      return unpacked.error();
    Result<InstallerFile> picked = pickInstaller(folder->path());
    if (!picked)
      return picked.error();
    return PreparedInstaller{std::move(*folder), std::move(picked->path), picked->kind};
  }
  InstallerKind installer =
      *format == PackageFormat::Nsis ? InstallerKind::Nsis : InstallerKind::Msi;
  Result<std::filesystem::path> fileName =
      pathFromUtf8(installerFileName(run.productName, run.version, installer));
  if (!fileName)
    return fileName.error();
  std::filesystem::path file = folder->path() / *fileName;
  if (Status wrote = writeNewFile(file, package); !wrote)
    return wrote.error();
  return PreparedInstaller{std::move(*folder), std::move(file), installer};
}

}  // namespace corvelle::updater
