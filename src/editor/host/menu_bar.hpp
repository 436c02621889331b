#pragma once

#include "editor/menu/menu.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <vector>
#include <webkit2/webkit2.h>

// The editor's menu bar over GTK, built from the menu table. Its key equivalents are shown
// in the items' accelerator labels and matched by the window's own key handlers rather
// than by an accelerator group, which would take keys before the page. Main thread.
namespace velmox_editor::host {

class MenuBar {
public:
    MenuBar(GtkWindow* window, WebKitWebView* view, std::shared_ptr<menu::EditorShortcutState> shortcuts,
        std::function<void(int tag)> on_command);
    ~MenuBar();
    MenuBar(MenuBar const&) = delete;
    MenuBar& operator=(MenuBar const&) = delete;

    // The bar, owned by the container it is put into.
    GtkWidget* widget() const { return m_bar; }

private:
    static gboolean key_before_page(GtkWidget*, GdkEventKey* event, gpointer bar);
    static gboolean key_left_by_page(GtkWidget*, GdkEventKey* event, gpointer bar);
    static void activated(GtkMenuItem* item, gpointer bar);

    void build();
    void show_key_equivalents();
    bool activate_key(GdkEventKey const* event);
    void activate(std::size_t index);

    GtkWindow* m_window;
    WebKitWebView* m_view;
    std::shared_ptr<menu::EditorShortcutState> m_shortcuts;
    std::function<void(int tag)> m_on_command;
    GtkWidget* m_bar = nullptr;
    // By index of the menu table; separators have none. They belong to their menus.
    std::vector<GtkWidget*> m_items;
};

}
