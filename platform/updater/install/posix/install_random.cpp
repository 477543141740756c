// Linux side of SecureRandom: the kernel's getrandom, which blocks only until the pool has been
// seeded once at boot.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/updater/install/install_random.h"

namespace corvelle::updater {
namespace {

class KernelRandom final : public SecureRandom {
 public:
  Status fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
      if (got < 0) {
        if (errno == EINTR)
          continue;
        return makeError(std::string("getrandom: ") + std::strerror(errno));
      }
      done += static_cast<std::size_t>(got);
    }
    return Status::success();
  }
};

}  // namespace

SecureRandom& systemSecureRandom() {
  static KernelRandom random;
  return random;
}

}  // namespace corvelle::updater
