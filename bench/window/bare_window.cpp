// The benchmark's peer: the plainest WebKitGTK window that shows a page like
// our title bar, a 38 pixel #1a1a1a bar across a static document, with the
// same title, size and lack of a system frame as the program's window and
// nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><style>"
    "body{margin:0;background:#1b2636}"
    "#bar{height:38px;background:#1a1a1a;color:#fff;font:600 15px sans-serif;line-height:38px}"
    "</style></head><body><div id=bar>Tolvar</div></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tolvar");
  gtk_window_set_default_size(GTK_WINDOW(window), 1288, 818);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
