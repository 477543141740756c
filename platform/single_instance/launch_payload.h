// What a second start hands to the running copy: its working directory and its arguments as one
// UTF-8 text, and the frame that carries that text over a byte stream. Pure functions and values,
// shared by every backend; nothing here touches the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvelle::single_instance {

// The tag that marks a forwarded launch; anything else that reaches the listener is ignored.
inline constexpr std::uint32_t kLaunchTag = 1542;
// The largest payload the running copy reads. A sign-in link is a few hundred bytes; the cap keeps
// a stray or hostile peer from making the running copy hold more than this per connection.
inline constexpr std::size_t kMaxLaunchPayload = 64 * 1024;
// Tag and payload length, each four bytes, most significant first.
inline constexpr std::size_t kLaunchFrameHeader = 8;

// The running copy's one-byte answer on a stream: the launch reached the program's handler, or it
// was not a launch the running copy takes (wrong tag, too long, cut short, too slow).
inline constexpr unsigned char kAnswerAccepted = 1;
inline constexpr unsigned char kAnswerIgnored = 0;

struct ForwardedLaunch {
  std::string workingDirectory;
  std::vector<std::string> arguments;

  bool operator==(const ForwardedLaunch&) const = default;
};

// The working directory as the payload carries it: empty when it could not be read, is not valid
// UTF-8, or contains "|" (it would split into a false argument and shift the real ones).
std::string payloadWorkingDirectory(const std::optional<std::string>& currentDirectory);

// "directory|arg0|arg1...", then one NUL byte. With no arguments at all the "|" is left out, so
// that decoding gives back an empty list rather than one empty argument.
std::string encodeLaunchPayload(std::string_view workingDirectory,
                                const std::vector<std::string>& arguments);

// Reads up to the first NUL (or the end), decodes UTF-8 with ill-formed sequences replaced by
// U+FFFD, and splits at every "|": the first piece is the working directory, the rest, possibly
// none, the arguments. Never fails.
ForwardedLaunch decodeLaunchPayload(std::string_view payload);

// After the launch's NUL a payload may carry fields of its own, each "name=value" and a NUL. A
// running copy reads the launch up to its NUL only, so a copy that knows none of the fields
// (another version of the program) still takes the launch. Unknown fields are ignored.
//
// The one field: the desktop's activation token of the second start (XDG_ACTIVATION_TOKEN on
// Wayland, DESKTOP_STARTUP_ID on X11). With it the running copy may take the focus where the
// desktop would otherwise only flag the window, as it does for a program that raises itself.
inline constexpr std::string_view kActivationTokenField = "activation-token";
inline constexpr std::size_t kMaxActivationToken = 256;

// 1 to 256 printable ASCII characters without spaces: what desktops hand out.
bool isUsableActivationToken(std::string_view token);

// The payload with the token's field appended; a token that is not usable is left out.
std::string withActivationToken(std::string payload, std::string_view token);

// The usable token the payload carries after its launch, if any.
std::optional<std::string> activationTokenOf(std::string_view payload);

// The header followed by the payload.
std::string encodeLaunchFrame(std::string_view payload);

// Reads one frame from bytes that arrive in pieces of any size. Bytes after the frame are not
// part of it and are left alone.
class LaunchFrameReader {
 public:
  enum class State { needMore, complete, invalid };

  // Takes the next bytes; once the frame is complete or invalid, further bytes change nothing.
  State feed(std::string_view bytes);
  // The peer has sent everything it will: a frame still unfinished is invalid.
  State endOfInput();

  State state() const { return state_; }
  // The payload of a complete frame.
  const std::string& payload() const { return payload_; }

 private:
  State state_ = State::needMore;
  unsigned char header_[kLaunchFrameHeader] = {};
  std::size_t headerRead_ = 0;
  std::size_t expected_ = 0;
  std::string payload_;
};

}  // namespace corvelle::single_instance
