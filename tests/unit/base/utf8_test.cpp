#include "platform/base/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace corvelle::utf8 {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// One row per kind of input: how it reads sequence by sequence, where the checker stops, and
// what repairing and converting it gives.
struct Utf8Case {
  std::string name;
  std::string input;
  std::vector<std::size_t> lengths;  // of each sequence (or maximal subpart) in turn
  std::size_t firstInvalid;          // the input's size when it is well-formed
  std::string repaired;
  std::u16string utf16;
};

const std::vector<Utf8Case>& utf8Cases() {
  static const std::vector<Utf8Case> cases = {
      {"empty", "", {}, 0, "", u""},
      {"ascii and NUL",
       std::string("a\0b", 3),
       {1, 1, 1},
       3,
       std::string("a\0b", 3),
       std::u16string(u"a\0b", 3)},
      {"two, three and four byte forms",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       {2, 3, 4},
       9,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"\u00E9\u20AC\U0001F600"},
      {"edges of each form",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80",
       {1, 2, 2, 3, 3, 4},
       15,
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80",
       u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000"},
      {"highest code point", "\xF4\x8F\xBF\xBF", {4}, 4, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"last code points before and after the surrogates",
       "\xED\x9F\xBF\xEE\x80\x80",
       {3, 3},
       6,
       "\xED\x9F\xBF\xEE\x80\x80",
       u"\uD7FF\uE000"},
      {"byte order mark is kept",
       "\xEF\xBB\xBF"
       "a",
       {3, 1},
       4,
       "\xEF\xBB\xBF"
       "a",
       u"\uFEFFa"},
      {"lone continuation byte", "a\x80z", {1, 1, 1}, 1, "a" + kFFFD + "z", u"a\uFFFDz"},
      {"bytes that never start a sequence",
       "\xC0\xC1\xF5\xFF",
       {1, 1, 1, 1},
       0,
       kFFFD + kFFFD + kFFFD + kFFFD,
       u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong two-byte slash", "\xC0\xAF", {1, 1}, 0, kFFFD + kFFFD, u"\uFFFD\uFFFD"},
      {"overlong three-byte form",
       "\xE0\x80\xAF",
       {1, 1, 1},
       0,
       kFFFD + kFFFD + kFFFD,
       u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte form",
       "\xF0\x8F\xBF\xBF",
       {1, 1, 1, 1},
       0,
       kFFFD + kFFFD + kFFFD + kFFFD,
       u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate",
       "x\xED\xA0\x80",
       {1, 1, 1, 1},
       1,
       "x" + kFFFD + kFFFD + kFFFD,
       u"x\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF",
       "\xF4\x90\x80\x80",
       {1, 1, 1, 1},
       0,
       kFFFD + kFFFD + kFFFD + kFFFD,
       u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end is one replacement",
       "ok\xF0\x9F\x98",
       {1, 1, 3},
       2,
       "ok" + kFFFD,
       u"ok\uFFFD"},
      {"cut short before ascii keeps the ascii", "\xE2\x82x", {2, 1}, 0, kFFFD + "x", u"\uFFFDx"},
      {"cut short before a new lead byte keeps the new sequence",
       "\xE2\x82\xC3\xA9",
       {2, 2},
       0,
       kFFFD + "\xC3\xA9",
       u"\uFFFD\u00E9"},
      {"a good sequence after a bad one",
       "\xF0\x80\xE2\x82\xAC",
       {1, 1, 3},
       0,
       kFFFD + kFFFD + "\xE2\x82\xAC",
       u"\uFFFD\uFFFD\u20AC"},
  };
  return cases;
}

TEST(Utf8, ReadsEachSequenceOrMaximalSubpartInTurn) {
  for (const Utf8Case& c : utf8Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at < c.input.size();) {
      const Decoded decoded = decodeAt(c.input, at);
      ASSERT_GE(decoded.length, 1u);
      if (decoded.wellFormed) {
        EXPECT_EQ(encode(decoded.codePoint), c.input.substr(at, decoded.length));
      } else {
        EXPECT_EQ(decoded.codePoint, kReplacementCharacter);
        EXPECT_GE(at, c.firstInvalid);
      }
      lengths.push_back(decoded.length);
      at += decoded.length;
    }
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(decodeAt(c.input, c.input.size()).length, 0u);
  }
}

TEST(Utf8, ChecksRepairsAndConvertsByOneRule) {
  for (const Utf8Case& c : utf8Cases()) {
    SCOPED_TRACE(c.name);
    const bool valid = c.firstInvalid == c.input.size();
    EXPECT_EQ(firstInvalidByte(c.input), c.firstInvalid);
    EXPECT_EQ(isValid(c.input), valid);
    EXPECT_EQ(replaceInvalid(c.input), c.repaired);
    EXPECT_EQ(toUtf16(c.input), c.utf16);
    EXPECT_EQ(fromUtf16(c.utf16), c.repaired);
    const auto checked = toUtf16Checked(c.input);
    ASSERT_EQ(checked.ok(), valid);
    if (valid) {
      EXPECT_EQ(*checked, c.utf16);
    } else {
      EXPECT_NE(checked.error().message.find("byte " + std::to_string(c.firstInvalid)),
                std::string::npos)
          << checked.error().message;
    }
  }
}

TEST(Utf8, CheckedConversionSaysWhenTheTextEndsInsideASequence) {
  const auto cut = toUtf16Checked("ab\xE2\x82");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message, "UTF-8 sequence cut short at byte 2");
  const auto broken = toUtf16Checked("ab\xE2\x82x");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "malformed UTF-8 at byte 2");
}

TEST(Utf8, WritesOnlyScalarValues) {
  struct Case {
    char32_t code;
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {0x00, std::string(1, '\0'), std::u16string(1, u'\0')},
      {0x7F, "\x7F", u"\u007F"},
      {0x80, "\xC2\x80", u"\u0080"},
      {0x7FF, "\xDF\xBF", u"\u07FF"},
      {0x800, "\xE0\xA0\x80", u"\u0800"},
      {0xFFFF, "\xEF\xBF\xBF", u"\uFFFF"},
      {0x10000, "\xF0\x90\x80\x80", u"\U00010000"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {0xD800, kFFFD, u"\uFFFD"},
      {0xDFFF, kFFFD, u"\uFFFD"},
      {0x110000, kFFFD, u"\uFFFD"},
      {0xFFFFFFFF, kFFFD, u"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned long>(c.code));
    EXPECT_EQ(encode(c.code), c.utf8);
    std::u16string wide;
    appendUtf16(wide, c.code);
    EXPECT_EQ(wide, c.utf16);
  }
}

TEST(Utf16, PairsSurrogatesAndReplacesUnpairedOnes) {
  struct Case {
    std::string name;
    std::u16string input;
    std::string narrow;
    std::size_t badUnit;  // the input's size when it is well-formed
  };
  const std::vector<Case> cases = {
      {"empty", u"", "", 0},
      {"basic plane", u"a\u00E9\u20AC\uFFFF", "a\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF", 4},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", 2},
      {"lone high at the end", u"a\xD83D", "a" + kFFFD, 1},
      {"lone high before a letter", u"\xD83Dz", kFFFD + "z", 0},
      {"lone low", u"\xDE00z", kFFFD + "z", 0},
      {"low then high is two unpaired", u"\xDE00\xD83D", kFFFD + kFFFD, 0},
      {"two lows are two unpaired", u"\xDE00\xDE00", kFFFD + kFFFD, 0},
      {"two highs then a low pairs the second", u"\xD83D\xD83D\xDE00", kFFFD + "\xF0\x9F\x98\x80",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fromUtf16(c.input), c.narrow);
    const auto checked = fromUtf16Checked(c.input);
    ASSERT_EQ(checked.ok(), c.badUnit == c.input.size());
    if (checked.ok()) {
      EXPECT_EQ(*checked, c.narrow);
      EXPECT_EQ(toUtf16(*checked), c.input);
    } else {
      EXPECT_EQ(checked.error().message,
                "unpaired UTF-16 surrogate at unit " + std::to_string(c.badUnit));
    }
  }
}

}  // namespace
}  // namespace corvelle::utf8
