#include "platform/base/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvelle {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

struct Vector {
  std::vector<std::uint8_t> bytes;
  std::string text;
};

TEST(Base64, EncodesAndDecodesKnownVectors) {
  const std::vector<Vector> cases = {
      // RFC 4648 section 10.
      {bytesOf(""), ""},
      {bytesOf("f"), "Zg=="},
      {bytesOf("fo"), "Zm8="},
      {bytesOf("foo"), "Zm9v"},
      {bytesOf("foob"), "Zm9vYg=="},
      {bytesOf("fooba"), "Zm9vYmE="},
      {bytesOf("foobar"), "Zm9vYmFy"},
      // The two characters that differ from the URL-safe alphabet, and the byte edges.
      {{0xFB, 0xEF, 0xBE}, "++++"},
      {{0xFF, 0xFF, 0xFF}, "////"},
      {{0xFB, 0xFF}, "+/8="},
      {{0x00}, "AA=="},
      {{0x00, 0x00, 0x00}, "AAAA"},
      {{0xFF}, "/w=="},
      // A minisign-style key header: the algorithm tag "Ed" and the first key-id bytes.
      {{'E', 'd', 0x01, 0x23, 0x45, 0x67}, "RWQBI0Vn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encodeBase64(c.bytes), c.text);
    const auto decoded = decodeBase64(c.text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, StringOverloadEncodesTheSameBytes) {
  EXPECT_EQ(encodeBase64(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(encodeBase64(std::string_view("\xFF\x00", 2)), "/wA=");
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t state = 12345;
  for (int length = 0; length <= 300; ++length) {
    SCOPED_TRACE(length);
    const std::string text = encodeBase64(bytes);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    const auto decoded = decodeBase64(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, bytes);
    // The first 256 bytes cover every value; after that a simple generator adds variety.
    state = state * 1103515245u + 12345u;
    bytes.push_back(length < 256 ? static_cast<std::uint8_t>(length)
                                 : static_cast<std::uint8_t>(state >> 16));
  }
}

TEST(Base64, RefusesAnythingButTheCanonicalStandardForm) {
  const std::vector<std::string> cases = {
      // Length not a multiple of four, padding left out or overdone.
      "Z",
      "Zg",
      "Zg=",
      "Zm9",
      "Zg===",
      "Zm9vY",
      // Padding where data must stand.
      "====",
      "Z===",
      "=Zg=",
      "Z=g=",
      "Zg==Zg==",
      "Zm9v====",
      "Zm=v",
      // Non-zero bits that belong to no byte: a second encoding of the same bytes.
      "Zh==",
      "Zm9=",
      "/x==",
      "AB==",
      "AAB=",
      // Outside the standard alphabet.
      "Zm-v",
      "Zm_v",
      "Zm9v\n",
      "Zm9v\r\nYmFy",
      " Zm9v",
      "Zm9 v",
      "Zm9\tv",
      "Zm.v",
      "\xC3\xA9ZmA",
      std::string("Zm\0v", 4),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeBase64(text).ok());
  }
}

TEST(Base64, ErrorsSayWhereTheTextWentWrong) {
  const auto badCharacter = decodeBase64("Zm9vY-Fy");
  ASSERT_FALSE(badCharacter.ok());
  EXPECT_NE(badCharacter.error().message.find("position 5"), std::string::npos)
      << badCharacter.error().message;
}

}  // namespace
}  // namespace corvelle
