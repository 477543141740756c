// Windows side of SecureRandom: the system-preferred generator of the CNG, which needs no
// algorithm handle and is seeded by the system.
#include <windows.h>
// After windows.h: it needs its types.
#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "platform/updater/install/install_random.h"

namespace corvelle::updater {
namespace {

class SystemPreferredRandom final : public SecureRandom {
 public:
  Status fill(std::span<std::uint8_t> out) override {
    // One call takes at most a ULONG's worth of bytes.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    while (!out.empty()) {
      const std::size_t size = out.size() < kChunk ? out.size() : kChunk;
      const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(size),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (status < 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
        return makeError(std::string("BCryptGenRandom failed with status ") + code);
      }
      out = out.subspan(size);
    }
    return Status::success();
  }
};

}  // namespace

SecureRandom& systemSecureRandom() {
  static SystemPreferredRandom random;
  return random;
}

}  // namespace corvelle::updater
