// The system's secure random source, behind the one call the updater needs from it. Each
// platform fills it from its own source (getrandom on Linux, BCryptGenRandom on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/result.h"

namespace corvelle::updater {

class SecureRandom {
 public:
  virtual ~SecureRandom() = default;
  // Fills every byte of `out`, or fails without a partial answer the caller could mistake for one.
  virtual Status fill(std::span<std::uint8_t> out) = 0;
};

// The platform's own source; lives for the whole process.
SecureRandom& systemSecureRandom();

// `count` characters drawn uniformly from A-Z a-z 0-9. Bytes that would favour some characters
// over others (the tail of 256 past the last whole multiple of 62) are thrown away and drawn again.
Result<std::string> randomAlphanumeric(SecureRandom& random, std::size_t count);

}  // namespace corvelle::updater
