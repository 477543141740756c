/*
 * Converts bytes to padded base64 text and back. Both directions use one alphabet, from which the
 * reverse lookup table is built at compile time, so they cannot disagree. Decoding checks the
 * length first, then each character, then the leftover bits, and returns an error at the first
 * failure instead of partial output.
 */
#include "platform/base/base64.h"

#include <array>

namespace corvelle {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> table{};
  for (int& entry : table) {
    // Zero is the value of 'A', so -1 has to mark the characters outside the alphabet.
    entry = -1;
  }
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr std::array<int, 256> kDecodeTable = makeDecodeTable();

std::string positionText(std::size_t position) {
  return "at position " + std::to_string(position);
}

}  // namespace

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (std::uint32_t{bytes[i + 1]} << 8) | std::uint32_t{bytes[i + 2]};
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero bits: the single byte 0x4D gives indices 19 and 16, hence
    // "TQ==".
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back('=');
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  return encodeBase64(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return makeError("base64 text has " + std::to_string(text.size()) +
                     " characters, not a multiple of 4");
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // A non-empty text has at least four characters here, so the index is in range. A third '='
    // stays in the data and fails the table lookup.
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  const std::size_t dataLength = text.size() - padding;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (std::size_t i = 0; i < dataLength; ++i) {
    const int value = kDecodeTable[static_cast<unsigned char>(text[i])];
    if (value < 0) {
      return makeError("base64 text has a character outside the standard alphabet " +
                       positionText(i));
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bitCount));
      // Keeps just the bits not yet written, so the check after the loop sees pad bits alone:
      // "TQ==" leaves 0, "TR==" leaves 1 and is refused.
      bits &= (1u << bitCount) - 1;
    }
  }
  // Whatever is left over belongs to no byte; a canonical encoder writes zeros there.
  if (bits != 0) {
    return makeError("base64 text has non-zero pad bits " + positionText(dataLength - 1));
  }
  return out;
}

}  // namespace corvelle
