#include "platform/shell/gtk/gtk_backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "config/test_ca.h"
#include "platform/shell/app_core.h"
#include "platform/shell/asset_serving.h"
#include "platform/shell/gtk/bridge_script.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/gtk_asset_host_block.h"
#include "platform/shell/gtk/gtk_downloads.h"
#include "platform/shell/gtk/gtk_window.h"
#include "platform/shell/gtk/window_icons.h"

namespace corvelle::shell {
namespace {

// A test build's local services show a certificate of the test CA. Accepted up front for every
// host it names, it holds for frames and subresources too, which the engine's certificate-error
// signal (main frame only) never reports. A certificate that the CA did not issue is ignored.
void acceptTestServerCertificate(WebKitWebContext* context) {
  const std::string_view caPem = testCaCertificate();
  const std::string_view serverPem = testServerCertificate();
  if (caPem.empty() || serverPem.empty()) {
    return;
  }
  GObjectPtr<GTlsCertificate> ca(
      g_tls_certificate_new_from_pem(caPem.data(), static_cast<gssize>(caPem.size()), nullptr));
  GObjectPtr<GTlsCertificate> server(g_tls_certificate_new_from_pem(
      serverPem.data(), static_cast<gssize>(serverPem.size()), nullptr));
  if (!ca || !server || g_tls_certificate_verify(server.get(), nullptr, ca.get()) != 0) {
    return;
  }
  if (GPtrArray* names = g_tls_certificate_get_dns_names(server.get()); names != nullptr) {
    for (guint index = 0; index < names->len; ++index) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(
          g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(names, index)), &size));
      const std::string host(data != nullptr ? data : "", size);
      webkit_web_context_allow_tls_certificate_for_host(context, server.get(), host.c_str());
    }
    g_ptr_array_unref(names);
  }
  if (GPtrArray* addresses = g_tls_certificate_get_ip_addresses(server.get());
      addresses != nullptr) {
    for (guint index = 0; index < addresses->len; ++index) {
      GCharPtr host(g_inet_address_to_string(
          static_cast<GInetAddress*>(g_ptr_array_index(addresses, index))));
      webkit_web_context_allow_tls_certificate_for_host(context, server.get(), host.get());
    }
    g_ptr_array_unref(addresses);
  }
}

// Every window carries the program's own icon at the sizes window lists and switchers ask for;
// where an image cannot be read, the icon theme's entry of that name (installed with the
// program) stands in.
void setProgramIcon(const std::string& identifier) {
  if (!identifier.empty()) {
    gtk_window_set_default_icon_name(identifier.c_str());
  }
  GList* icons = nullptr;
  for (const auto image : windowIconImages()) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        image.data(), static_cast<gssize>(image.size()), nullptr));
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  if (icons != nullptr) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }
}

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override = default;

  Status initialize(AppCore& core) override;
  Result<std::shared_ptr<Window>> createWindow(AppCore& core,
                                               const WindowAttributes& attributes) override;
  void windowReady(const std::shared_ptr<Window>& window) override;
  void post(std::function<void()> task) override;
  int run(std::function<void()> ready) override;
  void quit(int status) override;
  void endRun(int status, bool askPages, std::function<void()> approved) override;
  std::string assetOrigin() const override { return gtkAssetOrigin(); }
  void restartProcess(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) override;
  // Nothing to release before an exit outside the loop: the engine's processes end with ours,
  // and its network process stores cookies and storage as they change.
  void cleanup() override {}

 private:
  static void serveAsset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onEndSignal(gpointer self);
  void askInTurn(std::vector<std::weak_ptr<GtkShellWindow>> windows, size_t next,
                 std::function<void()> allAgreed);

  AppCore* core_ = nullptr;
  std::unique_ptr<AssetServer> assets_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<GtkDownloads> downloads_;  // goes before the context it listens to
  std::shared_ptr<AssetHostBlock> assetHostBlock_;
  int exitStatus_ = 0;
  bool running_ = false;
  std::optional<int> endStatus_;  // set once an orderly end is under way
};

Status GtkBackend::initialize(AppCore& core) {
  core_ = &core;
  assets_ = std::make_unique<AssetServer>(core.config().builtinFiles);
  // Before the display opens: the window's X11 class and Wayland app id are the identifier, the
  // name of the program's desktop entry, so that docks tie the window to the entry and its icon.
  const std::string& identifier = core.config().package.identifier;
  if (!identifier.empty()) {
    g_set_prgname(identifier.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return makeError("cannot open a display");
  }
  // The toolkit's start sets the class to the name with a capital; both halves of WM_CLASS are
  // the identifier, as the entry's StartupWMClass names it.
  if (!identifier.empty()) {
    gdk_set_program_class(identifier.c_str());
  }
  setProgramIcon(identifier);

  // The engine keeps cookies, storage and service workers in the local data folder, and what it
  // can fetch again in the user's cache folder; when the data folder is unknown it uses its own
  // default locations.
  auto dataDir = core.config().localDataDir();
  if (dataDir) {
    const std::string base = dataDir->string();
    auto cacheDir = core.config().cacheDir();
    const std::string cache = (cacheDir ? *cacheDir : *dataDir / "cache").string();
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    const std::string cookies = (*dataDir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    context_.reset(WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default())));
  }
  if (!context_) {
    return makeError("the web engine could not be started");
  }

  acceptTestServerCertificate(context_.get());

  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serveAsset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  downloads_ = GtkDownloads::attach(core, context_.get(), core.config().package.productName);
  // Compiled beside the engine's cache: it can be made again at any start.
  auto cacheDir = core.config().cacheDir();
  const std::string filters = cacheDir ? (*cacheDir / "content-filters").string()
                                       : std::string(g_get_user_cache_dir()) + "/" +
                                             core.config().package.identifier + "/content-filters";
  assetHostBlock_ = AssetHostBlock::start(filters);
  return Status::success();
}

void GtkBackend::serveAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = self->assets_->serve(path != nullptr ? path : "");
  if (!file) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The served bytes live as long as the asset server, that is for the whole run.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      file->body.data(), static_cast<gssize>(file->body.size()), nullptr));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(file->body.size()),
                                   std::string(file->mimeType).c_str());
}

Result<std::shared_ptr<Window>> GtkBackend::createWindow(AppCore& core,
                                                         const WindowAttributes& attributes) {
  auto window =
      GtkShellWindow::create(core, context_.get(), attributes, std::string(bridgeScript()));
  if (!window) {
    return window.error();
  }
  if (assetHostBlock_) {
    assetHostBlock_->applyTo(webkit_web_view_get_user_content_manager((*window)->webView()));
  }
  return std::shared_ptr<Window>(*window);
}

void GtkBackend::windowReady(const std::shared_ptr<Window>& window) {
  auto* gtkWindow = static_cast<GtkShellWindow*>(window.get());
  (void)gtkWindow->show();
  gtkWindow->loadFirstPage();
}

void GtkBackend::post(std::function<void()> task) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int GtkBackend::run(std::function<void()> ready) {
  running_ = true;
  // The desktop session's end (SIGTERM, SIGHUP) and an interrupt are an orderly end, on the loop.
  std::vector<guint> signalSources;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    signalSources.push_back(g_unix_signal_add(signal, onEndSignal, this));
  }
  post(std::move(ready));
  gtk_main();
  for (guint source : signalSources) {
    g_source_remove(source);
  }
  running_ = false;
  return exitStatus_;
}

gboolean GtkBackend::onEndSignal(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (self->endStatus_) {
    // Asked again while the pages unload: end at once, still through the loop's orderly exit.
    self->quit(*self->endStatus_);
  } else {
    // Nobody is there to answer a question: the pages get their unload without one.
    self->endRun(0, /*askPages=*/false, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

void GtkBackend::endRun(int status, bool askPages, std::function<void()> approved) {
  if (endStatus_) {
    return;  // the end under way goes on as it was decided (no restart joins a session's end)
  }
  std::vector<std::weak_ptr<GtkShellWindow>> windows;
  if (core_ != nullptr) {
    for (const auto& window : core_->windows()) {
      windows.push_back(std::static_pointer_cast<GtkShellWindow>(window));
    }
  }
  auto end = [this, status, windows, approved = std::move(approved)] {
    if (approved) {
      approved();
    }
    endStatus_ = status;
    bool any = false;
    for (const auto& weak : windows) {
      if (auto window = weak.lock()) {
        any = true;
        // The last window's end ends the loop (AppCore::windowDestroyed).
        window->unloadAndClose();
      }
    }
    if (!any) {
      quit(status);
    }
  };
  if (!askPages) {
    end();
    return;
  }
  askInTurn(std::move(windows), 0, std::move(end));
}

void GtkBackend::askInTurn(std::vector<std::weak_ptr<GtkShellWindow>> windows, size_t next,
                           std::function<void()> allAgreed) {
  while (next < windows.size() && windows[next].expired()) {
    ++next;
  }
  if (next == windows.size()) {
    allAgreed();
    return;
  }
  auto window = windows[next].lock();
  window->askToClose([this, windows, next, allAgreed = std::move(allAgreed)]() mutable {
    askInTurn(std::move(windows), next + 1, std::move(allAgreed));
  });
}

void GtkBackend::quit(int status) {
  exitStatus_ = endStatus_.value_or(status);
  if (running_ && gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

void GtkBackend::restartProcess(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments) {
  // The file to run, then the new copy's own argument list, which keeps the name it was started
  // by. GLib closes every descriptor but the standard three in the child, so nothing this copy
  // holds (the instance lock among them) lives on in the new one.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  if (arguments.empty()) {
    argv.push_back(const_cast<char*>(program.c_str()));
  }
  argv.push_back(nullptr);
  // A start-up token belongs to the launch that brought this copy up; it is spent.
  GStrvPtr environment(g_get_environ());
  for (const char* spent : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    environment.reset(g_environ_unsetenv(environment.release(), spent));
  }
  GError* failure = nullptr;
  // When the start fails there is nothing more to do: this copy ends as after a normal close,
  // and the next start of the program runs the new version.
  g_spawn_async(nullptr, argv.data(), environment.get(), G_SPAWN_FILE_AND_ARGV_ZERO, nullptr,
                nullptr, nullptr, &failure);
  GErrorPtr discarded(failure);
}

}  // namespace

std::unique_ptr<Backend> makeGtkBackend() {
  return std::make_unique<GtkBackend>();
}

}  // namespace corvelle::shell
