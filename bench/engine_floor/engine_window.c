// The engine's floor for the start-up benchmark (run.sh beside this file): a GTK window holding
// one WebKitGTK web view on the engine's default context, loading the given address directly.
// No profile of its own kind, no scripts, no certificate handling: what any program embedding
// the engine must at least do to show the page.
//
// usage: engine_window URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  gtk_container_add(GTK_CONTAINER(window), webkit_web_view_new());
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))), argv[1]);
  gtk_main();
  return 0;
}
