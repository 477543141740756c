// Downloads: which ones the window accepts and what the saved files are called. Pure; each
// desktop backend asks these before the web engine writes anything, and does the file system
// and engine work itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/url.h"
#include "platform/shell/app.h"

namespace corvelle::shell {

// The origin a download comes from, as an address isAllowedUrl can judge: an http or
// https address's own origin, or the origin a blob: address was made in (when that is http or
// https). Nothing for data:, about:, file:, an opaque blob origin and every other scheme: what
// they carry cannot be traced to a site that might be allowed.
std::optional<Url> downloadOrigin(const Url& source);

// Whether a window with this allow-list accepts a download from `source`, the address as
// the engine reports it. An unset check allows every origin, as it does for addresses.
bool acceptsDownload(std::string_view source, const AllowListCheck& isAllowedUrl);

// Used when nothing of the suggested name is left.
inline constexpr std::string_view kDefaultDownloadName = "download";
// Well below every file system's name limit, so that a numbered form and the engine's own
// temporary names next to the file still fit, and a Windows path has room for its folder.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// A file name that is safe to create in the download folder on Linux and Windows, made from the
// name the site suggested (UTF-8, possibly ill-formed): one name, no folders, not hidden, no
// control or direction-changing characters, no name or character Windows reserves, at most
// kMaxDownloadNameBytes bytes with the extension kept, never empty.
std::string sanitizeDownloadName(std::string_view suggested);

// The `number`th other form of a sanitised name: "report.pdf", "report (1).pdf", ... The
// extension ("pdf", or "tar.gz" and the like) stays last and the result stays within
// kMaxDownloadNameBytes.
std::string numberedDownloadName(std::string_view safeName, unsigned number);

// What one attempt to claim a name in the download folder found.
enum class NameClaim { claimed, taken, failed };

// How many numbered forms are tried before giving up.
inline constexpr unsigned kMaxDownloadNameAttempts = 1000;

// Claims the first free form of `safeName`, asking `claim` to create each candidate exclusively
// (so that no existing file is ever replaced, and two downloads never get the same name).
// Returns the claimed name, or an error when a claim failed or every form was taken.
Result<std::string> claimDownloadName(std::string_view safeName,
                                      const std::function<NameClaim(const std::string&)>& claim);

// Downloads that no user gesture started (a script, a frame moving itself to an attachment) are
// limited, as browsers limit automatic multiple downloads: at most kMaxDownloadsWithoutGesture
// within any kDownloadsWithoutGestureWindow; the rest are refused.
inline constexpr std::size_t kMaxDownloadsWithoutGesture = 3;
inline constexpr std::chrono::seconds kDownloadsWithoutGestureWindow{60};

class DownloadPace {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether a download may start now; an allowed one without a gesture counts against the
  // limit, a refused one does not.
  bool admit(bool followsGesture, Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

// A user gesture lends itself to the download its navigation leads to: the addresses that
// navigations with a gesture asked for in the last few seconds, each taken by one download.
class GestureNavigations {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{10};
  static constexpr std::size_t kKept = 16;

  void note(std::string address, Clock::time_point now);
  // True, once, for an address noted within kLifetime.
  bool take(std::string_view address, Clock::time_point now);

 private:
  std::deque<std::pair<std::string, Clock::time_point>> noted_;
};

// The name of a folder that holds one download while the engine writes it (in the download
// folder, so that the finished file moves into place on the same file system), made with a
// random tail of six characters.
inline constexpr std::string_view kDownloadStagingPrefix = ".corvelle-download-";
bool isDownloadStagingName(std::string_view name);

}  // namespace corvelle::shell
