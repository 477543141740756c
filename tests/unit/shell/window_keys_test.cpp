#include "platform/shell/window_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvelle::shell {
namespace {

struct NamedKey {
  std::string name;
  std::optional<WindowKey> key;
};

TEST(WindowKeys, NamesThePageReportsMapToTheWindowsUseOrToNothing) {
  const NamedKey cases[] = {
      {"F11", WindowKey::toggleFullscreen},
      {"Escape", WindowKey::leaveFullscreen},
      {"Ctrl+W", WindowKey::close},
      {"Ctrl+Q", WindowKey::close},
      {"Ctrl+F", WindowKey::find},
      {"F3", WindowKey::findNext},
      {"Shift+F3", WindowKey::findPrevious},
      {"Ctrl+G", WindowKey::findNext},
      {"Ctrl+Shift+G", WindowKey::findPrevious},
      // With another modifier the key is another one, and the page's or the system's.
      {"Ctrl+Shift+W", std::nullopt},
      {"Ctrl+Shift+F", std::nullopt},
      {"Shift+F11", std::nullopt},
      {"Ctrl+F11", std::nullopt},
      {"Shift+Escape", std::nullopt},
      {"Alt+F3", std::nullopt},
      {"Ctrl+Alt+W", std::nullopt},
      {"Meta+W", std::nullopt},
      {"Ctrl+Meta+W", std::nullopt},
      // Letters without Control are typing.
      {"W", std::nullopt},
      {"Shift+G", std::nullopt},
      // Not the script's spelling: lower case, modifiers out of order or twice, stray text.
      {"Ctrl+w", std::nullopt},
      {"ctrl+W", std::nullopt},
      {"Shift+Ctrl+G", std::nullopt},
      {"Ctrl+Ctrl+W", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+WW", std::nullopt},
      {"F11 ", std::nullopt},
      {"", std::nullopt},
      {std::string("F1\0"
                   "1",
                   4),
       std::nullopt},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(windowKeyNamed(entry.name), entry.key) << '"' << entry.name << '"';
  }
}

TEST(WindowKeys, VirtualKeysMapAsTheirNames) {
  EXPECT_EQ(windowKeyOf(0x7A, false, false, false), WindowKey::toggleFullscreen);
  EXPECT_EQ(windowKeyOf('W', true, false, false), WindowKey::close);
  EXPECT_EQ(windowKeyOf('G', true, true, false), WindowKey::findPrevious);
  EXPECT_EQ(windowKeyOf(0x72, false, true, false), WindowKey::findPrevious);
  EXPECT_EQ(windowKeyOf('W', true, false, true), std::nullopt);  // AltGr is Ctrl+Alt
  EXPECT_EQ(windowKeyOf('Z', true, false, false), std::nullopt);
  EXPECT_EQ(windowKeyOf(0x1B, true, false, false), std::nullopt);
}

TEST(WindowKeys, FindMatchTextFromTheEnginesCount) {
  EXPECT_EQ(findMatchText(2, 3), "2 of 3");
  EXPECT_EQ(findMatchText(3, 3), "3 of 3");
  EXPECT_EQ(findMatchText(-1, 0), "No results");
  EXPECT_EQ(findMatchText(1, 0), "No results");
  // Before the engine names the active match, and after the count shrank under it.
  EXPECT_EQ(findMatchText(-1, 4), "1 of 4");
  EXPECT_EQ(findMatchText(7, 4), "1 of 4");
}

}  // namespace
}  // namespace corvelle::shell
