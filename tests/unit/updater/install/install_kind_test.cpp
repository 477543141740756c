// A package's format from its first bytes: every signature, with trailing bytes and cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater/install/install_kind.h"

namespace corvelle::updater {
namespace {

struct FormatCase {
  std::string label;
  std::vector<std::uint8_t> bytes;
  std::optional<PackageFormat> expected;  // nullopt: refused as an unknown format
};

class PackageFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PackageFormatTest, JudgesTheFirstBytes) {
  const FormatCase& c = GetParam();
  Result<PackageFormat> format = classifyPackage(c.bytes);
  if (c.expected) {
    ASSERT_TRUE(format.ok()) << format.error().message;
    EXPECT_EQ(*format, *c.expected);
  } else {
    ASSERT_FALSE(format.ok());
    EXPECT_EQ(format.error().message, "invalid updater binary format");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, PackageFormatTest,
    ::testing::Values(
        FormatCase{"zip_local", {0x50, 0x4B, 0x03, 0x04}, PackageFormat::Zip},
        FormatCase{"zip_empty", {0x50, 0x4B, 0x05, 0x06, 0x00}, PackageFormat::Zip},
        FormatCase{"zip_spanned", {0x50, 0x4B, 0x07, 0x08, 0xFF}, PackageFormat::Zip},
        FormatCase{"zip_spanned_local",
                   {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04},
                   PackageFormat::Zip},
        FormatCase{"zip_spanned_then_other",
                   {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x05},
                   std::nullopt},
        FormatCase{
            "zip_spanned_cut_short", {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}, std::nullopt},
        FormatCase{"zip_local_cut_short", {0x50, 0x4B, 0x03}, std::nullopt},
        FormatCase{"pk_then_other", {0x50, 0x4B, 0x01, 0x02}, std::nullopt},
        FormatCase{"executable_three_bytes", {0x4D, 0x5A, 0x00}, PackageFormat::Nsis},
        FormatCase{"executable_exactly_mz", {0x4D, 0x5A}, PackageFormat::Nsis},
        FormatCase{"lowercase_mz", {0x6D, 0x7A, 0x00}, std::nullopt},
        FormatCase{"one_byte_m", {0x4D}, std::nullopt}, FormatCase{"empty", {}, std::nullopt},
        FormatCase{
            "compound_file", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, PackageFormat::Msi},
        FormatCase{"compound_file_with_body",
                   {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00},
                   PackageFormat::Msi},
        FormatCase{
            "compound_file_cut_short", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt},
        FormatCase{"compound_file_last_byte_wrong",
                   {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE0},
                   std::nullopt},
        FormatCase{"text", {'h', 'e', 'l', 'l', 'o'}, std::nullopt}),
    [](const auto& param) { return param.param.label; });

}  // namespace
}  // namespace corvelle::updater
