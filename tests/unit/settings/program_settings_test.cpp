#include "platform/settings/program_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

namespace corvelle::settings {
namespace {

namespace fs = std::filesystem;

struct ParseCase {
  const char* name;
  std::string text;
  bool accepted;
  std::optional<double> zoom;
};

TEST(ProgramSettingsText, ReadsStrictly) {
  const ParseCase cases[] = {
      {"empty object", "{}", true, std::nullopt},
      {"white space around", " \n{ \"zoom\" : 1.5 }\n\t", true, 1.5},
      {"integer level", R"({"zoom": 2})", true, 2.0},
      {"exponent", R"({"zoom": 12e-1})", true, 1.2},
      {"lowest level", R"({"zoom": 0.25})", true, 0.25},
      {"highest level", R"({"zoom": 5})", true, 5.0},
      {"unknown keys are skipped", R"({"theme": {"deep": [1, 2]}, "zoom": 0.8})", true, 0.8},
      {"empty file", "", false, std::nullopt},
      {"cut short", R"({"zoom": 1.)", false, std::nullopt},
      {"trailing text", R"({"zoom": 1.2} x)", false, std::nullopt},
      {"two documents", R"({} {})", false, std::nullopt},
      {"array", "[1.2]", false, std::nullopt},
      {"bare number", "1.2", false, std::nullopt},
      {"zoom twice", R"({"zoom": 1.2, "zoom": 1.5})", false, std::nullopt},
      {"zoom as string", R"({"zoom": "1.2"})", false, std::nullopt},
      {"zoom as boolean", R"({"zoom": true})", false, std::nullopt},
      {"zoom null", R"({"zoom": null})", false, std::nullopt},
      {"zoom zero", R"({"zoom": 0})", false, std::nullopt},
      {"zoom negative", R"({"zoom": -1.5})", false, std::nullopt},
      {"zoom below the range", R"({"zoom": 0.2})", false, std::nullopt},
      {"zoom above the range", R"({"zoom": 5.01})", false, std::nullopt},
      {"zoom overflowing", R"({"zoom": 1e400})", false, std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, std::nullopt},
      {"invalid UTF-8 in a key", "{\"\xFF\": 1}", false, std::nullopt},
      {"comment", "{/* */}", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = parseProgramSettingsText(c.text);
    ASSERT_EQ(settings.ok(), c.accepted) << (settings ? "" : settings.error().message);
    if (settings) {
      EXPECT_EQ(settings->zoom, c.zoom);
    }
  }
}

TEST(ProgramSettingsText, RefusesTooLargeAndTooDeep) {
  std::string large = R"({"zoom": 1.5, "pad": ")" + std::string(kMaxSettingsFileSize, 'x') + "\"}";
  EXPECT_FALSE(parseProgramSettingsText(large).ok());
  // Deep nesting in a skipped key is refused before anything walks it.
  std::string deep = R"({"other": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(parseProgramSettingsText(deep).ok());
}

TEST(ProgramSettingsText, WritesWhatReadsBack) {
  EXPECT_EQ(formatProgramSettingsText({}), "{}");
  EXPECT_EQ(formatProgramSettingsText({.zoom = 1.1}), "{\n  \"zoom\": 1.1\n}");
  for (double level : {0.25, 0.3, 0.67, 1.1, 1.33, 2.4, 5.0, 1.0 / 3.0}) {
    SCOPED_TRACE(level);
    auto back = parseProgramSettingsText(formatProgramSettingsText({.zoom = level}));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->zoom, level);  // bit for bit
  }
}

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("corvelle-settings-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path file() const { return folder_ / "config" / std::string(kSettingsFileName); }
  void put(const std::string& text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
};

TEST_F(SettingsFolder, MissingFileGivesTheDefaultsAndOtherKindsOfFileAreRefused) {
  auto missing = readProgramSettingsFile(file());
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, ProgramSettings{});

  fs::create_directories(file());
  EXPECT_FALSE(readProgramSettingsFile(file()).ok());  // a folder under the file's name
  fs::remove(file());

  put(std::string(kMaxSettingsFileSize + 10, ' ') + "{}");
  EXPECT_FALSE(readProgramSettingsFile(file()).ok());
}

TEST_F(SettingsFolder, ZoomIsKeptAcrossRunsAndResetRemovesIt) {
  {
    ZoomMemory memory(file());
    EXPECT_EQ(memory.level(), 1.0);
    ASSERT_TRUE(memory.remember(1.2).ok());  // also makes the folder
  }
  EXPECT_EQ(contents(), "{\n  \"zoom\": 1.2\n}");
  {
    ZoomMemory memory(file());
    EXPECT_EQ(memory.level(), 1.2);
    ASSERT_TRUE(memory.remember(1.0).ok());
  }
  EXPECT_EQ(contents(), "{}");
  EXPECT_EQ(ZoomMemory(file()).level(), 1.0);
}

TEST_F(SettingsFolder, ADamagedFileIsIgnoredAndReplacedByTheNextSave) {
  for (const char* damaged :
       {"{\"zoom\": 1.", "{\"zoom\": 40}", "\0\0\0\0", "{\"zoom\":\"big\"}"}) {
    SCOPED_TRACE(damaged);
    put(damaged);
    ZoomMemory memory(file());
    EXPECT_EQ(memory.level(), 1.0);
    ASSERT_TRUE(memory.remember(0.9).ok());
    EXPECT_EQ(ZoomMemory(file()).level(), 0.9);
  }
}

TEST_F(SettingsFolder, InvalidLevelsAreNotKept) {
  ZoomMemory memory(file());
  for (double level : {0.0, -1.0, 100.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(memory.remember(level).ok()) << level;
  }
  EXPECT_EQ(memory.level(), 1.0);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsFolder, AnUnchangedLevelDoesNotWriteAndAFailedSaveSaysSo) {
  put("{\n  \"zoom\": 1.5\n}");
  ZoomMemory memory(file());
  fs::remove(file());
  ASSERT_TRUE(memory.remember(1.5).ok());
  EXPECT_FALSE(fs::exists(file()));  // nothing changed, nothing written

  // The configuration folder's place is taken by a file: the save fails, the level stays.
  fs::remove_all(file().parent_path());
  std::ofstream(file().parent_path()) << "x";
  EXPECT_FALSE(memory.remember(2.0).ok());
  EXPECT_EQ(memory.level(), 2.0);
}

TEST(ZoomMemoryWithoutFolder, KeepsTheLevelInMemoryOnly) {
  ZoomMemory memory{fs::path()};
  ASSERT_TRUE(memory.remember(1.7).ok());
  EXPECT_EQ(memory.level(), 1.7);
}

}  // namespace
}  // namespace corvelle::settings
