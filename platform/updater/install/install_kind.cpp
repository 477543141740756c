#include "platform/updater/install/install_kind.h"

#include <algorithm>
#include <array>

namespace corvelle::updater {
namespace {

// The size test comes first so that std::equal cannot read past the end of a short or empty
// package.
bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

constexpr std::array<std::uint8_t, 4> kZipLocal{0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> kZipEmpty{0x50, 0x4B, 0x05, 0x06};
constexpr std::array<std::uint8_t, 4> kZipSpanned{0x50, 0x4B, 0x07, 0x08};
// A spanned archive whose marker is followed by an ordinary local header.
constexpr std::array<std::uint8_t, 8> kZipSpannedLocal{0x50, 0x4B, 0x30, 0x30,
                                                       0x50, 0x4B, 0x03, 0x04};
// Only these two bytes are compared, so a Windows executable is reported as Nsis whatever built
// it.
constexpr std::array<std::uint8_t, 2> kExecutable{0x4D, 0x5A};
constexpr std::array<std::uint8_t, 8> kCompoundFile{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace

Result<PackageFormat> classifyPackage(std::span<const std::uint8_t> package) {
  for (std::span<const std::uint8_t> zip :
       {std::span<const std::uint8_t>(kZipLocal), std::span<const std::uint8_t>(kZipEmpty),
        std::span<const std::uint8_t>(kZipSpanned),
        std::span<const std::uint8_t>(kZipSpannedLocal)}) {
    if (startsWith(package, zip))
      return PackageFormat::Zip;
  }
  if (startsWith(package, kExecutable))
    return PackageFormat::Nsis;
  if (startsWith(package, kCompoundFile))
    return PackageFormat::Msi;
  return makeError(kInvalidPackageFormat);
}

}  // namespace corvelle::updater
