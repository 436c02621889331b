#pragma once

#include "editor/session/queues.hpp"

#include <cstdint>
#include <functional>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Where GTK's emoji chooser inserts its emoji for the page: an invisible one-pixel entry
// laid over the web view at the rectangle the page names. Main thread.
namespace velmox_editor::host {

class Picker {
public:
    Picker(GtkOverlay* overlay, WebKitWebView* view, std::function<void(session::Picked)> on_picked);
    ~Picker();
    Picker(Picker const&) = delete;
    Picker& operator=(Picker const&) = delete;

    // Places the entry at the rectangle (page pixels) scaled by the page zoom, focuses it
    // and opens the chooser pointing at the rectangle. False when the entry could not take
    // the focus, e.g. while the window is not shown.
    bool open(std::uint64_t index, double x, double y, double width, double height);

private:
    static void text_inserted(GtkEditable* editable, gchar* text, gint length, gint* position, gpointer picker);
    static gboolean key_pressed(GtkWidget*, GdkEventKey* event, gpointer picker);
    static void chooser_closed(GtkPopover*, gpointer picker);
    void leave();

    WebKitWebView* m_view;
    GtkWidget* m_entry; // belongs to the overlay
    GtkWidget* m_chooser = nullptr; // the entry's own, made on first use
    std::function<void(session::Picked)> m_on_picked;
    std::uint64_t m_index = 0;
};

}
