// Asks GIO, in a process of its own with the environment the test gives it, what it makes of the
// files a registration wrote:
//   gio_probe default <scheme>           prints the desktop id of the scheme's default handler
//   gio_probe launch <desktop-file> <uri> starts the entry with the uri, exits with its status
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <cstdio>
#include <string_view>

namespace {

void rememberPid(GDesktopAppInfo*, GPid pid, gpointer data) {
  *static_cast<GPid*>(data) = pid;
}

int launch(const char* file, char* uri) {
  g_autoptr(GDesktopAppInfo) app = g_desktop_app_info_new_from_filename(file);
  if (app == nullptr) {
    std::fprintf(stderr, "GIO cannot load %s\n", file);
    return 10;
  }
  GList uris{uri, nullptr, nullptr};
  GPid pid = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_desktop_app_info_launch_uris_as_manager(app, &uris, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                 nullptr, nullptr, rememberPid, &pid, &error)) {
    std::fprintf(stderr, "launch failed: %s\n", error->message);
    return 11;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return 12;
  }
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "default") {
    g_autoptr(GAppInfo) app = g_app_info_get_default_for_uri_scheme(argv[2]);
    if (app != nullptr) {
      std::fputs(g_app_info_get_id(app), stdout);
    }
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "launch") {
    return launch(argv[2], argv[3]);
  }
  std::fputs("usage: gio_probe default <scheme> | launch <desktop-file> <uri>\n", stderr);
  return 2;
}
