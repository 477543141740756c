#include "platform/shell/gtk/gtk_downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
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
  std::string name;
  std::string path;  // the file claimed for it; empty until then
};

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

// Creates `path` only if nothing is there, symbolic links included: the name is then ours, and
// no existing file can be replaced through it.
NameClaim claimFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) {
    close(fd);
    return NameClaim::claimed;
  }
  return errno == EEXIST ? NameClaim::taken : NameClaim::failed;
}

class Downloads final : public GtkDownloads {
 public:
  Downloads(AppCore& core, WebKitWebContext* context, std::string appName)
      : core_(core), context_(context), notifier_(std::move(appName)) {
    g_signal_connect(context_, "download-started", G_CALLBACK(onStarted), this);
  }

  ~Downloads() override {
    g_signal_handlers_disconnect_by_data(context_, this);
    // Downloads still running when the program ends leave nothing behind.
    for (auto& [key, entry] : active_) {
      g_signal_handlers_disconnect_by_data(key, this);
      webkit_download_cancel(key);
      removeClaim(entry);
    }
  }

 private:
  static void onStarted(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data);
  static void onFailed(WebKitDownload* download, GError*, gpointer data);
  static void onFinished(WebKitDownload* download, gpointer data);

  bool admitted(WebKitDownload* download, const char* uri) const;
  Status claimDestination(Entry& entry, const char* suggested);
  static void refuse(Entry& entry);
  static void removeClaim(Entry& entry);

  AppCore& core_;
  WebKitWebContext* context_;
  DesktopNotifier notifier_;
  std::map<WebKitDownload*, Entry> active_;
};

// From a window of this program, and from an origin that window admits. A download without a
// web view (none of ours starts one) or from a view of no known window has nobody to admit it.
bool Downloads::admitted(WebKitDownload* download, const char* uri) const {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr || uri == nullptr) {
    return false;
  }
  for (const auto& window : core_.windows()) {
    auto* gtkWindow = dynamic_cast<GtkShellWindow*>(window.get());
    if (gtkWindow != nullptr && gtkWindow->webView() == view) {
      return acceptsDownload(uri, gtkWindow->admissionCheck());
    }
  }
  return false;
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
  entry.accepted =
      self->admitted(download, request != nullptr ? webkit_uri_request_get_uri(request) : nullptr);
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
    entry.accepted = self->admitted(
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
  const std::string safeName = sanitizeDownloadName(suggested != nullptr ? suggested : "");
  auto name = claimDownloadName(
      safeName, [&](const std::string& candidate) { return claimFile(*folder + "/" + candidate); });
  if (!name) {
    return name.error();
  }
  entry.folder = *folder;
  entry.name = *name;
  entry.path = *folder + "/" + *name;
  GError* rawError = nullptr;
  GCharPtr uri(g_filename_to_uri(entry.path.c_str(), nullptr, &rawError));
  GErrorPtr error(rawError);
  if (!uri) {
    return makeError("the download's file has no address");
  }
  // The claimed file is empty and ours: the engine writes the download over it.
  webkit_download_set_allow_overwrite(entry.download.get(), TRUE);
  webkit_download_set_destination(entry.download.get(), uri.get());
  return Status::success();
}

// Silently: no file, no notice. The claim, if any, goes with the failure that follows.
void Downloads::refuse(Entry& entry) {
  entry.accepted = false;
  webkit_download_cancel(entry.download.get());
}

void Downloads::removeClaim(Entry& entry) {
  if (!entry.path.empty()) {
    g_unlink(entry.path.c_str());
    entry.path.clear();
  }
}

void Downloads::onFailed(WebKitDownload* download, GError*, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  auto found = self->active_.find(download);
  if (found != self->active_.end()) {
    found->second.failed = true;
    // Whatever the engine wrote there is a part of a file, or our empty claim.
    removeClaim(found->second);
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
  if (entry.accepted && !entry.failed && !entry.path.empty()) {
    self->notifier_.downloadComplete(entry.name, entry.folder);
  }
}

}  // namespace

std::unique_ptr<GtkDownloads> GtkDownloads::attach(AppCore& core, WebKitWebContext* context,
                                                   std::string appName) {
  return std::make_unique<Downloads>(core, context, std::move(appName));
}

}  // namespace corvelle::shell
