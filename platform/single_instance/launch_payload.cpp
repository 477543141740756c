#include "platform/single_instance/launch_payload.h"

#include <algorithm>

#include "platform/base/form_urlencoded.h"
#include "platform/base/utf8.h"

namespace corvelle::single_instance {
namespace {

// Takes unsigned bytes because a signed char of 0x80 or more would sign-extend and spoil the
// higher bits.
std::uint32_t readBigEndian(const unsigned char* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) |
         (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

void appendBigEndian(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

}  // namespace

std::string payloadWorkingDirectory(const std::optional<std::string>& currentDirectory) {
  if (!currentDirectory) {
    return {};
  }
  const std::string& text = *currentDirectory;
  if (text.find('|') != std::string::npos || text.find('\0') != std::string::npos ||
      !utf8::isValid(text)) {
    return {};
  }
  return text;
}

std::string encodeLaunchPayload(std::string_view workingDirectory,
                                const std::vector<std::string>& arguments) {
  std::string payload(workingDirectory);
  for (const auto& argument : arguments) {
    payload.push_back('|');
    payload += argument;
  }
  payload.push_back('\0');
  return payload;
}

ForwardedLaunch decodeLaunchPayload(std::string_view payload) {
  payload = payload.substr(0, payload.find('\0'));
  const std::string text = utf8::replaceInvalid(payload);
  ForwardedLaunch launch;
  std::size_t start = 0;
  std::size_t bar = text.find('|');
  launch.workingDirectory = text.substr(0, bar);
  while (bar != std::string::npos) {
    start = bar + 1;
    bar = text.find('|', start);
    launch.arguments.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
  }
  return launch;
}

bool isUsableActivationToken(std::string_view token) {
  // Bytes above ASCII fail whether char is signed (negative, so below the space) or unsigned
  // (above 0x7F).
  return !token.empty() && token.size() <= kMaxActivationToken &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < '\x7F'; });
}

std::string withActivationToken(std::string payload, std::string_view token) {
  if (isUsableActivationToken(token)) {
    payload += kActivationTokenField;
    payload.push_back('=');
    payload += token;
    payload.push_back('\0');
  }
  return payload;
}

std::optional<std::string> activationTokenOf(std::string_view payload) {
  const std::size_t end = payload.find('\0');
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view fields = payload.substr(end + 1);
  while (!fields.empty()) {
    const std::size_t next = fields.find('\0');
    const std::string_view field = fields.substr(0, next);
    const std::size_t equals = field.find('=');
    if (equals != std::string_view::npos && field.substr(0, equals) == kActivationTokenField) {
      const std::string_view token = field.substr(equals + 1);
      // The first field with this name decides: an unusable token ends the search, even if a
      // usable one follows.
      return isUsableActivationToken(token) ? std::optional<std::string>(token) : std::nullopt;
    }
    // A last field without its closing NUL has already been examined by now.
    if (next == std::string_view::npos) {
      break;
    }
    fields.remove_prefix(next + 1);
  }
  return std::nullopt;
}

std::string encodeLaunchFrame(std::string_view payload) {
  std::string frame;
  frame.reserve(kLaunchFrameHeader + payload.size());
  appendBigEndian(frame, kLaunchTag);
  appendBigEndian(frame, static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  return frame;
}

LaunchFrameReader::State LaunchFrameReader::feed(std::string_view bytes) {
  while (state_ == State::needMore && !bytes.empty()) {
    if (headerRead_ < kLaunchFrameHeader) {
      const std::size_t take = std::min(kLaunchFrameHeader - headerRead_, bytes.size());
      std::copy_n(bytes.begin(), take, header_ + headerRead_);
      headerRead_ += take;
      bytes.remove_prefix(take);
      if (headerRead_ < kLaunchFrameHeader) {
        break;
      }
      // Judged as soon as the header is in, so that a hostile length is never waited for.
      if (readBigEndian(header_) != kLaunchTag) {
        state_ = State::invalid;
        break;
      }
      const std::uint32_t length = readBigEndian(header_ + 4);
      if (length > kMaxLaunchPayload) {
        state_ = State::invalid;
        break;
      }
      expected_ = length;
      payload_.reserve(expected_);
    }
    // A header that announces length 0 completes here without further input. With length 5 and 10
    // bytes fed at once, 8 fill the header, 2 go to the payload and 3 are still awaited.
    const std::size_t take = std::min(expected_ - payload_.size(), bytes.size());
    payload_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (payload_.size() == expected_) {
      state_ = State::complete;
    }
  }
  return state_;
}

LaunchFrameReader::State LaunchFrameReader::endOfInput() {
  // A frame already complete stays complete when the input ends.
  if (state_ == State::needMore) {
    state_ = State::invalid;
  }
  return state_;
}

}  // namespace corvelle::single_instance
