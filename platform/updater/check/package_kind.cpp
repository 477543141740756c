#include "platform/updater/check/package_kind.h"

#include <algorithm>
#include <array>

#include "platform/base/platform.h"

namespace {

using corvelle::Platform;
using corvelle::updater::kPackageKindMarkerLength;
using corvelle::updater::kPackageKindPrefix;
using MarkerBytes = std::array<char, kPackageKindMarkerLength + 1>;

// What a build carries until a packaging step writes another code: the form its platform's
// program ships in by default.
constexpr std::string_view defaultPackageKindCode(Platform platform) {
  switch (platform) {
    case Platform::gtk:
      return "BIN";
    case Platform::win32:
      return "NSS";
  }
  return "BIN";
}

constexpr MarkerBytes builtMarker() {
  constexpr std::string_view code = defaultPackageKindCode(corvelle::kPlatform);
  static_assert(kPackageKindPrefix.size() + code.size() == kPackageKindMarkerLength);
  MarkerBytes bytes{};
  std::copy(code.begin(), code.end(),
            std::copy(kPackageKindPrefix.begin(), kPackageKindPrefix.end(), bytes.begin()));
  return bytes;
}

}  // namespace

// Kept in the executable even though nothing refers to it by name but the reader below.
extern "C" __attribute__((used)) constinit const MarkerBytes corvelle_package_kind_marker =
    builtMarker();

namespace corvelle::updater {

std::optional<std::string> packageKindFromMarker(std::string_view marker) {
  if (marker.size() != kPackageKindMarkerLength || !marker.starts_with(kPackageKindPrefix)) {
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kKinds{{
      {"DEB", "deb"},
      {"RPM", "rpm"},
      {"APP", "appimage"},
      {"MSI", "msi"},
      {"NSS", "nsis"},
      {"BIN", "executable"},
  }};
  const std::string_view code = marker.substr(kPackageKindPrefix.size());
  for (const auto& [known, kind] : kKinds) {
    if (code == known) {
      return std::string(kind);
    }
  }
  return std::nullopt;
}

std::string packageKindMarker() {
  // A volatile read: the compiler may not use the value it saw at build time.
  const volatile char* bytes = corvelle_package_kind_marker.data();
  std::string marker;
  for (std::size_t index = 0; index < kPackageKindMarkerLength && bytes[index] != '\0'; ++index) {
    marker.push_back(bytes[index]);
  }
  return marker;
}

}  // namespace corvelle::updater
