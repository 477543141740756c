// What a downloaded release package is, judged from its first bytes alone.
#pragma once

#include <cstdint>
#include <span>

#include "platform/base/result.h"

namespace corvelle::updater {

// The installer that ends up being started.
enum class InstallerKind { Nsis, Msi };

// What the package itself is: an installer to save as it is, or an archive that carries one.
enum class PackageFormat { Zip, Nsis, Msi };

inline constexpr const char* kInvalidPackageFormat = "invalid updater binary format";

Result<PackageFormat> classifyPackage(std::span<const std::uint8_t> package);

}  // namespace corvelle::updater
