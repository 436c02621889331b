// The least a status-menu agent costs: GTK 3, one indicator and a three-item menu, idle in
// GTK's main loop. bench_agent compares the agent against it.
#include <cstdio>
#include <gtk/gtk.h>
#include <initializer_list>
#include <libayatana-appindicator/app-indicator.h>

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    auto* indicator = app_indicator_new("velmox-floor", "camera-photo", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    auto* menu = gtk_menu_new();
    for (auto const* title : { "Capture Area", "Record Area", "Quit" })
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(title));
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // Ready at the main loop's first idle moment, as the agent says it is ready.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            std::puts("ready");
            std::fflush(stdout);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    gtk_main();
    return 0;
}
