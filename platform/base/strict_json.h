// Strict JSON reading for documents that come from outside (release manifests, the window-state
// file): one value and nothing after it, no key twice in an object, bounded nesting, and typed
// reads that refuse anything not exactly of the asked type and range.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace corvelle {

struct StrictJsonOptions {
  // When true, a key repeated in the top-level object replaces the earlier value (the later member
  // counts); inside nested objects a repeated key is still an error. The window-state file is read
  // this way.
  bool allowDuplicateTopLevelKeys = false;
  // Deepest nesting of arrays and objects accepted; deeper input is refused before it can exhaust
  // the stack of code that walks the value recursively.
  std::size_t maxDepth = 512;
};

// Parses exactly one JSON value (leading and trailing white space allowed). Errors name the line
// and column of a syntax error, or the JSON pointer of the object holding a duplicate key.
Result<nlohmann::json> parseStrictJson(std::string_view text,
                                       const StrictJsonOptions& options = {});

// Integer types that readJsonInteger fills; bool is a JSON boolean, not an integer.
template <typename T>
concept JsonIntegerTarget =
    std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> && sizeof(T) <= 8;

// Reads a JSON integer into T. Refused: a number written with a fraction or exponent, an integer
// too large for 64 bits (the parser keeps those as floating point), booleans, and any value outside
// the range of T.
template <JsonIntegerTarget T>
Result<T> readJsonInteger(const nlohmann::json& value) {
  constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  const auto outOfRange = [&value] {
    return makeError("expected an integer from " + std::to_string(std::numeric_limits<T>::min()) +
                     " to " + std::to_string(std::numeric_limits<T>::max()) + ", found " +
                     value.dump());
  };
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > kMax) {
      return outOfRange();
    }
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < kMin || (number > 0 && static_cast<std::uint64_t>(number) > kMax)) {
      return outOfRange();
    }
    return static_cast<T>(number);
  }
  if (value.is_number_float()) {
    return makeError("expected an integer, found the non-integer number " + value.dump());
  }
  return makeError(std::string("expected an integer, found a ") + value.type_name());
}

Result<std::string> readJsonString(const nlohmann::json& value);
Result<bool> readJsonBool(const nlohmann::json& value);

}  // namespace corvelle
