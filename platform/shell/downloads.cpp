#include "platform/shell/downloads.h"

#include <array>
#include <cstdint>

#include "platform/base/utf8.h"

namespace corvelle::shell {
namespace {

constexpr char kReplacement = '_';
// A dot further from the end than this starts no extension: "notes.from the meeting" is a name.
constexpr std::size_t kMaxExtensionBytes = 20;

// Reads one UTF-8 sequence at `at`; nothing for an ill-formed one, which then counts as one byte
// so that each of its bytes is replaced on its own.
std::optional<char32_t> decodeAt(std::string_view text, std::size_t at, std::size_t& length) {
  const utf8::Decoded decoded = utf8::decodeAt(text, at);
  if (!decoded.wellFormed) {
    length = 1;
    return std::nullopt;
  }
  length = decoded.length;
  return decoded.codePoint;
}

// Characters that never go into a saved name: controls (C0, DEL, C1), path separators, what
// Windows forbids in names, and the marks that reorder text on screen (with a right-to-left
// override in front of "fdp.exe", "evil" + it displays as a harmless "evilexe.pdf").
bool isRefused(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    return true;
  }
  switch (c) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
    case 0x061C:  // Arabic letter mark
    case 0x200E:  // left-to-right mark
    case 0x200F:  // right-to-left mark
      return true;
    default:
      break;
  }
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isTrimmed(char c) {
  return c == '.' || c == ' ';
}

// Leading dots hide a file on Linux (and ".." is the parent folder); Windows drops trailing dots
// and spaces, so a name ending in them would not be the name that was checked.
void trimEnds(std::string& name) {
  std::size_t begin = 0;
  while (begin < name.size() && isTrimmed(name[begin])) {
    ++begin;
  }
  std::size_t end = name.size();
  while (end > begin && isTrimmed(name[end - 1])) {
    --end;
  }
  name = name.substr(begin, end - begin);
}

void trimEnd(std::string& name) {
  while (!name.empty() && isTrimmed(name.back())) {
    name.pop_back();
  }
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
void cutAtBoundary(std::string& text, std::size_t limit) {
  if (text.size() <= limit) {
    return;
  }
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  text.resize(end);
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Device names that Windows opens instead of a file, whatever extension follows them.
bool isWindowsDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') {
    stem.pop_back();
  }
  for (char& c : stem) {
    c = asciiLower(c);
  }
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn",    "aux",
                                                             "nul", "conin$", "conout$"};
  for (std::string_view device : kPlain) {
    if (stem == device) {
      return true;
    }
  }
  if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)) {
    return false;
  }
  const std::string_view number = std::string_view(stem).substr(3);
  // A digit, or superscript one, two or three, which Windows treats as digits here.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Where the extension of a name starts (its size when there is none). Archives that carry two
// extensions keep both: "backup.tar.gz" numbers as "backup (1).tar.gz".
std::size_t extensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes ||
      name.find(' ', dot) != std::string_view::npos) {
    return name.size();
  }
  constexpr std::string_view kTar = ".tar";
  if (dot > kTar.size() && name.substr(dot - kTar.size(), kTar.size()) == kTar &&
      name.size() - (dot - kTar.size()) <= kMaxExtensionBytes) {
    return dot - kTar.size();
  }
  return dot;
}

// The stem cut so that stem + suffix + extension fits the limit.
std::string fitted(std::string_view name, std::string_view suffix) {
  const std::size_t start = extensionStart(name);
  std::string stem(name.substr(0, start));
  const std::string_view extension = name.substr(start);
  cutAtBoundary(stem, kMaxDownloadNameBytes - extension.size() - suffix.size());
  trimEnd(stem);
  if (stem.empty()) {
    stem = kDefaultDownloadName;
  }
  return stem + std::string(suffix) + std::string(extension);
}

}  // namespace

std::optional<Url> downloadOrigin(const Url& source) {
  const std::string_view scheme = source.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "blob") {
    return std::nullopt;
  }
  // A blob: address's origin is the http(s) origin it names, or "null" for anything else.
  const std::string origin = source.origin();
  if (origin == "null") {
    return std::nullopt;
  }
  auto parsed = parseUrl(origin);
  if (!parsed) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

bool acceptsDownload(std::string_view source, const AllowListCheck& isAllowedUrl) {
  auto parsed = parseUrl(source);
  if (!parsed) {
    return false;
  }
  auto origin = downloadOrigin(*parsed);
  if (!origin) {
    return false;
  }
  return !isAllowedUrl || isAllowedUrl(*origin);
}

std::string sanitizeDownloadName(std::string_view suggested) {
  std::string name;
  name.reserve(suggested.size());
  for (std::size_t at = 0; at < suggested.size();) {
    std::size_t length = 1;
    const auto c = decodeAt(suggested, at, length);
    if (!c || isRefused(*c)) {
      name.push_back(kReplacement);
    } else {
      name.append(suggested.substr(at, length));
    }
    at += length;
  }
  trimEnds(name);
  if (name.empty()) {
    return std::string(kDefaultDownloadName);
  }
  if (isWindowsDeviceName(name)) {
    name.insert(name.begin(), kReplacement);
  }
  if (name.size() > kMaxDownloadNameBytes) {
    name = fitted(name, "");
  }
  return name;
}

std::string numberedDownloadName(std::string_view safeName, unsigned number) {
  if (number == 0) {
    return std::string(safeName);
  }
  return fitted(safeName, " (" + std::to_string(number) + ")");
}

Result<std::string> claimDownloadName(std::string_view safeName,
                                      const std::function<NameClaim(const std::string&)>& claim) {
  for (unsigned number = 0; number < kMaxDownloadNameAttempts; ++number) {
    std::string candidate = numberedDownloadName(safeName, number);
    switch (claim(candidate)) {
      case NameClaim::claimed:
        return candidate;
      case NameClaim::taken:
        continue;
      case NameClaim::failed:
        return makeError("cannot create \"" + candidate + "\" in the download folder");
    }
  }
  return makeError("every name for \"" + std::string(safeName) +
                   "\" is taken in the download folder");
}

bool DownloadPace::admit(bool followsGesture, Clock::time_point now) {
  if (followsGesture) {
    return true;
  }
  while (!recent_.empty() && now - recent_.front() >= kDownloadsWithoutGestureWindow) {
    recent_.pop_front();
  }
  if (recent_.size() >= kMaxDownloadsWithoutGesture) {
    return false;
  }
  recent_.push_back(now);
  return true;
}

void GestureNavigations::note(std::string address, Clock::time_point now) {
  if (noted_.size() >= kKept) {
    noted_.pop_front();
  }
  noted_.emplace_back(std::move(address), now);
}

bool GestureNavigations::take(std::string_view address, Clock::time_point now) {
  while (!noted_.empty() && now - noted_.front().second > kLifetime) {
    noted_.pop_front();
  }
  for (auto it = noted_.begin(); it != noted_.end(); ++it) {
    if (it->first == address) {
      noted_.erase(it);
      return true;
    }
  }
  return false;
}

bool isDownloadStagingName(std::string_view name) {
  return name.size() == kDownloadStagingPrefix.size() + 6 &&
         name.substr(0, kDownloadStagingPrefix.size()) == kDownloadStagingPrefix &&
         name.find('/') == std::string_view::npos;
}

}  // namespace corvelle::shell
