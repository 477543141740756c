#include "platform/shell/asset_serving.h"

#include <brotli/decode.h>

#include "platform/base/form_urlencoded.h"
#include "platform/base/utf8.h"

namespace corvelle::shell {

std::string assetLookupPath(std::string_view rawPath) {
  if (rawPath.ends_with('/')) {
    rawPath.remove_suffix(1);
  }
  std::string path = utf8::replaceInvalid(percentDecodeBytes(rawPath));
  if (path.empty()) {
    return "index.html";
  }
  if (path.front() == '/') {
    path.erase(0, 1);
  }
  return path;
}

// Order decides which file wins: "docs" tries "docs", "docs.html" and "docs/index.html" before
// falling back to the start page.
std::vector<std::string> assetCandidates(std::string_view lookupPath) {
  std::string path(lookupPath);
  return {path, path + ".html", path + "/index.html", "index.html"};
}

Result<std::string> expandBrotli(std::span<const uint8_t> compressed, size_t expectedSize) {
  struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
  };
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return makeError("cannot create a Brotli decoder");
  }

  // One byte of room beyond the recorded size, so that a stream longer than the table says shows
  // up as output rather than as a decoder waiting for room.
  std::string out(expectedSize + 1, '\0');
  // All input is offered in one call, so a decoder asking for more means the data is cut short.
  size_t availableIn = compressed.size();
  const uint8_t* nextIn = compressed.data();
  size_t availableOut = out.size();
  uint8_t* nextOut = reinterpret_cast<uint8_t*>(out.data());
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);

  const size_t produced = out.size() - availableOut;
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return makeError("Brotli data ends in the middle of the stream");
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return makeError("Brotli data expands to more than the recorded " +
                       std::to_string(expectedSize) + " bytes");
    default:
      return makeError(std::string("corrupt Brotli data: ") +
                       BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
  if (availableIn != 0) {
    return makeError("unexpected bytes after the end of the Brotli stream");
  }
  // Catches streams that are too short and those exactly one byte too long: with 10 recorded, 11
  // bytes fill the buffer and still end in success, while 12 ask for more room above.
  if (produced != expectedSize) {
    return makeError("Brotli data expands to " + std::to_string(produced) +
                     " bytes, not the recorded " + std::to_string(expectedSize));
  }
  out.resize(produced);
  return out;
}

// One slot per table entry, at the same index. A once_flag can be neither copied nor moved, hence
// a fixed array.
AssetServer::AssetServer(std::span<const BuiltinFile> table)
    : table_(table), slots_(std::make_unique<Slot[]>(table.size())) {}

const BuiltinFile* AssetServer::find(std::string_view name) const {
  for (const BuiltinFile& file : table_) {
    // Table keys carry the leading "/" that lookup paths have lost.
    if (file.path.size() == name.size() + 1 && file.path.front() == '/' &&
        file.path.substr(1) == name) {
      return &file;
    }
  }
  return nullptr;
}

Result<AssetResponse> AssetServer::serve(std::string_view rawPath) const {
  const std::string lookupPath = assetLookupPath(rawPath);
  const BuiltinFile* file = nullptr;
  for (const std::string& candidate : assetCandidates(lookupPath)) {
    file = find(candidate);
    if (file) {
      break;
    }
  }
  if (!file) {
    return makeError("no built-in file at \"" + std::string(rawPath) + "\"");
  }

  // find returns a pointer into table_, so the subtraction yields the entry's index.
  Slot& slot = slots_[static_cast<size_t>(file - table_.data())];
  std::call_once(slot.once, [&] { slot.expanded = expandBrotli(file->brotli, file->size); });
  // A reference, not a copy: the returned body views this string and must outlive the call.
  const Result<std::string>& expanded = *slot.expanded;
  if (!expanded) {
    return makeError("cannot expand built-in file " + std::string(file->path) + ": " +
                     expanded.error().message);
  }
  // The file's own media type, also when it answers for another path: a fallback to the start
  // page is still an HTML page and must be rendered as one.
  return AssetResponse{expanded.value(), file->mimeType};
}

}  // namespace corvelle::shell
