// Random folder-name characters: every byte value maps evenly onto the alphabet, a failing or
// stuck source is an error, and the kernel's source answers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/updater/install/install_random.h"

namespace corvelle::updater {
namespace {

// Hands out scripted bytes, then a fixed filler; can be told to fail.
class ScriptedRandom final : public SecureRandom {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> script, std::uint8_t filler = 0)
      : script_(script.begin(), script.end()), filler_(filler) {}

  Status fill(std::span<std::uint8_t> out) override {
    ++calls;
    if (failing)
      return makeError("source unavailable");
    for (std::uint8_t& byte : out) {
      if (script_.empty()) {
        byte = filler_;
      } else {
        byte = script_.front();
        script_.pop_front();
      }
    }
    return Status::success();
  }

  bool failing = false;
  int calls = 0;

 private:
  std::deque<std::uint8_t> script_;
  std::uint8_t filler_;
};

TEST(RandomAlphanumericTest, MapsAcceptedBytesAndDrawsAgainPastTheBiasedTail) {
  // 248..255 would favour the first eight characters; they are skipped, not folded in.
  ScriptedRandom random({0, 248, 61, 255, 62, 247, 25, 26});
  Result<std::string> text = randomAlphanumeric(random, 6);
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(*text, "A9A9Za");
}

TEST(RandomAlphanumericTest, EveryCharacterIsReachedEqually) {
  std::vector<std::uint8_t> everyByte;
  for (int value = 0; value < 256; ++value)
    everyByte.push_back(static_cast<std::uint8_t>(value));
  ScriptedRandom random(everyByte);
  Result<std::string> text = randomAlphanumeric(random, 248);
  ASSERT_TRUE(text.ok()) << text.error().message;
  std::map<char, int> counts;
  for (char c : *text)
    ++counts[c];
  EXPECT_EQ(counts.size(), 62u);
  for (const auto& [character, count] : counts)
    EXPECT_EQ(count, 4) << character;
}

TEST(RandomAlphanumericTest, AFailingSourceIsAnError) {
  ScriptedRandom random({});
  random.failing = true;
  Result<std::string> text = randomAlphanumeric(random, 6);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message, "source unavailable");
}

TEST(RandomAlphanumericTest, ASourceStuckOnRejectedBytesEndsInAnError) {
  ScriptedRandom random({}, 0xFF);
  Result<std::string> text = randomAlphanumeric(random, 6);
  EXPECT_FALSE(text.ok());
  EXPECT_LE(random.calls, 64);
}

TEST(SystemSecureRandomTest, GivesAlphanumericTextThatDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    Result<std::string> text = randomAlphanumeric(systemSecureRandom(), 6);
    ASSERT_TRUE(text.ok()) << text.error().message;
    ASSERT_EQ(text->size(), 6u);
    for (char c : *text)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *text;
    seen.insert(*text);
  }
  // 62^6 names: eight draws that collide point at a constant source, not at chance.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace corvelle::updater
