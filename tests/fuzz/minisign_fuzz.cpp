// libFuzzer target for minisign keys and signature files as they arrive from outside: the key and
// signature decoders, verification of whatever decodes against the release key, and the update
// check that reads the manifest's base64 of a signature file.
//   ./tests/fuzz/minisign_fuzz -dict=../../tests/fuzz/minisign.dict CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/base64.h"
#include "platform/base/minisign.h"
#include "platform/updater/signature.h"

namespace {

using namespace corvelle;

// The public key file of the program's release key.
constexpr std::string_view kReleaseKey =
    "untrusted comment: minisign public key: EF05B396CE7E40A7\n"
    "RWSnQH7OlrMF78S6zFt86n9q7u3eIcx4OV7v7zPFMQMTSVxNOQIpmSF/\n";

constexpr std::string_view kPackage = "MZ package";

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void fuzzKey(std::string_view text) {
  const auto key = decodeMinisignPublicKey(text);
  if (!key) {
    check(!key.error().message.empty());
    return;
  }
  // What decodes must come back unchanged from its own key line.
  std::string line = "Ed";
  line.append(key->keyId.begin(), key->keyId.end());
  line.append(key->key.begin(), key->key.end());
  const auto again = decodeMinisignPublicKey(encodeBase64(line));
  check(again.ok() && again->keyId == key->keyId && again->key == key->key);
}

void fuzzSignature(std::string_view text) {
  const auto signature = decodeMinisignSignature(text);
  if (!signature) {
    check(!signature.error().message.empty());
    return;
  }
  check(signature->trustedComment.find('\n') == std::string::npos);
  const auto key = decodeMinisignPublicKey(kReleaseKey);
  check(key.ok());
  // Arbitrary signature bytes reach libsodium here; only a refusal or acceptance may come back.
  (void)verifyMinisign(*key, *signature, bytesOf(kPackage)).ok();
}

void fuzzUpdateCheck(std::string_view text) {
  const Status verified = updater::verifyUpdateSignature(bytesOf(kPackage), encodeBase64(text),
                                                         encodeBase64(kReleaseKey), "1.2.3", true);
  check(verified.ok() || !verified.error().message.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      fuzzKey(text);
      break;
    case 1:
      fuzzSignature(text);
      break;
    default:
      fuzzUpdateCheck(text);
      break;
  }
  return 0;
}
