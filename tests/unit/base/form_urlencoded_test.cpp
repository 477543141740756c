/*
 * Table-driven checks of the form decoder, from its two byte-level steps up to the lookups built
 * on pairs. UTF-8 repair and percent decoding are pinned on their own first, so a failure in the
 * pair parser can be told apart from one beneath it. The parser's rows then show both steps at
 * work inside names and values. The lookup of a single name is checked against fixed answers and
 * finally against the full parse, so the two readings of the same text cannot drift apart.
 */
#include "platform/base/form_urlencoded.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvelle {
namespace {

// One copy stands for one replacement, so the number of copies in an expected value is itself
// under test. Being a std::string, it can be joined to literals with +.
const std::string kFFFD = "\xEF\xBF\xBD";

struct Utf8Case {
  std::string name;
  std::string input;
  std::string expected;
};

// A run that could still have become a valid sequence is replaced as a whole, while a byte that
// cannot continue it is looked at afresh. In E2 82 78 the first two bytes give one replacement and
// the x survives. In E0 80 AF the 80 may not follow E0, so each of the three bytes gives its own.
TEST(Utf8Replace, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
  const std::vector<Utf8Case> cases = {
      {"ascii", "verifier-_09", "verifier-_09"},
      {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"byte order mark is kept",
       "\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},
      {"NUL passes", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"lone continuation byte", "a\x80z", "a" + kFFFD + "z"},
      {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", kFFFD + kFFFD + kFFFD + kFFFD},
      {"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
      {"overlong three-byte form", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
      {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"truncated at the end is one replacement", "\xF0\x9F\x98", kFFFD},
      {"truncated before ascii keeps the ascii", "\xE2\x82x", kFFFD + "x"},
      {"truncated before a new lead byte keeps the new sequence", "\xE2\x82\xC3\xA9",
       kFFFD + "\xC3\xA9"},
      // The mixed example of the Unicode Standard, chapter 3 (U+FFFD substitution of maximal
      // subparts).
      {"unicode standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFFFD + kFFFD + kFFFD + "b" + kFFFD + "c" + kFFFD + kFFFD + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8Replace(c.input), c.expected);
  }
}

// Decoding is a single pass whose output is not read again: %2525 becomes %25, not a bare percent
// sign. A % without two hex digits stays and reading goes on at the next character, so %%41 gives
// %A. The plus sign is left alone here, and %FF comes out as a raw byte without UTF-8 repair.
TEST(PercentDecodeBytes, DecodesOnlyCompleteEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%41%62", "Ab"}, {"%2d%2D", "--"}, {"%", "%"},
      {"%4", "%4"},     {"%4g", "%4g"},   {"%zz%41", "%zzA"},
      {"%%41", "%A"},   {"100%", "100%"}, {"%00", std::string(1, '\0')},
      {"%FF", "\xFF"},  {"%2525", "%25"}, {"+", "+"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(percentDecodeBytes(input), expected);
  }
}

struct FormCase {
  std::string input;
  std::vector<FormPair> expected;
};

// Splitting comes before decoding, so the escaped separators in %26=%3D end up as data. Likewise a
// plus becomes a space before escapes are decoded, or %2B would turn into a space too. Empty
// pieces between ampersands vanish, yet a lone = is a pair with empty name and value.
TEST(ParseFormUrlencoded, SplitsDecodesAndKeepsOrder) {
  const std::vector<FormCase> cases = {
      {"", {}},
      {"&&&", {}},
      {"a=b", {{"a", "b"}}},
      {"a=b&c=d&a=e", {{"a", "b"}, {"c", "d"}, {"a", "e"}}},
      {"&&a=b&&c&", {{"a", "b"}, {"c", ""}}},
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"=", {{"", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a%2Bb=%2B", {{"a+b", "+"}}},
      {"%26=%3D", {{"&", "="}}},
      {"k=%zz%4", {{"k", "%zz%4"}}},
      {"%E2%82%AC=%C3%A9", {{"\xE2\x82\xAC", "\xC3\xA9"}}},
      {"k=%FF%C3", {{"k", kFFFD + kFFFD}}},
      {"k=\xFF", {{"k", kFFFD}}},
      {"k=%F0%9F%98", {{"k", kFFFD}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parseFormUrlencoded(c.input), c.expected);
  }
}

struct FindCase {
  std::string input;
  // Empty optional means no pair has the name; an empty string means the pair is there without a
  // value.
  std::optional<std::string> expected;
};

TEST(FindFirstFormValue, TheFirstPairWithTheDecodedNameDecides) {
  const std::vector<FindCase> cases = {
      {"verifier=abc", "abc"},
      {"x=1&verifier=abc&y=2", "abc"},
      {"verifier=bad.&verifier=good", "bad."},
      {"verifier=&verifier=good", ""},
      {"verifier&verifier=good", ""},
      {"&&verifier=abc", "abc"},
      {"veri%66ier=abc", "abc"},
      {"verifier=a%2Db", "a-b"},
      {"verifier=a+b", "a b"},
      {"verifier=a%2Bb", "a+b"},
      {"verifier=a=b", "a=b"},
      {"verifier=%FF", kFFFD},
      {"", std::nullopt},
      {"x=verifier", std::nullopt},
      {"Verifier=abc", std::nullopt},
      {"verifier%3Dabc", std::nullopt},
      {"verifier+=abc", std::nullopt},
      {"verifierx=abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(findFirstFormValue(c.input, "verifier"), c.expected);
  }
}

TEST(FindFirstFormValue, AgreesWithTheFirstMatchOfTheFullParse) {
  const std::vector<std::string> inputs = {
      "a=1&b=2&a=3", "b&a", "%61=x&a=y", "a+=1&a%20=2&a=3", "&=&a=&a=z", "c=d",
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    std::optional<std::string> expected;
    // In the row a+=1&a%20=2&a=3 the first two names both decode to "a" plus a space, so the match
    // is 3.
    for (const auto& [name, value] : parseFormUrlencoded(input)) {
      if (name == "a") {
        expected = value;
        break;
      }
    }
    EXPECT_EQ(findFirstFormValue(input, "a"), expected);
  }
}

}  // namespace
}  // namespace corvelle
