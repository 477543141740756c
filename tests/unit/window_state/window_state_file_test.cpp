// The window-state file: every reading rule with a fixture that keeps to it and one that breaks
// it, the exact written layout, and reading from disk through the chunked buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/window_state/window_state_file.h"

namespace corvelle::window_state {
namespace {

// One complete window object with the given members spliced in place of the named key.
std::string windowObject(const std::string& replacedKey = "", const std::string& member = "") {
  // These values must stay equal to kFixtureRecord, which the accepted cases compare against. Each
  // number differs from the others, so two swapped fields would show, and each boolean is the
  // opposite of its default in SavedWindowState, so a field that was parsed but not stored would
  // show too.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"width", "\"width\": 1280"},
      {"height", "\"height\": 840"},
      {"x", "\"x\": -10"},
      {"y", "\"y\": 20"},
      {"prev_x", "\"prev_x\": 3"},
      {"prev_y", "\"prev_y\": 4"},
      {"maximized", "\"maximized\": true"},
      {"visible", "\"visible\": false"},
      {"decorated", "\"decorated\": false"},
      {"fullscreen", "\"fullscreen\": true"},
  };
  std::string text = "{";
  bool first = true;
  for (const auto& [key, line] : keys) {
    // An empty member drops the key: windowObject("x", "") gives an object without x. The default
    // replacedKey matches no key, so all ten are written. The member is raw text and may therefore
    // hold several members, a repeated key or a value of the wrong type.
    const std::string& written = key == replacedKey ? member : line;
    if (written.empty()) {
      continue;
    }
    // The comma goes before each written member except the first, so dropping "width", the first
    // key, leaves no stray comma that would make the text fail for another reason.
    text += (first ? "" : ", ") + written;
    first = false;
  }
  return text + "}";
}

// The parsed form of windowObject() without arguments; change the two together.
const SavedWindowState kFixtureRecord{.width = 1280,
                                      .height = 840,
                                      .x = -10,
                                      .y = 20,
                                      .prevX = 3,
                                      .prevY = 4,
                                      .maximized = true,
                                      .visible = false,
                                      .decorated = false,
                                      .fullscreen = true};

// The value is inserted unchecked, so a refused case can put something other than an object there:
// table("1") gives {"main": 1}.
std::string table(const std::string& windowValue) {
  return "{\"main\": " + windowValue + "}";
}

// Holds the whole expected map, so an entry too many fails a case just as a missing one does.
struct AcceptCase {
  std::string name;
  std::string text;
  WindowStateMap expected;
};

// Covers the edges of what may be read: width from 0 to 4294967295 and x from -2147483648 to
// 2147483647, both ends included. The refused cases below take the values one step outside.
TEST(ParseWindowStateText, AcceptsWhatKeepsToEveryRule) {
  // Changes one field of a copy, so the other nine must still be read as in the fixture.
  auto withWidth = [](uint32_t width) {
    auto r = kFixtureRecord;
    r.width = width;
    return r;
  };
  auto withX = [](int32_t x) {
    auto r = kFixtureRecord;
    r.x = x;
    return r;
  };
  const std::vector<AcceptCase> cases = {
      {"empty table", "{}", {}},
      {"one window", table(windowObject()), {{"main", kFixtureRecord}}},
      {"white space around the value",
       " \t\r\n" + table(windowObject()) + "\n\n \t",
       {{"main", kFixtureRecord}}},
      {"keys in any order",
       R"({"w": {"fullscreen": true, "decorated": false, "visible": false, "maximized": true,
          "prev_y": 4, "prev_x": 3, "y": 20, "x": -10, "height": 840, "width": 1280}})",
       {{"w", kFixtureRecord}}},
      {"the later of two members with one label counts",
       "{\"main\": " + windowObject("width", "\"width\": 1") + ", \"other\": " + windowObject() +
           ", \"main\": " + windowObject("width", "\"width\": 2") + "}",
       {{"main", withWidth(2)}, {"other", kFixtureRecord}}},
      {"unknown scalar keys skipped",
       table(windowObject("width", R"("width": 9, "extra": null,
          "note": "text", "n": 1.5, "b": true)")),
       {{"main", withWidth(9)}}},
      {"unknown nested values skipped, duplicates inside them included",
       table(windowObject(
           "width",
           R"("width": 9, "extra": {"a": [1, {"width": "x"}, []], "a": {}}, "list": [[{}]])")),
       {{"main", withWidth(9)}}},
      {"an unknown key may repeat",
       table(windowObject("width", R"("width": 9, "extra": 1, "extra": 2)")),
       {{"main", withWidth(9)}}},
      {"largest width",
       table(windowObject("width", R"("width": 4294967295)")),
       {{"main", withWidth(4294967295u)}}},
      {"zero width", table(windowObject("width", R"("width": 0)")), {{"main", withWidth(0)}}},
      {"smallest x",
       table(windowObject("x", R"("x": -2147483648)")),
       {{"main", withX(-2147483648)}}},
      {"largest x", table(windowObject("x", R"("x": 2147483647)")), {{"main", withX(2147483647)}}},
      {"escaped and non-ASCII labels",
       R"({"caf\u00e9 \"\\\n": )" + windowObject() + ", \"\xE6\x97\xA5\": " + windowObject() +
           ", \"\": " + windowObject() + "}",
       {{"caf\xC3\xA9 \"\\\n", kFixtureRecord},
        {"\xE6\x97\xA5", kFixtureRecord},
        {"", kFixtureRecord}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseWindowStateText(c.text);
    // Stops the test at the first refused case, because the parsed value below may be read only on
    // success.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected);
  }
}

// Needs no expected map, since a refusal yields an error and no partial result.
struct RefuseCase {
  std::string name;
  std::string text;
};

// Refusal is all or nothing: one broken window discards the good ones beside it. A broken member
// is refused even when a later one with the same label would replace it, so each member has to be
// checked as it is read and not just in the final map.
TEST(ParseWindowStateText, RefusesTheWholeFileWhenAnyRuleIsBroken) {
  const std::string good = windowObject();
  // Numbers are judged by their form as well as their value: 1280.0 and 1e3 are whole numbers, yet
  // both are refused. The range cases sit one past the limits, such as 4294967296 for width and
  // -2147483649 for x. The prev_y value still fits a signed 64-bit integer, so it must be caught
  // by the 32-bit range check, while the twenty-digit width does not fit 64 bits at all.
  std::vector<RefuseCase> cases = {
      {"empty text", ""},
      {"white space only", " \n "},
      {"top level is an array", "[" + good + "]"},
      {"top level is a string", "\"main\""},
      {"top level is a number", "1"},
      {"top level is null", "null"},
      {"text after the value", table(good) + " x"},
      {"a second value", "{}{}"},
      {"a comment after the value", "{} // note"},
      {"a byte-order mark before the value", "\xEF\xBB\xBF{}"},
      {"a comment inside", "{/* note */}"},
      {"trailing comma", "{\"main\": " + good + ",}"},
      {"unterminated", "{\"main\": " + good},
      {"single-quoted label", "{'main': " + good + "}"},
      {"window value is a number", table("1")},
      {"window value is an array", table("[1280, 840, 0, 0, 0, 0, false, true, true, false]")},
      {"window value is null", table("null")},
      {"window value is a string", table("\"x\"")},
      {"window value is an empty object", table("{}")},
      {"a known key twice", table(windowObject("width", R"("width": 1, "width": 1)"))},
      {"width as text", table(windowObject("width", R"("width": "1280")"))},
      {"width with a fraction", table(windowObject("width", R"("width": 1280.0)"))},
      {"width with an exponent", table(windowObject("width", R"("width": 1e3)"))},
      {"width as a boolean", table(windowObject("width", R"("width": true)"))},
      {"width as null", table(windowObject("width", R"("width": null)"))},
      {"width as an object", table(windowObject("width", R"("width": {})"))},
      {"width as an array", table(windowObject("width", R"("width": [1280])"))},
      {"width -1", table(windowObject("width", R"("width": -1)"))},
      {"width 2^32", table(windowObject("width", R"("width": 4294967296)"))},
      {"width beyond 64 bits", table(windowObject("width", R"("width": 99999999999999999999)"))},
      {"x 2^31", table(windowObject("x", R"("x": 2147483648)"))},
      {"x below -2^31", table(windowObject("x", R"("x": -2147483649)"))},
      {"prev_y far out of range",
       table(windowObject("prev_y", R"("prev_y": -9223372036854775808)"))},
      {"maximized as 1", table(windowObject("maximized", R"("maximized": 1)"))},
      {"visible as text", table(windowObject("visible", R"("visible": "true")"))},
      {"fullscreen as null", table(windowObject("fullscreen", R"("fullscreen": null)"))},
      {"a good window before a broken one",
       "{\"main\": " + good + ", \"other\": " + windowObject("x", "") + "}"},
      {"a broken member that a later one with its label would replace",
       "{\"main\": " + windowObject("x", "") + ", \"main\": " + good + "}"},
      {"invalid UTF-8 in a label", "{\"\xC3\x28\": " + good + "}"},
      {"invalid UTF-8 in a skipped string",
       table(windowObject("width", "\"width\": 1, \"n\": \"\xFF\""))},
      {"raw control character in a label", "{\"a\nb\": " + good + "}"},
  };
  // Adds one case per key, because every key is required and a missing one does not fall back to a
  // default. The loop variable is a std::string so that "missing " + key joins text; two plain
  // literals could not be added.
  for (const std::string key : {"width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                                "visible", "decorated", "fullscreen"}) {
    cases.push_back({"missing " + key, table(windowObject(key, ""))});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseWindowStateText(c.text);
    ASSERT_FALSE(parsed.ok());
    // A refusal must also carry a message, since callers have nothing else to report.
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

// Looks just for the quoted key, once for a missing member and once for a bad value, so the rest
// of the wording can change without breaking the test.
TEST(ParseWindowStateText, SaysWhatIsWrong) {
  EXPECT_NE(
      parseWindowStateText(table(windowObject("prev_y", ""))).error().message.find("\"prev_y\""),
      std::string::npos);
  EXPECT_NE(
      parseWindowStateText(table(windowObject("x", R"("x": 1.5)"))).error().message.find("\"x\""),
      std::string::npos);
}

// ---- Writing --------------------------------------------------------------------------------

TEST(FormatWindowStateText, WritesTheFixedLayout) {
  // Puts both ends of the signed 32-bit range in prevX and prevY, and a zero and a negative number
  // in the position, to check that they are written in full.
  const SavedWindowState main{.width = 1280,
                              .height = 840,
                              .x = -7,
                              .y = 0,
                              .prevX = 2147483647,
                              .prevY = -2147483648,
                              .maximized = true,
                              .visible = true,
                              .decorated = false,
                              .fullscreen = false};
  // An empty table is written without a line break inside the braces.
  EXPECT_EQ(formatWindowStateText({}), "{}");
  // The whole text is compared, which pins the key order, the two-space steps of indentation and
  // the absence of a line break after the last brace.
  EXPECT_EQ(formatWindowStateText({{"main", main}}),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1280,\n"
            "    \"height\": 840,\n"
            "    \"x\": -7,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 2147483647,\n"
            "    \"prev_y\": -2147483648,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // The second window pins the defaults as well: visible and decorated are true, the rest zero or
  // false. A comma follows the first window but not the last.
  EXPECT_EQ(formatWindowStateText(
                {{"a", SavedWindowState{.width = 4294967295u}}, {"b", SavedWindowState{}}}),
            "{\n"
            "  \"a\": {\n"
            "    \"width\": 4294967295,\n"
            "    \"height\": 0,\n"
            "    \"x\": 0,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  },\n"
            "  \"b\": {\n"
            "    \"width\": 0,\n"
            "    \"height\": 0,\n"
            "    \"x\": 0,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

// Checks the escapes in the text first and then the round trip, because a writer and reader that
// shared the same mistake would still agree with each other.
TEST(FormatWindowStateText, EscapesLabelsAndReadsThemBack) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL and the "end" after it; a plain literal turned into a
  // string would stop at the NUL. The widths differ so that records attached to the wrong label
  // would show.
  const WindowStateMap entries = {
      {"quote\" back\\slash", SavedWindowState{.width = 1}},
      {"line\nfeed\ttab\x01 nul\0end"s, SavedWindowState{.width = 2}},
      {"caf\xC3\xA9 \xF0\x9F\x93\x9D / slash", SavedWindowState{.width = 3}},
  };
  const auto text = formatWindowStateText(entries);
  EXPECT_NE(text.find(R"("quote\" back\\slash": {)"), std::string::npos) << text;
  // Line feed and tab have short escapes, while the other control characters here take the
  // four-digit form. The next check shows that non-ASCII characters and the slash are written as
  // they are.
  EXPECT_NE(text.find(R"("line\nfeed\ttab\u0001 nul\u0000end": {)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"caf\xC3\xA9 \xF0\x9F\x93\x9D / slash\": {"), std::string::npos) << text;
  const auto parsed = parseWindowStateText(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(*parsed, entries);
}

// The parser refuses invalid UTF-8 in a label, so writing the byte FF unchanged would make the
// whole file unreadable at the next load. Replacing it loses the exact label but keeps the other
// windows.
TEST(FormatWindowStateText, ALabelThatIsNotUtf8IsWrittenReadably) {
  const auto text = formatWindowStateText({{"bad\xFF", SavedWindowState{}}});
  const auto parsed = parseWindowStateText(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->count("bad\xEF\xBF\xBD"), 1u);  // U+FFFD stands in for the stray byte
}

// ---- Reading from disk --------------------------------------------------------------------

class ReadWindowStateFileTest : public ::testing::Test {
 protected:
  // Unlike a store that saves its own file, write() does not create folders, so the folder has to
  // exist before a test starts.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("window-state-file-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Replaces the same file on each call. Binary mode keeps the bytes as given, and the temporary
  // stream closes at the end of its statement, so the text is on disk before the path reaches the
  // reader.
  std::filesystem::path write(const std::string& text) {
    const auto path = folder_ / ".window-state.json";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path folder_;
};

TEST_F(ReadWindowStateFileTest, ReadsAFileLargerThanTheBufferAcrossChunkBorders) {
  // Many windows and a long skipped string make tokens straddle every 8192-byte border.
  WindowStateMap entries;
  // Width i and x -i tie each record to its label, so bytes lost or repeated at a chunk border
  // would show up as a wrong entry.
  for (int i = 0; i < 300; ++i) {
    entries["window-" + std::to_string(i)] =
        SavedWindowState{.width = static_cast<uint32_t>(i), .x = -i};
  }
  auto text = formatWindowStateText(entries);
  // Guards the test itself: if the buffer grew, the text might fit in a few reads and the borders
  // would go untested.
  ASSERT_GT(text.size(), 4 * kReadBufferSize);
  // Inserts just before the closing brace, which is the last character of the formatted text. The
  // line break already there ends up before the comma, where JSON allows it. The run of 20000
  // letters is longer than two 8192-byte chunks, so the string must carry on through at least one
  // whole chunk.
  text.insert(text.size() - 1,
              ",\n  \"padding\": " + windowObject("width", "\"width\": 5, \"n\": \"" +
                                                               std::string(20000, 'p') + "\""));
  // The long "n" is an unknown key and is skipped, so width is the one difference from the
  // fixture.
  entries["padding"] = kFixtureRecord;
  entries["padding"].width = 5;
  const auto parsed = readWindowStateFile(write(text));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(*parsed, entries);
}

TEST_F(ReadWindowStateFileTest, AppliesTheRulesToTheWholeFile) {
  // A damaged tail beyond the first buffer still refuses the file.
  auto text = formatWindowStateText({{"main", kFixtureRecord}});
  // Trailing white space is allowed, so the final x alone is what breaks the rules. It lies more
  // than two buffers in, so a reader that stopped once the table closed would wrongly accept the
  // file.
  text += std::string(kReadBufferSize * 2, ' ') + "x";
  EXPECT_FALSE(readWindowStateFile(write(text)).ok());
}

TEST_F(ReadWindowStateFileTest, RefusesWhatIsNotAReadableFile) {
  EXPECT_FALSE(readWindowStateFile(folder_ / "missing.json").ok());
  // On POSIX systems a directory can often be opened for reading and fails at the first read, so a
  // check of the open alone may not be enough.
  std::filesystem::create_directories(folder_ / "dir.json");
  EXPECT_FALSE(readWindowStateFile(folder_ / "dir.json").ok());
  EXPECT_FALSE(readWindowStateFile(write("")).ok());
  EXPECT_FALSE(readWindowStateFile(write("\xEF\xBB\xBF{}")).ok());
  // Uses the same path as the two refusals before it, which shows that those came from the content
  // and not from the location.
  EXPECT_TRUE(readWindowStateFile(write("{}")).ok());
}

}  // namespace
}  // namespace corvelle::window_state
