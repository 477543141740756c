/*
 * Checks that version text parses strictly, prints back unchanged and sorts in two orders. Parsing
 * is tested first, against tables of accepted and refused text; the comparison tests then rely on
 * it, writing versions as strings and turning them into values through mustParse().
 * expectAscending() runs a sorted list through whichever comparison function it is given, so both
 * orders can be held to the same lists. The update decision and the removal of a leading "v" have
 * small tables of their own.
 */
#include "platform/base/semver.h"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

namespace corvelle {
namespace {

// Returns a value, so it cannot use ASSERT_TRUE, which needs a void function. A bad text is
// recorded with EXPECT_TRUE and the test goes on with a default Version, instead of reading a
// result that holds an error.
Version mustParse(std::string_view text) {
  auto version = parseVersion(text);
  EXPECT_TRUE(version.ok()) << text << ": " << (version.ok() ? "" : version.error().message);
  return version.ok() ? *version : Version{};
}

struct ValidCase {
  std::string text;
  Version expected;
};

// Comparing the parts alone would miss a toString() that changes the text, and comparing the text
// alone would miss a parser that splits it wrongly, so each case checks both.
TEST(ParseVersion, ReadsEveryPartAndWritesTheSameTextBack) {
  // The braces hold the three numbers, the pre-release identifiers and the build identifiers. In
  // "1.2.3----RC-SNAPSHOT" the first hyphen opens the pre-release and the other three belong to
  // its first identifier. Identifiers stay text, so "001" keeps its zeros and a number past 64
  // bits fits, while the three core numbers end at 18446744073709551615.
  const std::vector<ValidCase> cases = {
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"0.1.2", {0, 1, 2, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0-0A.00a", {1, 0, 0, {"0A", "00a"}, {}}},
      {"1.0.0-alpha+001", {1, 0, 0, {"alpha"}, {"001"}}},
      {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
      {"1.2.3----RC-SNAPSHOT.12.9.1--.12+788",
       {1, 2, 3, {"---RC-SNAPSHOT", "12", "9", "1--", "12"}, {"788"}}},
      {"18446744073709551615.18446744073709551615.18446744073709551615",
       {18446744073709551615u, 18446744073709551615u, 18446744073709551615u, {}, {}}},
      {"1.0.0-99999999999999999999999", {1, 0, 0, {"99999999999999999999999"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = parseVersion(c.text);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(version.ok()) << version.error().message;
    EXPECT_EQ(*version, c.expected);
    EXPECT_EQ(toString(*version), c.text);
  }
}

TEST(ParseVersion, RefusesTextOutsideTheGrammar) {
  // The case with a NUL passes its length, 6, because a string made from the bare literal would
  // stop at the NUL and become the valid "1.2.3". "1.2.3-01" is refused for its leading zero,
  // though "0A" is accepted above, as it is not a number. The last three overflow the major, minor
  // and patch numbers in turn.
  const std::vector<std::string> cases = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "1..3",
      "1.2.",
      ".1.2",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "v1.2.3",
      "V1.2.3",
      " 1.2.3",
      "1.2.3 ",
      "1.2.3\n",
      std::string("1.2.3\0", 6),
      "-1.2.3",
      "+1.2.3",
      "1.-2.3",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-+build",
      "1.2.3-01",
      "1.2.3-alpha.01",
      "1.2.3-a..b",
      "1.2.3-a.",
      "1.2.3-.a",
      "1.2.3+a..b",
      "1.2.3+a.",
      "1.2.3-alpha_beta",
      "1.2.3+a+b",
      "1.2.3-\xC3\xA9",
      "1.2.3-a b",
      "a.b.c",
      "1.2.x",
      "18446744073709551616.0.0",
      "0.99999999999999999999.0",
      "0.0.18446744073709551616",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto version = parseVersion(text);
    // The streamed text is evaluated only if the expectation fails, which means a version was
    // parsed, so the dereference does not meet an error.
    EXPECT_FALSE(version.ok()) << toString(*version);
  }
}

TEST(ParseVersion, ErrorsNameTheTextAndTheFault) {
  const auto leadingZero = parseVersion("1.02.3");
  ASSERT_FALSE(leadingZero.ok());
  EXPECT_NE(leadingZero.error().message.find("\"1.02.3\""), std::string::npos);
  EXPECT_NE(leadingZero.error().message.find("leading zero"), std::string::npos);

  const auto overflow = parseVersion("18446744073709551616.0.0");
  ASSERT_FALSE(overflow.ok());
  EXPECT_NE(overflow.error().message.find("64 bits"), std::string::npos);
}

using Ordering = std::weak_ordering (*)(const Version&, const Version&);

// Each version ranks strictly below every later one.
void expectAscending(const std::vector<std::string>& chain, Ordering compare) {
  // Compares each version with itself and then, in both directions, with every later one, not just
  // its neighbour: the 11 entries of kSemverOrgChain give 55 pairs. An order that holds between
  // neighbours but is not transitive would fail here.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const Version a = mustParse(chain[i]);
    SCOPED_TRACE(chain[i]);
    EXPECT_TRUE(compare(a, a) == 0);
    for (std::size_t j = i + 1; j < chain.size(); ++j) {
      SCOPED_TRACE("below " + chain[j]);
      const Version b = mustParse(chain[j]);
      EXPECT_TRUE(compare(a, b) < 0);
      EXPECT_TRUE(compare(b, a) > 0);
    }
  }
}

// Without build metadata the update ordering is plain precedence.
const std::vector<std::string> kSemverOrgChain = {
    "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
    "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
    "1.0.0-rc.1",  "1.0.0",         "2.0.0",
    "2.1.0",       "2.1.1"};

// Numbers compare by value, even past 64 bits, and rank below any alphanumeric identifier;
// alphanumerics compare in ASCII order, so "-", digits and capitals rank below lower case; a list
// ranks above its own prefix.
const std::vector<std::string> kIdentifierChain = {"0.9.9",
                                                   "0.10.0",
                                                   "1.0.0-2",
                                                   "1.0.0-10",
                                                   "1.0.0-18446744073709551616",
                                                   "1.0.0-99999999999999999999999",
                                                   "1.0.0--",
                                                   "1.0.0-0a",
                                                   "1.0.0-Beta",
                                                   "1.0.0-a",
                                                   "1.0.0-a.0",
                                                   "1.0.0-a.a",
                                                   "1.0.0-a-b",
                                                   "1.0.0-b",
                                                   "18446744073709551615.0.0"};

TEST(ComparePrecedence, FollowsTheSemverOrgExampleChain) {
  expectAscending(kSemverOrgChain, comparePrecedence);
}

TEST(ComparePrecedence, ComparesIdentifiersByKind) {
  expectAscending(kIdentifierChain, comparePrecedence);
}

TEST(CompareForUpdate, AgreesWithPrecedenceWithoutBuildMetadata) {
  expectAscending(kSemverOrgChain, compareForUpdate);
  expectAscending(kIdentifierChain, compareForUpdate);
}

TEST(ComparePrecedence, IgnoresBuildMetadata) {
  EXPECT_TRUE(comparePrecedence(mustParse("1.0.0+a"), mustParse("1.0.0+b")) == 0);
  EXPECT_TRUE(comparePrecedence(mustParse("1.0.0"), mustParse("1.0.0+1")) == 0);
  // rc.1 against rc.2 settles this, so "zzz" on the lower side must not lift it.
  EXPECT_TRUE(comparePrecedence(mustParse("1.0.0-rc.1+zzz"), mustParse("1.0.0-rc.2")) < 0);
  EXPECT_TRUE(comparePrecedence(mustParse("1.0.0-rc.1+zzz"), mustParse("1.0.0")) < 0);
}

TEST(CompareForUpdate, LetsBuildMetadataDecideAfterPrecedence) {
  // Build metadata ranks above none, so "0.1.2+1" follows "0.1.2", and its identifiers sort as in
  // a pre-release: 2, 10, A, a. "0.1.1+99" still stays below "0.1.2-rc.1", because precedence is
  // settled first.
  expectAscending(
      {"0.1.1+99", "0.1.2-rc.1", "0.1.2-rc.1+1", "0.1.2", "0.1.2+1", "0.1.2+2", "0.1.2+10",
       "0.1.2+A", "0.1.2+a", "0.1.2+a.1", "0.1.2+a.b", "0.1.2+b", "0.1.3-alpha", "0.1.3"},
      compareForUpdate);
}

TEST(CompareForUpdate, NumericBuildIdentifiersCompareByValue) {
  // Build identifiers may carry leading zeros; they do not change the value.
  EXPECT_TRUE(compareForUpdate(mustParse("0.1.2+01"), mustParse("0.1.2+1")) == 0);
  EXPECT_TRUE(compareForUpdate(mustParse("0.1.2+009"), mustParse("0.1.2+10")) < 0);
  EXPECT_TRUE(compareForUpdate(mustParse("0.1.2+0"), mustParse("0.1.2+00")) == 0);
}

struct UpdateCase {
  std::string release;
  std::string running;
  bool allowDowngrades;
  bool expected;
};

TEST(IsUpdate, NewerOnlyUnlessDowngradesAreAllowed) {
  // Without downgrades the release must rank above the running version in the update order:
  // "0.1.2+2" over "0.1.2+10" is no update, as 2 is less than 10. With downgrades allowed, a
  // different text is enough, and identical text is still no update.
  const std::vector<UpdateCase> cases = {
      {"0.1.3", "0.1.2", false, true},
      {"0.1.2", "0.1.2", false, false},
      {"0.1.1", "0.1.2", false, false},
      {"1.0.0", "0.99.99", false, true},
      {"0.1.2+1", "0.1.2", false, true},
      {"0.1.2", "0.1.2+1", false, false},
      {"0.1.2+2", "0.1.2+10", false, false},
      {"0.1.2+01", "0.1.2+1", false, false},
      {"0.1.3-rc.1", "0.1.2", false, true},
      {"0.1.2-rc.1", "0.1.2", false, false},
      {"0.1.2", "0.1.2-rc.1", false, true},
      {"0.1.1", "0.1.2", true, true},
      {"0.1.3", "0.1.2", true, true},
      {"0.1.2", "0.1.2", true, false},
      {"0.1.2-rc.1", "0.1.2", true, true},
      {"0.1.2", "0.1.2+1", true, true},
      // Equivalent in order but not the same text: with downgrades allowed, that is a change.
      {"0.1.2+01", "0.1.2+1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release + " over " + c.running +
                 (c.allowDowngrades ? " with downgrades" : " without downgrades"));
    EXPECT_EQ(isUpdate(mustParse(c.release), mustParse(c.running), c.allowDowngrades), c.expected);
  }
}

TEST(StripLeadingVs, RemovesEveryLeadingLowerCaseV) {
  // Stripping stops at the first character that is not a lower-case "v", so a capital or a leading
  // space shields what follows. "vvv" leaves an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.1.3", "0.1.3"}, {"v0.1.3", "0.1.3"}, {"vv0.1.3", "0.1.3"},    {"V0.1.3", "V0.1.3"},
      {"", ""},           {"vvv", ""},         {"v0.1.3-v", "0.1.3-v"}, {" v0.1.3", " v0.1.3"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(stripLeadingVs(input), expected);
  }
}

}  // namespace
}  // namespace corvelle
