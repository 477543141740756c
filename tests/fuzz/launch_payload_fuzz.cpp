// libFuzzer target for what reaches the running copy from a second start: the frame reader fed in
// pieces of fuzzer-chosen sizes, and the payload decoder. Whatever is decoded must be well-formed
// UTF-8 without a bar or NUL in any piece, and must come back unchanged through an encode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/form_urlencoded.h"
#include "platform/base/utf8.h"
#include "platform/single_instance/launch_payload.h"

namespace {

using namespace corvelle;
using namespace corvelle::single_instance;

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

bool cleanPiece(const std::string& piece) {
  return piece.find('|') == std::string::npos && piece.find('\0') == std::string::npos &&
         corvelle::utf8::isValid(piece);
}

void checkDecoded(std::string_view payload) {
  const ForwardedLaunch launch = decodeLaunchPayload(payload);
  check(cleanPiece(launch.workingDirectory));
  for (const auto& argument : launch.arguments) {
    check(cleanPiece(argument));
  }
  check(decodeLaunchPayload(encodeLaunchPayload(launch.workingDirectory, launch.arguments)) ==
        launch);
  // A token taken from the fields after the launch is one the window may be handed.
  if (auto token = activationTokenOf(payload)) {
    check(isUsableActivationToken(*token));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkDecoded(bytes);

  // The first byte picks the size of the pieces the reader is fed.
  const std::size_t piece = bytes.empty() ? 1 : static_cast<unsigned char>(bytes[0]) % 17 + 1;
  if (!bytes.empty()) {
    bytes.remove_prefix(1);
  }
  LaunchFrameReader reader;
  LaunchFrameReader whole;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.feed(bytes.substr(at, piece));
  }
  whole.feed(bytes);
  check(reader.state() == whole.state());
  if (reader.endOfInput() == LaunchFrameReader::State::complete) {
    check(reader.payload() == whole.payload());
    check(reader.payload().size() <= kMaxLaunchPayload);
    LaunchFrameReader again;
    check(again.feed(encodeLaunchFrame(reader.payload())) == LaunchFrameReader::State::complete);
    check(again.payload() == reader.payload());
    checkDecoded(reader.payload());
  }
  return 0;
}
