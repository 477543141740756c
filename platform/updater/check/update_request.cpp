#include "platform/updater/check/update_request.h"

#include "platform/base/platform.h"

namespace corvelle::updater {
namespace {

// The search resumes behind the inserted value, so a value that contains its own marker is not
// expanded again and the loop ends. The marker must not be empty.
void replaceAll(std::string& text, std::string_view marker, std::string_view value) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

std::string_view buildTarget() {
  switch (kPlatform) {
    case Platform::gtk:
      return "linux";
    case Platform::win32:
      return "windows";
  }
  return "unknown";
}

std::string_view buildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#else
  return "unknown";
#endif
}

std::string percentEncodeVersion(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : version) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would index
    // outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    // "1.2.0+7" becomes "1.2.0%2B7"; a literal plus in a query is commonly decoded as a space.
    if (byte <= 0x1F || byte >= 0x7F || c == '+') {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    } else {
      encoded.push_back(c);
    }
  }
  return encoded;
}

// Only the version is encoded; the other values go in as they are, and the final parse decides
// whether the filled-in text is still a URL. With target "linux",
// "/{{target}}/{{current_version}}" becomes "/linux/1.2.0%2B7" for that same version.
Result<Url> requestUrl(const Url& endpoint, const UrlVariables& variables) {
  const std::string version = percentEncodeVersion(variables.currentVersion);
  std::string text = endpoint.href();
  // The encoded markers first, in this order, then the plain ones.
  const std::pair<std::string_view, std::string_view> replacements[] = {
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", variables.target},
      {"%7B%7Barch%7D%7D", variables.arch},
      {"%7B%7Bbundle_type%7D%7D", variables.bundleType},
      {"{{current_version}}", version},
      {"{{target}}", variables.target},
      {"{{arch}}", variables.arch},
      {"{{bundle_type}}", variables.bundleType},
  };
  for (const auto& [marker, value] : replacements) {
    replaceAll(text, marker, value);
  }
  return parseUrl(text);
}

std::vector<std::string> platformKeys(std::string_view target, std::string_view arch,
                                      const std::optional<std::string>& packageKind) {
  const std::string base = std::string(target) + "-" + std::string(arch);
  std::vector<std::string> keys;
  // The more specific key must come first, since findDownload takes the first match.
  if (packageKind) {
    keys.push_back(base + "-" + *packageKind);
  }
  keys.push_back(base);
  return keys;
}

}  // namespace corvelle::updater
