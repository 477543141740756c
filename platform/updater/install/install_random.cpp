#include "platform/updater/install/install_random.h"

#include <array>
#include <string_view>

namespace corvelle::updater {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 248 = 4 * 62: every byte below it maps onto the alphabet exactly four times.
constexpr unsigned kAcceptBelow = 256 - 256 % kAlphabet.size();
// A working source rejects one byte in 32; this many draws in a row without enough accepted
// bytes means the source is broken, and looping on it forever would hang the update run.
constexpr int kMaxDraws = 64;

}  // namespace

Result<std::string> randomAlphanumeric(SecureRandom& random, std::size_t count) {
  std::string out;
  out.reserve(count);
  std::array<std::uint8_t, 32> bytes{};
  for (int draw = 0; out.size() < count; ++draw) {
    if (draw == kMaxDraws)
      return makeError("the secure random source keeps returning biased bytes");
    if (Status filled = random.fill(bytes); !filled)
      return filled.error();
    for (std::uint8_t byte : bytes) {
      if (byte >= kAcceptBelow)
        continue;
      out.push_back(kAlphabet[byte % kAlphabet.size()]);
      if (out.size() == count)
        break;
    }
  }
  return out;
}

}  // namespace corvelle::updater
