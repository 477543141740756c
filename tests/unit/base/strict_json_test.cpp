/*
 * Checks a JSON parser that refuses repeated keys and over-deep nesting, and the typed readers
 * applied to its values. Accepted text is compared with what the library's own parser builds, and
 * refused text with a fragment of the expected error message. Options then change two of the
 * rules, repeated top-level keys and the nesting limit. The integer, string and boolean readers
 * must refuse other JSON types instead of converting them.
 */
#include "platform/base/strict_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvelle {
namespace {

using nlohmann::json;

TEST(ParseStrictJson, BuildsTheSameValueAsTheLibraryParser) {
  // A key may recur in different objects, as in {"a":{"a":{"a":1}}}; it is a duplicate just within
  // one object. 18446744073709551616 does not fit 64 bits and is still accepted here, as a
  // floating-point number.
  const std::vector<std::string> cases = {
      R"({"a":[1,2,{"b":null}],"c":"x","d":true,"e":false})",
      "  [ ]  ",
      "\n{}\n",
      R"("text")",
      "0",
      "-1",
      "-0",
      "1.5e3",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      R"({"":1})",
      R"({"a":{"a":{"a":1}}})",
      R"([{"a":1},{"a":2}])",
      R"({"a":1,"b":{"a":2}})",
      R"({"k":"\u00e9\ud83d\ude00\n\"\\"})",
      "\xEF\xBB\xBF{\"bom\":1}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parseStrictJson(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(*parsed, json::parse(text));
  }
}

struct RefusedCase {
  std::string text;
  std::string messagePart;  // must occur in the error
};

TEST(ParseStrictJson, RefusesDuplicatesTrailingTextAndMalformedInput) {
  const std::vector<RefusedCase> cases = {
      {R"({"a":1,"a":2})", R"(duplicate key "a" in the object at "")"},
      {R"({"a":1,"b":2,"a":1})", R"(duplicate key "a")"},
      {R"({"a":{},"a":{}})", R"(duplicate key "a")"},
      {R"({"x":[{"y":{"k":1,"k":1}}]})", R"(duplicate key "k" in the object at "/x/0/y")"},
      {R"([0,1,[2,{"a":{"b":1,"b":2}}]])", R"(duplicate key "b" in the object at "/2/1/a")"},
      {R"({"a/b":{"~":{"z":1,"z":2}}})", R"(in the object at "/a~1b/~0")"},
      {R"({"\u0061":1,"a":2})", R"(duplicate key "a")"},
      {R"({"a":1} x)", "line 1, column 9"},
      {"{\"a\":1}\n\n  }", "line 3, column 3"},
      {R"({"a":1}{})", "expected end of input"},
      {"1 2", "expected end of input"},
      {"[1]]", "expected end of input"},
      {"", "unexpected end of input"},
      {"   ", "unexpected end of input"},
      {R"({"a":1)", "unexpected end of input"},
      {R"({"a":1,})", "line 1, column 8"},
      {"[1,]", "syntax error"},
      {"{'a':1}", "syntax error"},
      {"// note\n{}", "syntax error"},
      {"/* note */{}", "syntax error"},
      {"NaN", "syntax error"},
      {"01", "syntax error"},
      {"tru", "syntax error"},
      {R"({"a" 1})", "syntax error"},
      {"\"\xFF\"", "UTF-8"},
      {R"("\ud800")", "surrogate"},
      {"\"a\tb\"", "control character"},
      // The library's reader takes a NUL byte for the end of the input.
      {std::string("{\"a\":1}\0{\"b\":2}", 15), "NUL byte at offset 7"},
      {std::string("[1\0]", 4), "NUL byte at offset 2"},
      {std::string("\"a\0\"", 4), "NUL byte at offset 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseStrictJson(c.text);
    ASSERT_FALSE(parsed.ok()) << parsed->dump();
    EXPECT_NE(parsed.error().message.find(c.messagePart), std::string::npos)
        << parsed.error().message;
  }
}

TEST(ParseStrictJson, LaterTopLevelMemberWinsOnlyWhenAskedFor) {
  const StrictJsonOptions lastWins{.allowDuplicateTopLevelKeys = true};

  const auto replaced = parseStrictJson(R"({"main":{"w":1},"other":{},"main":{"w":2}})", lastWins);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message;
  EXPECT_EQ(*replaced, json::parse(R"({"main":{"w":2},"other":{}})"));

  // The later member replaces the earlier one whole, whatever its type.
  const auto retyped = parseStrictJson(R"({"a":{"x":1},"a":5})", lastWins);
  ASSERT_TRUE(retyped.ok()) << retyped.error().message;
  EXPECT_EQ(*retyped, json::parse(R"({"a":5})"));

  // The option covers the members of an outermost object and nothing deeper. In the second case
  // the repeated "main" is allowed, but its later value repeats "w". In the third the object sits
  // in an array, so it is not top level.
  const std::vector<std::string> stillRefused = {
      R"({"main":{"w":1,"w":2}})",
      R"({"main":{"w":1},"main":{"w":2,"w":3}})",
      R"([{"a":1,"a":2}])",
      R"({"a":{"b":{"c":1,"c":1}}})",
  };
  for (const auto& text : stillRefused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseStrictJson(text, lastWins).ok());
  }
  EXPECT_FALSE(parseStrictJson(R"({"main":{"w":1},"main":{"w":2}})").ok());
}

// Puts nothing between the opening and closing parts; a caller that needs an innermost value
// inserts it.
std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text += open;
  }
  for (std::size_t i = 0; i < depth; ++i) {
    text += close;
  }
  return text;
}

TEST(ParseStrictJson, LimitsNesting) {
  EXPECT_TRUE(parseStrictJson(nested(512, "[", "]")).ok());
  // The opening part {"a": is five characters long, so offset 512 * 5 = 2560 lies just after the
  // last colon, where the innermost object needs a value to be valid JSON.
  EXPECT_TRUE(parseStrictJson(nested(512, "{\"a\":", "}").insert(512 * 5, "1")).ok());

  const auto tooDeep = parseStrictJson(nested(513, "[", "]"));
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_NE(tooDeep.error().message.find("deeper than 512"), std::string::npos)
      << tooDeep.error().message;
  // The inserted 1 keeps the text well formed, so the extra level is what gets it refused.
  EXPECT_FALSE(parseStrictJson(nested(513, "{\"a\":", "}").insert(513 * 5, "1")).ok());

  // Hostile input far past the limit, opened and never closed.
  EXPECT_FALSE(parseStrictJson(std::string(1'000'000, '[')).ok());

  // Arrays and objects count as levels, scalars do not: {"a":[1]} has two, {"a":[[1]]} has three,
  // and a bare 7 has none and passes even a limit of 0.
  const StrictJsonOptions shallow{.maxDepth = 2};
  EXPECT_TRUE(parseStrictJson(R"({"a":[1]})", shallow).ok());
  EXPECT_FALSE(parseStrictJson(R"({"a":[[1]]})", shallow).ok());
  EXPECT_TRUE(parseStrictJson("7", StrictJsonOptions{.maxDepth = 0}).ok());
  EXPECT_FALSE(parseStrictJson("[]", StrictJsonOptions{.maxDepth = 0}).ok());
}

// One integer target type with its accepted and refused JSON texts.
template <typename T>
void expectIntegerReads(const std::vector<std::pair<std::string, std::optional<T>>>& cases) {
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parseStrictJson(text);
    // The text itself must parse, so that a refusal expected below comes from readJsonInteger()
    // and not from the parser.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const Result<T> read = readJsonInteger<T>(*parsed);
    ASSERT_EQ(read.ok(), expected.has_value()) << (read.ok() ? "" : read.error().message);
    if (expected) {
      EXPECT_EQ(*read, *expected);
    }
  }
}

TEST(ReadJsonInteger, AcceptsOnlyIntegersWithinTheTargetRange) {
  // "1.0" and "1e2" are whole numbers in value but parse as floating point, and that form alone
  // gets them refused. "-0" is an integer zero, so an unsigned target takes it.
  expectIntegerReads<std::uint32_t>({
      {"0", 0u},
      {"-0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
      {"true", std::nullopt},
      {"\"1\"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
  });
  // The lowest value is written as a difference because 2147483648 does not fit a 32-bit int, so
  // the negated literal would have a wider type.
  expectIntegerReads<std::int32_t>({
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", std::nullopt},
      {"-1", -1},
      {"-1.5", std::nullopt},
      {"false", std::nullopt},
  });
  expectIntegerReads<std::uint8_t>({
      {"255", std::uint8_t{255}},
      {"256", std::nullopt},
      {"-1", std::nullopt},
  });
  expectIntegerReads<std::int8_t>({
      {"-128", std::int8_t{-128}},
      {"127", std::int8_t{127}},
      {"128", std::nullopt},
      {"-129", std::nullopt},
  });
  // 9223372036854775808 still fits the parser's unsigned 64-bit type, so it arrives as an integer
  // and the range check has to refuse it.
  expectIntegerReads<std::int64_t>({
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", std::nullopt},
  });
  expectIntegerReads<std::uint64_t>({
      {"18446744073709551615", UINT64_MAX},
      // Too large for 64 bits: the parser hands it over as a floating-point number.
      {"18446744073709551616", std::nullopt},
      {"1e19", std::nullopt},
      {"-1", std::nullopt},
  });
}

TEST(ReadJsonInteger, ChecksValuesBuiltInCodeToo) {
  // Values not from the parser may hold a positive number as signed.
  EXPECT_EQ(readJsonInteger<std::uint16_t>(json(std::int64_t{65535})).valueOr(0), 65535);
  // The range must be checked before converting: 65536 cut to 16 bits would be 0, and UINT64_MAX
  // turned signed would be -1.
  EXPECT_FALSE(readJsonInteger<std::uint16_t>(json(std::int64_t{65536})).ok());
  EXPECT_FALSE(readJsonInteger<std::int64_t>(json(UINT64_MAX)).ok());
}

TEST(ReadJsonInteger, ErrorsNameTheRangeAndTheValue) {
  const auto read = readJsonInteger<std::uint32_t>(json::parse("-1"));
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message.find("from 0 to 4294967295"), std::string::npos)
      << read.error().message;
  EXPECT_NE(read.error().message.find("-1"), std::string::npos) << read.error().message;

  const auto boolean = readJsonInteger<std::int32_t>(json(true));
  ASSERT_FALSE(boolean.ok());
  EXPECT_NE(boolean.error().message.find("boolean"), std::string::npos) << boolean.error().message;
}

TEST(ReadJsonString, AcceptsStringsOnly) {
  EXPECT_EQ(readJsonString(json("x")).valueOr(""), "x");
  // The fallback differs from the expected value, so an empty string that was read cannot be
  // confused with a failed read.
  EXPECT_EQ(readJsonString(json("")).valueOr("absent"), "");
  for (const auto& text : {"1", "true", "null", "[\"x\"]", "{}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(readJsonString(json::parse(text)).ok());
  }
}

TEST(ReadJsonBool, AcceptsBooleansOnly) {
  // Each fallback is the opposite of the stored value, so a failed read shows up as a mismatch.
  EXPECT_EQ(readJsonBool(json(true)).valueOr(false), true);
  EXPECT_EQ(readJsonBool(json(false)).valueOr(true), false);
  for (const auto& text : {"1", "0", "\"true\"", "null", "[true]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(readJsonBool(json::parse(text)).ok());
  }
}

}  // namespace
}  // namespace corvelle
