// The floor `velmox edit` is measured against, opening and idle: the least a WebKitGTK program
// does to show the same page, a window of the editor's size mapped once the page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window)
{
    if (event == WEBKIT_LOAD_FINISHED)
        gtk_widget_show_all(GTK_WIDGET(window));
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velmox");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), window);
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_main();
    return 0;
}
