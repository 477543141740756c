// What a second start sends and how the running copy reads it: the payload text and the frame
// around it on a byte stream.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance/launch_payload.h"

namespace corvelle::single_instance {
namespace {

using namespace std::string_literals;
using Args = std::vector<std::string>;
using State = LaunchFrameReader::State;

// U+FFFD in UTF-8, the character put in place of bytes that are not well-formed text.
const std::string kReplacement = "\xEF\xBF\xBD";

struct DecodeCase {
  const char* name;
  std::string payload;
  std::string workingDirectory;
  Args arguments;
};

// The text ends at the first NUL or, without one, at the end of the input. What stands before the
// first bar is the directory and each further piece is an argument, with no escaping. So "/d"
// gives no arguments, while "/d|" gives one empty argument.
TEST(DecodeLaunchPayload, SplitsAtEveryBarAfterDecoding) {
  // In the ill-formed row the three bytes F0 9F 98 are the start of a four-byte character and
  // become one replacement, not three. The bar after a cut-off character still separates, so
  // damage in one piece does not spread to the next.
  const DecodeCase cases[] = {
      {"link",
       "/home/ann|/usr/bin/corvelle|corvelle://auth?verifier=abc\0"s,
       "/home/ann",
       {"/usr/bin/corvelle", "corvelle://auth?verifier=abc"}},
      {"no bar: all directory", "/home/ann\0"s, "/home/ann", {}},
      {"empty directory", "|/usr/bin/corvelle\0"s, "", {"/usr/bin/corvelle"}},
      {"trailing bar: one empty argument", "/d|\0"s, "/d", {""}},
      {"bar inside an argument splits it", "/d|prog|a|b\0"s, "/d", {"prog", "a", "b"}},
      {"empty pieces kept", "/d|prog||x\0"s, "/d", {"prog", "", "x"}},
      {"ill-formed UTF-8 replaced",
       "/d\xFF|a\xC3|\xF0\x9F\x98\0"s,
       "/d" + kReplacement,
       {"a" + kReplacement, kReplacement}},
      {"bytes after the first NUL ignored",
       "/d|prog\0|corvelle://auth?verifier=x\0"s,
       "/d",
       {"prog"}},
      {"no NUL at all", "/d|prog"s, "/d", {"prog"}},
      {"NUL first", "\0/d|prog"s, "", {}},
      {"empty", ""s, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ForwardedLaunch launch = decodeLaunchPayload(c.payload);
    EXPECT_EQ(launch.workingDirectory, c.workingDirectory);
    EXPECT_EQ(launch.arguments, c.arguments);
  }
}

struct EncodeCase {
  const char* name;
  std::string workingDirectory;
  Args arguments;
  std::string payload;
};

// Decoding gives back the input because no piece here contains a bar, a NUL or ill-formed UTF-8. A
// bar inside an argument would come back as two arguments.
TEST(EncodeLaunchPayload, JoinsWithBarsEndsWithNulAndDecodesBack) {
  const EncodeCase cases[] = {
      {"program only", "/home/ann", {"/usr/bin/corvelle"}, "/home/ann|/usr/bin/corvelle\0"s},
      {"link", "", {"p", "corvelle://auth?verifier=a-_9"}, "|p|corvelle://auth?verifier=a-_9\0"s},
      {"no arguments", "/d", {}, "/d\0"s},
      {"one empty argument", "/d", {""}, "/d|\0"s},
      {"non-ASCII", "/home/\xC3\xA9", {"\xE2\x82\xAC"}, "/home/\xC3\xA9|\xE2\x82\xAC\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = encodeLaunchPayload(c.workingDirectory, c.arguments);
    EXPECT_EQ(payload, c.payload);
    // Compares the complete launch, so a directory that slipped into the arguments, or the
    // reverse, would be noticed.
    EXPECT_EQ(decodeLaunchPayload(payload), (ForwardedLaunch{c.workingDirectory, c.arguments}));
  }
}

// The token sits behind the NUL that ends the launch, where decodeLaunchPayload stops reading.
// This is what lets the field be added without changing how directory and arguments are read.
TEST(ActivationToken, TravelsAfterTheLaunchWhichDecodesAsBefore) {
  const std::string launch = encodeLaunchPayload("/d", {"p", "corvelle://auth?verifier=a"});
  const std::string payload = withActivationToken(launch, "gnome-shell-12_TIME345");
  EXPECT_EQ(payload, launch + "activation-token=gnome-shell-12_TIME345\0"s);
  // A running copy that reads the launch up to its NUL, this one or an older one, sees the same.
  EXPECT_EQ(decodeLaunchPayload(payload), decodeLaunchPayload(launch));
  EXPECT_EQ(activationTokenOf(payload), "gnome-shell-12_TIME345");
  EXPECT_EQ(activationTokenOf(launch), std::nullopt);
}

TEST(ActivationToken, OnlyUsableTokensAreSentOrTaken) {
  const std::string launch = encodeLaunchPayload("/d", {"p"});
  // The limit is inclusive: 256 characters are accepted and 257 are not. Spaces, control
  // characters and bytes outside ASCII make a token unusable wherever they stand in it.
  const struct {
    const char* name;
    std::string token;
    bool usable;
  } cases[] = {
      {"typical", "a1b2-c3_TIME99", true},
      {"longest", std::string(256, 'x'), true},
      {"empty", "", false},
      {"too long", std::string(257, 'x'), false},
      {"space", "a b", false},
      {"control character", "a\nb", false},
      {"NUL", "a\0b"s, false},
      {"non-ASCII", "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isUsableActivationToken(c.token), c.usable);
    const std::string payload = withActivationToken(launch, c.token);
    // An unusable token is dropped without an error and the launch comes back unchanged, so a bad
    // token costs the token but not the launch.
    EXPECT_EQ(payload == launch, !c.usable);
    // Taken from a peer as it stands, the same rule applies (a NUL would end the field).
    if (c.token.find('\0') == std::string::npos) {
      // Joined by hand, because withActivationToken would drop the bad tokens and the reading side
      // would not be tested. The row with a NUL is left out: "a", NUL, "b" would be read as the
      // token "a", which is usable, although the row as a whole is not.
      const std::string forged = launch + "activation-token=" + c.token + "\0"s;
      EXPECT_EQ(activationTokenOf(forged).has_value(), c.usable);
    }
  }
}

TEST(ActivationToken, FieldsAfterTheLaunchAreReadOneByOne) {
  const std::string launch = "/d|p\0"s;
  // Fields end at a NUL or at the end of the input. A field with another name, or with no equals
  // sign, is skipped and the search goes on. Of two tokens the first is used: t3 is returned and
  // t4 ignored.
  const struct {
    const char* name;
    std::string fields;
    std::optional<std::string> token;
  } cases[] = {
      {"none", "", std::nullopt},
      {"unknown fields before it", "colour=blue\0noequals\0activation-token=t1\0"s, "t1"},
      {"no final NUL", "activation-token=t2"s, "t2"},
      {"first one counts", "activation-token=t3\0activation-token=t4\0"s, "t3"},
      {"name must match whole", "xactivation-token=t5\0activation-tokens=t6\0"s, std::nullopt},
      {"empty value", "activation-token=\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(activationTokenOf(launch + c.fields), c.token);
  }
  // Without the launch's NUL there are no fields at all.
  EXPECT_EQ(activationTokenOf("/d|p activation-token=t"), std::nullopt);
}

// An empty text is sent whenever the directory would arrive changed. The bytes E9 and E8 would
// each become a replacement character and name another directory, and "/tmp/a|b" would arrive as
// the directory "/tmp/a" with "b" as the first argument.
TEST(PayloadWorkingDirectory, KeepsOnlyTextThatSurvivesTheTrip) {
  const struct {
    const char* name;
    std::optional<std::string> current;
    std::string sent;
  } cases[] = {
      {"unreadable", std::nullopt, ""},
      {"plain", "/home/ann/books", "/home/ann/books"},
      {"UTF-8", "/home/\xC3\xA9l\xC3\xA8ve", "/home/\xC3\xA9l\xC3\xA8ve"},
      {"not UTF-8", "/home/\xE9l\xE8ve", ""},
      // It would arrive as a false argument in front of the program path.
      {"contains a bar", "/tmp/a|b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(payloadWorkingDirectory(c.current), c.sent);
  }
}

// Builds a header by hand, so that the reader can be given tags and lengths that encodeLaunchFrame
// would not write.
std::string header(std::uint32_t tag, std::uint32_t length) {
  std::string bytes;
  for (std::uint32_t value : {tag, length}) {
    // The shift runs 24, 16, 8, 0, so the highest byte goes first on a machine of either byte
    // order. For 0x0606 this gives 00 00 06 06. The counter has to be signed, since the loop ends
    // when it drops below zero.
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
  }
  return bytes;
}

TEST(LaunchFrame, HeaderIsTagThenLengthMostSignificantFirst) {
  // The length is 3 because the payload's NUL is counted. The payload is a separate literal:
  // written on directly after \x03, the letters a and b would be read as further hex digits of the
  // escape.
  EXPECT_EQ(encodeLaunchFrame("ab\0"s), "\x00\x00\x06\x06\x00\x00\x00\x03"s + "ab\0"s);
}

TEST(LaunchFrameReader, JudgesWholeInputs) {
  const std::string good = encodeLaunchPayload("/d", {"prog", "corvelle://auth?verifier=v"});
  const std::string full(kMaxLaunchPayload, 'x');
  // Each row states the result after the bytes and again after the end of the input. The two
  // differ for truncated frames, where needMore turns into invalid because nothing can follow. The
  // cuts at 5 and 12 fall inside the 8-byte header and 4 bytes into the payload. An over-long
  // length is refused from the header alone, so a peer cannot make the reader wait for such a
  // payload.
  const struct {
    const char* name;
    std::string bytes;
    State afterFeed;
    State atEnd;
    std::string payload;
  } cases[] = {
      {"good", encodeLaunchFrame(good), State::complete, State::complete, good},
      {"empty payload", encodeLaunchFrame(""), State::complete, State::complete, ""},
      {"largest payload", encodeLaunchFrame(full), State::complete, State::complete, full},
      {"bytes after the frame are not read", encodeLaunchFrame("ab") + "junk", State::complete,
       State::complete, "ab"},
      {"untagged", "GET / HTTP/1.1\r\n\r\n", State::invalid, State::invalid, ""},
      {"wrong tag", header(1543, 2) + "ab", State::invalid, State::invalid, ""},
      {"tag in the wrong byte order", header(0x06060000, 2) + "ab", State::invalid, State::invalid,
       ""},
      {"declared length over the cap, refused before any payload",
       header(kLaunchTag, kMaxLaunchPayload + 1), State::invalid, State::invalid, ""},
      {"largest declared length", header(kLaunchTag, 0xFFFFFFFF), State::invalid, State::invalid,
       ""},
      {"truncated header", encodeLaunchFrame(good).substr(0, 5), State::needMore, State::invalid,
       ""},
      {"truncated payload", encodeLaunchFrame(good).substr(0, 12), State::needMore, State::invalid,
       ""},
      {"nothing", "", State::needMore, State::invalid, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchFrameReader reader;
    EXPECT_EQ(reader.feed(c.bytes), c.afterFeed);
    EXPECT_EQ(reader.endOfInput(), c.atEnd);
    // The payload is compared only for a complete frame; for the other states the test makes no
    // demand on what payload() returns.
    if (c.atEnd == State::complete) {
      EXPECT_EQ(reader.payload(), c.payload);
    }
  }
}

TEST(LaunchFrameReader, SameFrameAtEverySplitAndByteByByte) {
  const std::string payload = encodeLaunchPayload("/d", {"prog", "corvelle://auth?verifier=v"});
  const std::string frame = encodeLaunchFrame(payload);
  // Both ends are included on purpose. At split 0 the first feed is empty and has to ask for more;
  // at the full size the second feed is empty and must leave the reader complete.
  for (std::size_t split = 0; split <= frame.size(); ++split) {
    SCOPED_TRACE(split);
    LaunchFrameReader reader;
    const State first = reader.feed(std::string_view(frame).substr(0, split));
    EXPECT_EQ(first, split == frame.size() ? State::complete : State::needMore);
    EXPECT_EQ(reader.feed(std::string_view(frame).substr(split)), State::complete);
    EXPECT_EQ(reader.payload(), payload);
  }

  LaunchFrameReader reader;
  for (std::size_t index = 0; index < frame.size(); ++index) {
    // Passes a temporary string that is gone after the call, so the reader has to keep the bytes
    // itself. This loop also covers ends inside the tag and inside the length, one byte at a time.
    const State state = reader.feed(frame.substr(index, 1));
    ASSERT_EQ(state, index + 1 == frame.size() ? State::complete : State::needMore) << index;
  }
  EXPECT_EQ(reader.payload(), payload);
}

// The first header has a wrong tag and length 0. The good frame after it is still refused, since
// once the tag is wrong there is no telling where another frame would begin.
TEST(LaunchFrameReader, StaysInvalidOnceRefused) {
  LaunchFrameReader reader;
  EXPECT_EQ(reader.feed(header(1, 0)), State::invalid);
  EXPECT_EQ(reader.feed(encodeLaunchFrame("ab")), State::invalid);
  EXPECT_EQ(reader.endOfInput(), State::invalid);
}

}  // namespace
}  // namespace corvelle::single_instance
