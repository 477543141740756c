// The table of files built into the program, stored Brotli-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvelle {

struct BuiltinFile {
  std::string_view path;  // "/index.html"
  std::string_view mimeType;
  std::span<const uint8_t> brotli;
  size_t size = 0;  // expanded size in bytes
};

// The table generated from desktop/shell at build time.
std::span<const BuiltinFile> builtinFileTable();

// The failure page ("/failure.html"), alone in a table of its own: it is never served at the asset
// origin, only filled in and shown in place of an address that could not be loaded.
std::span<const BuiltinFile> failurePageTable();

}  // namespace corvelle
