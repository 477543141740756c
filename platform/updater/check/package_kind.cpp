#include "platform/updater/check/package_kind.h"

#include <array>

#ifndef CORVELLE_PACKAGE_KIND_CODE
#ifdef _WIN32
#define CORVELLE_PACKAGE_KIND_CODE "NSS"
#else
#define CORVELLE_PACKAGE_KIND_CODE "BIN"
#endif
#endif

// Kept in the executable even though nothing refers to it by name but the reader below.
extern "C" __attribute__((used)) const char corvelle_package_kind_marker[] =
    "corvelle.package-kind.v1" CORVELLE_PACKAGE_KIND_CODE;

static_assert(sizeof(corvelle_package_kind_marker) ==
              corvelle::updater::kPackageKindMarkerLength + 1);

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
  const volatile char* bytes = corvelle_package_kind_marker;
  std::string marker;
  for (std::size_t index = 0; index < kPackageKindMarkerLength && bytes[index] != '\0'; ++index) {
    marker.push_back(bytes[index]);
  }
  return marker;
}

}  // namespace corvelle::updater
