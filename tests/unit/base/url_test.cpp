/*
 * Checks URL parsing against conformance data and against hand-written cases. The data files are
 * loaded into lists of cases, and each case becomes a generated test that compares getters with
 * recorded values or expects a refusal. The hand-written tests add what that comparison leaves
 * out, such as host kinds, raw query and fragment, ill-formed bytes and very long input.
 * Percent-encoding is tested separately at the end. The loaders return an empty list when their
 * file cannot be read, so one test requires a minimum number of entries.
 */
#include "platform/base/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvelle {
namespace {

nlohmann::json loadConformanceFile(const std::string& name) {
  std::ifstream file(std::string(CORVELLE_TEST_DATA_DIR) + "/wpt-url/" + name);
  // Loading runs while gtest sets up the parameterised tests, when no test is active to report a
  // failure. The empty array defers that to the UrlConformanceData test.
  if (!file) {
    return nlohmann::json::array();
  }
  std::stringstream text;
  text << file.rdbuf();
  // With exceptions off, malformed text gives a discarded value, for which is_array() is false, so
  // the loaders return no cases.
  return nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

// ---------------------------------------------------------------------------------------------
// urltestdata.json: every case parsed (against its base, if any) and every getter compared.

struct ParseCase {
  std::size_t index = 0;
  std::string input;
  std::optional<std::string> base;
  nlohmann::json expected;
};

// gtest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of its type.
// dump() quotes and escapes the text, which keeps tabs, line breaks and empty inputs visible in a
// failure report.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << "#" << c.index << " input=" << nlohmann::json(c.input).dump()
      << " base=" << (c.base ? nlohmann::json(*c.base).dump() : "null");
}

std::vector<ParseCase> loadParseCases() {
  std::vector<ParseCase> cases;
  const nlohmann::json data = loadConformanceFile("urltestdata.json");
  if (!data.is_array()) {
    return cases;
  }
  for (const auto& entry : data) {
    if (!entry.is_object()) {
      continue;  // comments
    }
    ParseCase c;
    // Counts the cases kept so far, not the position in the file: skipped entries use up no
    // number, and "case0" is the first object.
    c.index = cases.size();
    c.input = entry.at("input").get<std::string>();
    // operator[] on a const object needs the key to exist, so contains() has to come first. A null
    // base and an absent one both leave c.base empty.
    if (entry.contains("base") && entry["base"].is_string()) {
      c.base = entry["base"].get<std::string>();
    }
    c.expected = entry;
    cases.push_back(std::move(c));
  }
  return cases;
}

const std::vector<ParseCase>& parseCases() {
  // Loaded at the first call and then kept, so the data check and the generated suite share one
  // load, whichever asks first.
  static const std::vector<ParseCase> cases = loadParseCases();
  return cases;
}

TEST(UrlConformanceData, FilesArePresentAndComplete) {
  // Guards against a missing or unreadable data file turning the suites below into no tests.
  EXPECT_GE(parseCases().size(), 800u);
  const auto idna = loadConformanceFile("toascii.json");
  ASSERT_TRUE(idna.is_array());
  EXPECT_GE(idna.size(), 80u);
}

class UrlTestData : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlTestData, MatchesExpectedParse) {
  const ParseCase& c = GetParam();
  // Declared out here because parseUrl() is given a pointer into it after the block that fills it
  // has ended.
  std::optional<Result<Url>> base;
  if (c.base) {
    base.emplace(parseUrl(*c.base));
    ASSERT_TRUE(base->ok()) << "base failed to parse: " << base->error().message;
  }
  const auto url = parseUrl(c.input, base ? &base->value() : nullptr);
  // An entry without "failure" expects success. For a refused URL the test must return here, since
  // url then holds an error and the getters below would have no value to read.
  if (c.expected.value("failure", false)) {
    EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.ok()) << url.error().message;
  // Uses a non-fatal check, so one run reports every getter that differs, each under its key.
  const auto expect = [&](const char* key, const std::string& actual) {
    EXPECT_EQ(actual, c.expected.at(key).get<std::string>()) << "getter: " << key;
  };
  expect("href", url->href());
  expect("protocol", url->protocol());
  expect("username", url->username());
  expect("password", url->password());
  expect("host", url->host());
  expect("hostname", url->hostname());
  expect("port", url->port());
  expect("pathname", url->pathname());
  expect("search", url->search());
  expect("hash", url->hash());
  if (c.expected.contains("origin")) {
    expect("origin", url->origin());
  }
  // The serialisation is a fixed point: parsing href again gives the same URL.
  const auto again = parseUrl(url->href());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(parseCases()),
                         [](const auto& param) {
                           // gtest wants unique names of letters, digits and underscores, which
                           // rules out the inputs themselves; the index meets both needs.
                           return "case" + std::to_string(param.param.index);
                         });

// ---------------------------------------------------------------------------------------------
// toascii.json: each input as the host of an https URL.

struct HostCase {
  std::size_t index = 0;
  std::string input;
  std::optional<std::string> output;  // nothing: the URL must fail to parse
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << "#" << c.index << " input=" << nlohmann::json(c.input).dump()
      << " output=" << (c.output ? nlohmann::json(*c.output).dump() : "null");
}

std::vector<HostCase> loadHostCases() {
  std::vector<HostCase> cases;
  const nlohmann::json data = loadConformanceFile("toascii.json");
  if (!data.is_array()) {
    return cases;
  }
  for (const auto& entry : data) {
    if (!entry.is_object()) {
      continue;
    }
    HostCase c;
    c.index = cases.size();
    c.input = entry.at("input").get<std::string>();
    if (entry.at("output").is_string()) {
      c.output = entry["output"].get<std::string>();
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

class UrlToAscii : public ::testing::TestWithParam<HostCase> {};

TEST_P(UrlToAscii, HostOfHttpsUrl) {
  const HostCase& c = GetParam();
  // The "/x" marks where the host should end: input that spilled over into the path would change
  // pathname(). The URL names no port, so host() and hostname() must agree.
  const auto url = parseUrl("https://" + c.input + "/x");
  if (!c.output) {
    EXPECT_FALSE(url.ok()) << "parsed with host " << url->host();
    return;
  }
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(url->host(), *c.output);
  EXPECT_EQ(url->hostname(), *c.output);
  EXPECT_EQ(url->pathname(), "/x");
  EXPECT_EQ(url->href(), "https://" + *c.output + "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlToAscii, ::testing::ValuesIn(loadHostCases()),
                         [](const auto& param) {
                           return "case" + std::to_string(param.param.index);
                         });

// ---------------------------------------------------------------------------------------------
// What the rest of the program reads from a URL besides the browser getters.

TEST(UrlParts, RawPartsOfASpecialUrl) {
  // Scheme and host come back in lower case, and the port stays in the origin because https
  // defaults to 443. query() and fragment() omit the "?" and "#", and "%41" is not decoded to "A".
  // The origin leaves out user name and password.
  const auto url = parseUrl("HTTPS://User:Pw@Corvelle.APP:8443/a/./b/../c?x=%41&y#frag");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->isSpecial());
  EXPECT_TRUE(url->hasHost());
  EXPECT_EQ(url->hostKind(), HostKind::kDomain);
  EXPECT_EQ(url->hostText(), "corvelle.app");
  EXPECT_EQ(url->portNumber(), std::optional<std::uint16_t>(8443));
  EXPECT_FALSE(url->hasOpaquePath());
  EXPECT_EQ(url->query(), std::optional<std::string_view>("x=%41&y"));
  EXPECT_EQ(url->fragment(), std::optional<std::string_view>("frag"));
  EXPECT_EQ(url->origin(), "https://corvelle.app:8443");
}

TEST(UrlParts, EmptyQueryAndFragmentDifferFromNone) {
  // search() gives "" for an empty query, so the difference from none shows in query() and in
  // href(), which keeps the bare "?#".
  const auto empty = parseUrl("https://corvelle.app/?#");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->query(), std::optional<std::string_view>(""));
  EXPECT_EQ(empty->fragment(), std::optional<std::string_view>(""));
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->href(), "https://corvelle.app/?#");

  const auto none = parseUrl("https://corvelle.app/");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->query().has_value());
  EXPECT_FALSE(none->fragment().has_value());
}

TEST(UrlParts, HostKinds) {
  struct Case {
    const char* input;
    HostKind kind;
    const char* hostText;
  };
  // 0x7f is 127, and in a two-part address the last part fills the remaining three bytes, so
  // "0x7f.1" is 127.0.0.1. The file URL has a host that happens to be empty, which still counts
  // for hasHost(); about:blank has none.
  const Case cases[] = {
      {"corvelle://auth?verifier=abc", HostKind::kOpaque, "auth"},
      {"corvelle-shell://localhost/index.html", HostKind::kOpaque, "localhost"},
      {"http://0x7f.1/", HostKind::kIpv4, "127.0.0.1"},
      {"http://[0:0::1]/", HostKind::kIpv6, "[::1]"},
      {"file:///etc/hosts", HostKind::kEmpty, ""},
      {"about:blank", HostKind::kNone, ""},
      {"http://xn--nxasmq6b.com/", HostKind::kDomain, "xn--nxasmq6b.com"},
  };
  for (const Case& c : cases) {
    const auto url = parseUrl(c.input);
    ASSERT_TRUE(url.ok()) << c.input;
    EXPECT_EQ(url->hostKind(), c.kind) << c.input;
    EXPECT_EQ(url->hostText(), c.hostText) << c.input;
    EXPECT_EQ(url->hasHost(), c.kind != HostKind::kNone) << c.input;
  }
}

TEST(UrlParts, OpaquePath) {
  const auto url = parseUrl("mailto:someone@example.com?subject=Hi");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(url->hasOpaquePath());
  EXPECT_FALSE(url->hasHost());
  EXPECT_EQ(url->pathname(), "someone@example.com");
  EXPECT_EQ(url->origin(), "null");
}

TEST(UrlParse, OneBaseServesManyRelativeReferences) {
  const auto base = parseUrl("https://corvelle.app/books/42/chapter?draft=1#top");
  ASSERT_TRUE(base.ok());
  // The empty reference keeps path and query but drops "#top". "notes" replaces the last segment,
  // "chapter". "../../" removes "chapter", "42" and "books" in turn, and further ".." steps stay
  // at the root. A reference with its own scheme takes nothing from the base.
  const std::pair<const char*, const char*> cases[] = {
      {"", "https://corvelle.app/books/42/chapter?draft=1"},
      {"#end", "https://corvelle.app/books/42/chapter?draft=1#end"},
      {"?draft=2", "https://corvelle.app/books/42/chapter?draft=2"},
      {"notes", "https://corvelle.app/books/42/notes"},
      {"../../", "https://corvelle.app/"},
      {"../../../../..", "https://corvelle.app/"},
      {"/app", "https://corvelle.app/app"},
      {"//other.example/x", "https://other.example/x"},
      {"corvelle://auth", "corvelle://auth"},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = parseUrl(input, &base.value());
    ASSERT_TRUE(url.ok()) << input;
    EXPECT_EQ(url->href(), expected) << input;
  }
}

TEST(UrlParse, IllFormedUtf8ReadsAsReplacementCharacter) {
  // A lone continuation byte, a truncated sequence and an overlong encoding.
  const auto url = parseUrl("https://corvelle.app/\x80?\xE2\x82#\xC0\xAF");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->pathname(), "/%EF%BF%BD");
  EXPECT_EQ(url->search(), "?%EF%BF%BD");
  // EF BF BD is the replacement character in UTF-8. The cut-off pair E2 82 counts as one error and
  // gave one replacement in the query, while C0 and AF are invalid one by one and give two here.
  EXPECT_EQ(url->hash(), "#%EF%BF%BD%EF%BF%BD");
  // In a host it is a forbidden character, so the URL fails.
  EXPECT_FALSE(parseUrl("https://corvelle\xFF.app/").ok());
}

TEST(UrlParse, FailuresCarryAReason) {
  const char* const inputs[] = {
      "",
      "corvelle.app/no-scheme",
      "https://",
      "https://user@/",
      "https://corvelle.app:65536/",
      "https://corvelle.app:8o/",
      "https://[::1/",
      "https://256.256.256.256/",
      "https://exa mple.com/",
      "https://xn--a.\xC3\x9F/",
  };
  for (const char* input : inputs) {
    const auto url = parseUrl(input);
    ASSERT_FALSE(url.ok()) << input;
    EXPECT_FALSE(url.error().message.empty()) << input;
  }
}

TEST(UrlParse, HostsFollowTheUnicode15Point1IdnaTable) {
  // Each pair must give the same host: the first code point maps to the second (or to nothing)
  // in the newer table, whatever the installed ICU carries. The conformance data covers only a
  // few of them.
  const std::pair<const char*, const char*> cases[] = {
      {"https://\u10A0\u10C5.example/", "https://\u2D00\u2D25.example/"},  // Georgian capitals
      {"https://\u10C7\u10CD.example/", "https://\u2D27\u2D2D.example/"},
      {"https://\u2132.example/", "https://\u214E.example/"},
      {"https://\U0002F874\U0002F91F.example/", "https://\u5F53\U000243AB.example/"},
      {"https://\U0002F95F\U0002F9BF.example/", "https://\u7AEE\u45D7.example/"},
      {"https://a\u206Ab\u206F.example/", "https://ab.example/"},
      {"https://stra\u1E9Ee.example/", "https://stra\u00DFe.example/"},
  };
  for (const auto& [input, same] : cases) {
    const auto url = parseUrl(input);
    const auto expected = parseUrl(same);
    ASSERT_TRUE(url.ok()) << input;
    ASSERT_TRUE(expected.ok()) << same;
    // Both sides pass through the parser, so the check is that the two spellings map to one host,
    // whatever its ASCII form.
    EXPECT_EQ(url->hostname(), expected->hostname()) << input;
  }
}

TEST(UrlParse, LongAndDeepInputs) {
  std::string deep = "https://corvelle.app";
  // Each round adds a segment and removes it again, so the path must collapse to "/" however many
  // rounds there are.
  for (int i = 0; i < 20000; ++i) {
    deep += "/a/..";
  }
  const auto url = parseUrl(deep);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->pathname(), "/");

  const std::string longHost = "https://" + std::string(100000, 'a') + ".com/";
  const auto big = parseUrl(longHost);
  ASSERT_TRUE(big.ok());
  // 100000 letters and ".com" make 100004. The parser accepts this although DNS limits a label to
  // 63 bytes.
  EXPECT_EQ(big->hostText().size(), 100004u);
}

// ---------------------------------------------------------------------------------------------

TEST(PercentEncode, EachSetEncodesItsOwnBytes) {
  // Space, all ASCII punctuation, the DEL byte and the two UTF-8 bytes of one accented letter.
  const std::string all = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\x7F\xC3\xA9";
  // "%" stays as it is in all but the last two sets, so existing escapes survive there, while
  // kComponent and kFormUrlencoded would turn "%41" into "%2541". kSpecialQuery is kQuery plus the
  // apostrophe. The form set writes a space as "+", so a real "+" has to become "%2B" to stay
  // distinct.
  const std::pair<PercentEncodeSet, const char*> cases[] = {
      {PercentEncodeSet::kC0Control, " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~%7F%C3%A9"},
      {PercentEncodeSet::kFragment, "%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~%7F%C3%A9"},
      {PercentEncodeSet::kQuery, "%20!%22%23$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~%7F%C3%A9"},
      {PercentEncodeSet::kSpecialQuery, "%20!%22%23$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~%7F%C3%A9"},
      {PercentEncodeSet::kPath, "%20!%22%23$%&'()*+,-./:;%3C=%3E%3F@[\\]%5E_%60%7B|%7D~%7F%C3%A9"},
      {PercentEncodeSet::kUserinfo,
       "%20!%22%23$%&'()*+,-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~%7F%C3%A9"},
      {PercentEncodeSet::kComponent,
       "%20!%22%23%24%25%26'()*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~%7F%C3%"
       "A9"},
      {PercentEncodeSet::kFormUrlencoded,
       "+%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%7E%"
       "7F%"
       "C3%A9"},
  };
  for (const auto& [set, expected] : cases) {
    EXPECT_EQ(percentEncode(all, set), expected) << static_cast<int>(set);
  }
  EXPECT_EQ(percentEncode("a b  c", PercentEncodeSet::kFormUrlencoded), "a+b++c");
  EXPECT_EQ(percentEncode("", PercentEncodeSet::kPath), "");
}

}  // namespace
}  // namespace corvelle
