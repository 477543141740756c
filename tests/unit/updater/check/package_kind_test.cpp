#include "platform/updater/check/package_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace corvelle::updater {
namespace {

TEST(PackageKind, EachCodeNamesItsKindAndAnythingElseIsUnknown) {
  const std::string prefix(kPackageKindPrefix);
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {prefix + "DEB", "deb"},
      {prefix + "RPM", "rpm"},
      {prefix + "APP", "appimage"},
      {prefix + "MSI", "msi"},
      {prefix + "NSS", "nsis"},
      {prefix + "BIN", "executable"},
      {prefix + "nss", std::nullopt},
      {prefix + "XYZ", std::nullopt},
      {prefix + "NSSX", std::nullopt},
      {prefix + "NS", std::nullopt},
      {"corvelle.package-kind.v2NSS", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [marker, kind] : cases) {
    EXPECT_EQ(packageKindFromMarker(marker), kind) << marker;
  }
}

// A packaging step looks for the prefix followed by three capital letters and a NUL; the prefix
// alone also appears where the program compares against it.
TEST(PackageKind, TheMarkerSitsInTheExecutableOnceWhereAPackagingStepFindsIt) {
  const std::string marker = packageKindMarker();
  ASSERT_EQ(marker.size(), kPackageKindMarkerLength);
  EXPECT_EQ(packageKindFromMarker(marker), "executable");
  std::ifstream self("/proc/self/exe", std::ios::binary | std::ios::ate);
  std::string image(static_cast<std::size_t>(self.tellg()), '\0');
  self.seekg(0);
  self.read(image.data(), static_cast<std::streamsize>(image.size()));
  std::vector<std::string> markers;
  for (std::size_t at = image.find(kPackageKindPrefix); at != std::string::npos;
       at = image.find(kPackageKindPrefix, at + 1)) {
    const std::string_view candidate =
        std::string_view(image).substr(at, kPackageKindMarkerLength + 1);
    if (candidate.size() == kPackageKindMarkerLength + 1 && candidate.back() == '\0' &&
        std::all_of(candidate.begin() + static_cast<long>(kPackageKindPrefix.size()),
                    candidate.end() - 1, [](char c) { return c >= 'A' && c <= 'Z'; })) {
      markers.emplace_back(candidate.substr(0, kPackageKindMarkerLength));
    }
  }
  EXPECT_EQ(markers, std::vector<std::string>{marker});
}

}  // namespace
}  // namespace corvelle::updater
