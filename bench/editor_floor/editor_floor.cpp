// The floor `velmox edit` is measured against, opening and idle: the least a WebKitGTK program
// does to show the same page, a window of the editor's size mapped once the page has loaded.
// With "--turns" it also wakes every 0.03 s and reads the "editor-owner" file beside the page,
// as the editor's loop turns while idle, and does nothing else.
#include <cstring>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window)
{
    if (event == WEBKIT_LOAD_FINISHED)
        gtk_widget_show_all(GTK_WIDGET(window));
}

static gboolean turn(gpointer token)
{
    gchar* contents = nullptr;
    if (g_file_get_contents(static_cast<std::string const*>(token)->c_str(), &contents, nullptr, nullptr))
        g_free(contents);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv)
{
    bool const turns = argc == 3 && std::strcmp(argv[2], "--turns") == 0;
    if (argc != 2 && !turns)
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
    gchar* directory = g_path_get_dirname(argv[1]);
    std::string const token = std::string(directory) + "/editor-owner";
    g_free(directory);
    if (turns)
        g_timeout_add(30, turn, const_cast<std::string*>(&token));
    gtk_main();
    return 0;
}
