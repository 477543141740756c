// Answers requests to the asset origin from the table of built-in files. The table holds the start
// page only, so in practice every path on the asset origin serves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/builtin_files.h"
#include "platform/base/result.h"

namespace corvelle::shell {

struct AssetResponse {
  std::string_view body;  // the expanded file; valid for as long as the AssetServer lives
  std::string_view mimeType;
};

// The request path as the table is searched with it: one trailing "/" removed, percent-decoded
// (ill-formed UTF-8 replaced), then "index.html" when empty or without its leading "/" otherwise.
std::string assetLookupPath(std::string_view rawPath);

// The names tried for a lookup path, in order: the path, with ".html", with "/index.html", and
// "index.html". Table keys are these names with a leading "/".
std::vector<std::string> assetCandidates(std::string_view lookupPath);

// Expands a Brotli stream that must give exactly `expectedSize` bytes. Corrupt or truncated data,
// trailing bytes after the stream and any other size are errors.
Result<std::string> expandBrotli(std::span<const uint8_t> compressed, size_t expectedSize);

class AssetServer {
 public:
  // The table must outlive the server; the built-in one lives for the whole process.
  explicit AssetServer(std::span<const BuiltinFile> table);

  // `rawPath` is the path of the request URL, still percent-encoded. Thread-safe. Each file is
  // expanded on its first request and kept, since the start page is served at every start; a file
  // that fails to expand keeps failing with the same error.
  Result<AssetResponse> serve(std::string_view rawPath) const;

 private:
  struct Slot {
    std::once_flag once;
    std::optional<Result<std::string>> expanded;
  };

  const BuiltinFile* find(std::string_view name) const;

  std::span<const BuiltinFile> table_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace corvelle::shell
