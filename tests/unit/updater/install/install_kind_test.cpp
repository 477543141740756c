// A package's kind from its first bytes: every signature, with trailing bytes and cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater/install/install_kind.h"

namespace corvelle::updater {
namespace {

struct KindCase {
  std::string label;
  std::vector<std::uint8_t> bytes;
  std::optional<PackageKind> expected;  // nullopt: refused as an unknown format
};

class PackageKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(PackageKindTest, JudgesTheFirstBytes) {
  const KindCase& c = GetParam();
  Result<PackageKind> kind = classifyPackage(c.bytes);
  if (c.expected) {
    ASSERT_TRUE(kind.ok()) << kind.error().message;
    EXPECT_EQ(*kind, *c.expected);
  } else {
    ASSERT_FALSE(kind.ok());
    EXPECT_EQ(kind.error().message, "invalid updater binary format");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, PackageKindTest,
    ::testing::Values(
        KindCase{"zip_local", {0x50, 0x4B, 0x03, 0x04}, PackageKind::Zip},
        KindCase{"zip_empty", {0x50, 0x4B, 0x05, 0x06, 0x00}, PackageKind::Zip},
        KindCase{"zip_spanned", {0x50, 0x4B, 0x07, 0x08, 0xFF}, PackageKind::Zip},
        KindCase{"zip_spanned_local",
                 {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04},
                 PackageKind::Zip},
        KindCase{"zip_spanned_then_other",
                 {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x05},
                 std::nullopt},
        KindCase{"zip_spanned_cut_short", {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}, std::nullopt},
        KindCase{"zip_local_cut_short", {0x50, 0x4B, 0x03}, std::nullopt},
        KindCase{"pk_then_other", {0x50, 0x4B, 0x01, 0x02}, std::nullopt},
        KindCase{"executable_three_bytes", {0x4D, 0x5A, 0x00}, PackageKind::Nsis},
        KindCase{"executable_exactly_mz", {0x4D, 0x5A}, PackageKind::Nsis},
        KindCase{"lowercase_mz", {0x6D, 0x7A, 0x00}, std::nullopt},
        KindCase{"one_byte_m", {0x4D}, std::nullopt}, KindCase{"empty", {}, std::nullopt},
        KindCase{
            "compound_file", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, PackageKind::Msi},
        KindCase{"compound_file_with_body",
                 {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00},
                 PackageKind::Msi},
        KindCase{
            "compound_file_cut_short", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt},
        KindCase{"compound_file_last_byte_wrong",
                 {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE0},
                 std::nullopt},
        KindCase{"text", {'h', 'e', 'l', 'l', 'o'}, std::nullopt}),
    [](const auto& param) { return param.param.label; });

}  // namespace
}  // namespace corvelle::updater
