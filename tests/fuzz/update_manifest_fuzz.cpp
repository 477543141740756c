// libFuzzer target for the update endpoint's answer: the strict manifest reader, then the decision
// a running program makes from what it read (platform keys, version order, downgrades).
//   ./tests/fuzz/update_manifest_fuzz -dict=../../tests/fuzz/update_manifest.dict CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/updater/check/update_check.h"
#include "platform/updater/check/update_manifest.h"

namespace {

using namespace corvelle;

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = updater::readUpdateManifest(body);
  if (!manifest) {
    check(!manifest.error().message.empty());
    return 0;
  }
  // Whatever was read has a version that prints back as Semantic Versioning text.
  check(parseVersion(toString(manifest->version)).ok());
  for (const bool allowDowngrades : {false, true}) {
    updater::CheckFacts facts;
    facts.running = *parseVersion("0.1.2");
    facts.target = "linux";
    facts.arch = "x86_64";
    facts.packageKind = "executable";
    auto decision = updater::decideUpdate(*manifest, std::string(body), facts, allowDowngrades);
    if (decision && *decision) {
      // An update always names a newer (or, with downgrades, another) version and a download.
      const auto& update = **decision;
      check(update.version != "0.1.2");
      check(!update.downloadUrl.href().empty());
      check(update.rawManifest == body);
    }
  }
  return 0;
}
