#include "platform/shell/gtk/gtk_downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>

#include "platform/shell/app_core.h"
#include "platform/shell/downloads.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/gtk_notifier.h"
#include "platform/shell/gtk/gtk_window.h"

namespace corvelle::shell {
namespace {

// Every route to a download ends at the context's "download-started": a response that the
// engine's default policy turns into a download (an attachment) in any frame, a link with a
// download attribute (blob: and data: ones too), the context menu's "Download Linked File". So
// this is the one place that decides.
struct Entry {
  GObjectPtr<WebKitDownload> download;
  bool accepted = false;
  bool failed = false;
  std::string folder;
  std::string safeName;
  std::string staging;  // the download's own folder while the engine writes; empty until then
};

// The file the engine writes, in the download's own folder.
constexpr const char* kStagedName = "download";

// The user's download folder (XDG, from user-dirs.dirs), or ~/Downloads when none is set;
// made when missing.
Result<std::string> downloadFolder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = configured != nullptr && *configured != '\0'
                           ? std::string(configured)
                           : std::string(g_get_home_dir()) + "/Downloads";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return makeError("the download folder cannot be made");
  }
  return folder;
}

// The engine writes into a folder made for this download alone (fresh, 0700, inside the download
// folder and so on its file system): nothing anybody planted can be there, so neither the file
// nor the engine's own temporary name beside it can be a link to somewhere else.
Result<std::string> makeStagingFolder(const std::string& folder) {
  std::string path = folder + "/" + std::string(kDownloadStagingPrefix) + "XXXXXX";
  if (g_mkdtemp_full(path.data(), 0700) == nullptr) {
    return makeError("the download's folder cannot be made");
  }
  return path;
}

// Removes a download's own folder with whatever the engine left in it. Nothing in it is followed:
// entries go by name, and only files and links (never what a link points to).
void removeStagingFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
    close(fd);
    return;
  }
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      (void)unlinkat(fd, entry->d_name, 0);
    }
  }
  closedir(listing);
  (void)rmdir(path.c_str());
}

// Folders of downloads that a killed run of the program left in the download folder.
void removeStaleStagingFolders() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::string folder = configured != nullptr && *configured != '\0'
                                 ? std::string(configured)
                                 : std::string(g_get_home_dir()) + "/Downloads";
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) {
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(listing)) {
    if (isDownloadStagingName(entry->d_name)) {
      stale.push_back(folder + "/" + entry->d_name);
    }
  }
  closedir(listing);
  for (const auto& path : stale) {
    removeStagingFolder(path);
  }
}

// Moves the staged file to `name` in the download folder only if nothing is there, a link
// included: the name is then the download's, and no existing file is replaced through it.
NameClaim moveInto(int stagingFd, int folderFd, const std::string& name) {
  if (renameat2(stagingFd, kStagedName, folderFd, name.c_str(), RENAME_NOREPLACE) == 0) {
    return NameClaim::claimed;
  }
  if (errno == EEXIST) {
    return NameClaim::taken;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return NameClaim::failed;
  }
  // A file system without an exclusive rename: a new link never replaces anything either.
  if (linkat(stagingFd, kStagedName, folderFd, name.c_str(), 0) == 0) {
    (void)unlinkat(stagingFd, kStagedName, 0);
    return NameClaim::claimed;
  }
  return errno == EEXIST ? NameClaim::taken : NameClaim::failed;
}

class Downloads final : public GtkDownloads {
 public:
  Downloads(AppCore& core, WebKitWebContext* context, std::string appName)
      : core_(core), context_(context), notifier_(std::move(appName)) {
    g_signal_connect(context_, "download-started", G_CALLBACK(onStarted), this);
    // Off the start's path: once the loop is idle.
    cleanup_ = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) {
          static_cast<Downloads*>(data)->cleanup_ = 0;
          removeStaleStagingFolders();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  ~Downloads() override {
    if (cleanup_ != 0) {
      g_source_remove(cleanup_);
    }
    g_signal_handlers_disconnect_by_data(context_, this);
    // Downloads still running when the program ends leave nothing behind.
    for (auto& [key, entry] : active_) {
      g_signal_handlers_disconnect_by_data(key, this);
      webkit_download_cancel(key);
      removeStaging(entry);
    }
  }

 private:
  static void onStarted(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data);
  static void onFailed(WebKitDownload* download, GError*, gpointer data);
  static void onFinished(WebKitDownload* download, gpointer data);

  bool fromAllowedOrigin(WebKitDownload* download, const char* uri) const;
  GtkShellWindow* windowOf(WebKitWebView* view) const;
  Status claimDestination(Entry& entry, const char* suggested);
  static void refuse(Entry& entry);
  static void removeStaging(Entry& entry);
  // Moves the finished file from the download's own folder to a free form of its name; the
  // name, or an error (the file then goes with its folder).
  static Result<std::string> moveToClaimedName(Entry& entry);

  AppCore& core_;
  WebKitWebContext* context_;
  DesktopNotifier notifier_;
  std::map<WebKitDownload*, Entry> active_;
  DownloadPace pace_;
  guint cleanup_ = 0;
};

// From a window of this program, and from an origin that window allows. A download without a
// web view (none of ours starts one) or from a view of no known window has nobody to allow it.
bool Downloads::fromAllowedOrigin(WebKitDownload* download, const char* uri) const {
  auto* window = windowOf(webkit_download_get_web_view(download));
  if (window == nullptr || uri == nullptr) {
    return false;
  }
  return acceptsDownload(uri, window->allowList());
}

GtkShellWindow* Downloads::windowOf(WebKitWebView* view) const {
  if (view == nullptr) {
    return nullptr;
  }
  for (const auto& window : core_.windows()) {
    auto* gtkWindow = dynamic_cast<GtkShellWindow*>(window.get());
    if (gtkWindow != nullptr && gtkWindow->webView() == view) {
      return gtkWindow;
    }
  }
  return nullptr;
}

void Downloads::onStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  Entry& entry = self->active_[download];
  entry.download.reset(WEBKIT_DOWNLOAD(g_object_ref(download)));
  // Connected for refused downloads too, so that the engine's own choice of a destination (the
  // download folder under the site's name) never runs.
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), self);
  g_signal_connect(download, "failed", G_CALLBACK(onFailed), self);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), self);

  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  entry.accepted = self->fromAllowedOrigin(download, uri);
  // Without a gesture of the user's behind it, a download counts against the limit: a page or
  // any of its frames cannot make the program save file after file on its own.
  if (entry.accepted) {
    auto* window = self->windowOf(webkit_download_get_web_view(download));
    const bool gesture = window != nullptr && uri != nullptr && window->tookGesture(uri);
    entry.accepted = self->pace_.admit(gesture, DownloadPace::Clock::now());
  }
  if (!entry.accepted) {
    refuse(entry);
  }
}

gboolean Downloads::onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  auto found = self->active_.find(download);
  if (found == self->active_.end()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  Entry& entry = found->second;
  // Redirects may have moved the download since it started: judge where the file comes from.
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (entry.accepted) {
    entry.accepted = self->fromAllowedOrigin(
        download, response != nullptr ? webkit_uri_response_get_uri(response) : nullptr);
  }
  if (!entry.accepted || !self->claimDestination(entry, suggested)) {
    refuse(entry);
  }
  return TRUE;
}

Status Downloads::claimDestination(Entry& entry, const char* suggested) {
  auto folder = downloadFolder();
  if (!folder) {
    return folder.error();
  }
  auto staging = makeStagingFolder(*folder);
  if (!staging) {
    return staging.error();
  }
  entry.folder = *folder;
  entry.safeName = sanitizeDownloadName(suggested != nullptr ? suggested : "");
  entry.staging = *staging;
  const std::string path = entry.staging + "/" + kStagedName;
  GError* rawError = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &rawError));
  GErrorPtr error(rawError);
  if (!uri) {
    return makeError("the download's file has no address");
  }
  webkit_download_set_allow_overwrite(entry.download.get(), FALSE);
  webkit_download_set_destination(entry.download.get(), uri.get());
  return Status::success();
}

Result<std::string> Downloads::moveToClaimedName(Entry& entry) {
  const int stagingFd =
      open(entry.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (stagingFd < 0) {
    return makeError("the download's folder is gone");
  }
  // The download folder itself may be a link the user made (to another disk, say).
  const int folderFd = open(entry.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    close(stagingFd);
    return makeError("the download folder is gone");
  }
  struct stat staged {};
  Result<std::string> name = makeError("the download's file is not a file");
  if (fstatat(stagingFd, kStagedName, &staged, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(staged.st_mode)) {
    name = claimDownloadName(entry.safeName, [&](const std::string& candidate) {
      return moveInto(stagingFd, folderFd, candidate);
    });
  }
  close(folderFd);
  close(stagingFd);
  return name;
}

// Silently: no file, no notice. The download's folder goes with the failure that follows.
void Downloads::refuse(Entry& entry) {
  entry.accepted = false;
  webkit_download_cancel(entry.download.get());
}

void Downloads::removeStaging(Entry& entry) {
  if (!entry.staging.empty()) {
    removeStagingFolder(entry.staging);
    entry.staging.clear();
  }
}

void Downloads::onFailed(WebKitDownload* download, GError*, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  auto found = self->active_.find(download);
  if (found != self->active_.end()) {
    found->second.failed = true;
    // Whatever the engine wrote there is a part of a file.
    removeStaging(found->second);
  }
}

void Downloads::onFinished(WebKitDownload* download, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  auto found = self->active_.find(download);
  if (found == self->active_.end()) {
    return;
  }
  Entry entry = std::move(found->second);
  self->active_.erase(found);
  g_signal_handlers_disconnect_by_data(download, self);
  if (entry.accepted && !entry.failed && !entry.staging.empty()) {
    auto name = moveToClaimedName(entry);
    removeStaging(entry);
    if (name) {
      self->notifier_.downloadComplete(*name, entry.folder);
    }
    return;
  }
  removeStaging(entry);
}

}  // namespace

std::unique_ptr<GtkDownloads> GtkDownloads::attach(AppCore& core, WebKitWebContext* context,
                                                   std::string appName) {
  return std::make_unique<Downloads>(core, context, std::move(appName));
}

}  // namespace corvelle::shell
