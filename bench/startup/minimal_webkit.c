// The yardstick for the start-up benchmark: the least a GTK program must do to show the start
// page in a WebKitGTK window the way the desktop program does. One 1280 x 840 window, one web
// view on a web context with a persistent website-data folder, the start page served from memory
// through a custom scheme at the same address, and the same document-start marker script.
//
// usage: minimal_webkit PATH_TO_INDEX_HTML
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>

static const char kScheme[] = "corvelle-shell";
static const char kStartPage[] = "corvelle-shell://corvelle.localhost/index.html";
static const char kMarker[] =
    "window.__CORVELLE_DESKTOP__ = Object.freeze({platform: \"linux\", version: \"0.1.2\", "
    "appUrl: \"https://corvelle.app/app\"});";

static gchar* page = NULL;
static gsize pageSize = 0;

// Every path on the scheme answers with the page, as the program's asset origin does.
static void servePage(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(page, (gssize)pageSize, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)pageSize, "text/html");
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH_TO_INDEX_HTML\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GError* error = NULL;
  if (!g_file_get_contents(argv[1], &page, &pageSize, &error)) {
    fprintf(stderr, "minimal_webkit: %s\n", error->message);
    g_error_free(error);
    return 1;
  }

  // The same kind of profile as the program's: data, cache and cookies on disk under the user's
  // data folder.
  gchar* base = g_build_filename(g_get_user_data_dir(), "com.corvelle.minimal", NULL);
  gchar* cache = g_build_filename(base, "cache", NULL);
  gchar* cookies = g_build_filename(base, "cookies.sqlite", NULL);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", base, "base-cache-directory", cache, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);
  g_free(cookies);
  g_free(cache);
  g_free(base);

  // The page gets the same standing as in the program: a secure origin.
  webkit_web_context_register_uri_scheme(context, kScheme, servePage, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* marker =
      webkit_user_script_new(kMarker, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, marker);
  webkit_user_script_unref(marker);

  GtkWidget* webView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, NULL));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Corvelle 0.1.2");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  gtk_container_add(GTK_CONTAINER(window), webView);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView), kStartPage);

  gtk_main();
  g_object_unref(context);
  g_free(page);
  return 0;
}
