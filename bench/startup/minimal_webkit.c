// The yardstick for the start-up benchmark: the least a GTK program must do to show the start
// page in a WebKitGTK window the way the desktop program does. One 1280 x 840 window, one web
// view on a web context with a persistent website-data folder, the start page served from memory
// through a custom scheme at the same address, and the same document-start marker script.
//
// With --url it is the yardstick of the app-page benchmark (bench/app_ready): the same window
// loads an https address directly, with no start page before it, and accepts the given server
// certificate up front for every host it names, as a test build of the program does.
//
// usage: minimal_webkit PATH_TO_INDEX_HTML
//        minimal_webkit --url HTTPS_URL SERVER_CERTIFICATE_PEM
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

static const char kScheme[] = "corvelle-shell";
static const char kStartPage[] = "corvelle-shell://corvelle.localhost/index.html";
static const char kMarkerFormat[] =
    "window.__CORVELLE_DESKTOP__ = Object.freeze({platform: \"linux\", version: \"0.1.2\", "
    "appUrl: \"%s\"});";

static gchar* page = NULL;
static gsize pageSize = 0;

// Every path on the scheme answers with the page, as the program's asset origin does.
static void servePage(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(page, (gssize)pageSize, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)pageSize, "text/html");
  g_object_unref(stream);
}

// Accepts the server certificate for every DNS name and address it carries.
static int acceptCertificate(WebKitWebContext* context, const char* path) {
  GError* error = NULL;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(path, &error);
  if (certificate == NULL) {
    fprintf(stderr, "minimal_webkit: %s\n", error->message);
    g_error_free(error);
    return 0;
  }
  GPtrArray* names = g_tls_certificate_get_dns_names(certificate);
  for (guint index = 0; names != NULL && index < names->len; ++index) {
    gsize size = 0;
    const char* data = g_bytes_get_data(g_ptr_array_index(names, index), &size);
    gchar* host = g_strndup(data, size);
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
    g_free(host);
  }
  if (names != NULL) {
    g_ptr_array_unref(names);
  }
  GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate);
  for (guint index = 0; addresses != NULL && index < addresses->len; ++index) {
    gchar* host = g_inet_address_to_string(g_ptr_array_index(addresses, index));
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
    g_free(host);
  }
  if (addresses != NULL) {
    g_ptr_array_unref(addresses);
  }
  g_object_unref(certificate);
  return 1;
}

int main(int argc, char** argv) {
  const int direct = argc == 4 && strcmp(argv[1], "--url") == 0;
  if (argc != 2 && !direct) {
    fprintf(stderr,
            "usage: %s PATH_TO_INDEX_HTML\n       %s --url HTTPS_URL SERVER_CERTIFICATE_PEM\n",
            argv[0], argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GError* error = NULL;
  if (!direct && !g_file_get_contents(argv[1], &page, &pageSize, &error)) {
    fprintf(stderr, "minimal_webkit: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  const char* first = direct ? argv[2] : kStartPage;
  gchar* markerSource =
      g_strdup_printf(kMarkerFormat, direct ? argv[2] : "https://corvelle.app/app");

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

  if (direct) {
    if (!acceptCertificate(context, argv[3])) {
      return 1;
    }
  } else {
    // The page gets the same standing as in the program: a secure origin.
    webkit_web_context_register_uri_scheme(context, kScheme, servePage, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* marker =
      webkit_user_script_new(markerSource, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, marker);
  webkit_user_script_unref(marker);
  g_free(markerSource);

  GtkWidget* webView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, NULL));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Corvelle 0.1.2");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  gtk_container_add(GTK_CONTAINER(window), webView);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView), first);

  gtk_main();
  g_object_unref(context);
  g_free(page);
  return 0;
}
