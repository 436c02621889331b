// The floor `velmox edit` is measured against, opening and idle: the least a WebKitGTK program
// does to show the same page, a window of the editor's size mapped once the page has loaded.
// With "--turns" it also wakes every 0.03 s and reads the "editor-owner" file beside the page,
// as the editor's loop turns while idle, and does nothing else.
// With VELMOX_FLOOR_TRACE naming a file, it appends its steps there as the editor writes its
// start-up log ("{time} debug velmox::startup: {step}"), under the editor's names for the same
// steps, so that a benchmark can lay the two timelines side by side.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

static FILE* trace_file = nullptr;

static void trace(char const* step)
{
    if (!trace_file)
        return;
    GDateTime* now = g_date_time_new_now_utc();
    gchar* when = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S.%f+00:00");
    std::fprintf(trace_file, "%s debug velmox::startup: %s\n", when, step);
    std::fflush(trace_file);
    g_free(when);
    g_date_time_unref(now);
}

static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window)
{
    if (event == WEBKIT_LOAD_COMMITTED)
        trace("page load committed");
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    trace("page loaded");
    gtk_widget_show_all(GTK_WIDGET(window));
    trace("window shown");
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
    if (char const* path = std::getenv("VELMOX_FLOOR_TRACE"); path && *path)
        trace_file = std::fopen(path, "a");
    trace("main");
    bool const turns = argc == 3 && std::strcmp(argv[2], "--turns") == 0;
    if (argc != 2 && !turns)
        return 2;
    gtk_init(&argc, &argv);
    trace("toolkit started");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velmox");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    trace("window and web view made");
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), window);
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    trace("web view created"); // the editor's name for the view with its page asked for
    gchar* directory = g_path_get_dirname(argv[1]);
    std::string const token = std::string(directory) + "/editor-owner";
    g_free(directory);
    if (turns)
        g_timeout_add(30, turn, const_cast<std::string*>(&token));
    gtk_main();
    return 0;
}
