/*
 * Builds a GTK menu bar from the table in menu::editor_menu_items() and carries out the chosen
 * items on a window and its web view. One table index ties everything together: m_items holds the
 * widget for it, the shared shortcut state holds its key, and each clickable widget stores it as
 * object data. Clicks and key presses both end in activate(), which either passes a tag to the
 * owner's callback or performs a native action. Shortcut labels are redrawn whenever the shared
 * state calls its changed hook.
 */
#include "editor/host/menu_bar.hpp"

#include <string>

namespace velmox_editor::host {

using menu::ItemKind;
using menu::NativeAction;

namespace {

// Masks out state bits that are not shortcut modifiers, such as Caps Lock and pressed mouse
// buttons.
constexpr guint accelerator_modifiers = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK;

// ⌘ is Ctrl, ⌃ Super, ⌥ Alt, ⇧ Shift.
GdkModifierType to_gdk(std::uint32_t modifiers)
{
    guint mask = 0;
    if (modifiers & menu::command)
        mask |= GDK_CONTROL_MASK;
    if (modifiers & menu::control)
        mask |= GDK_SUPER_MASK;
    if (modifiers & menu::option)
        mask |= GDK_MOD1_MASK;
    if (modifiers & menu::shift)
        mask |= GDK_SHIFT_MASK;
    return GdkModifierType(mask);
}

// Inverse of to_gdk(), except that Super may arrive as either of two bits. Both map to the one
// control flag, so a press with Ctrl and Mod4 set gives command | control.
std::uint32_t from_gdk(guint state)
{
    std::uint32_t modifiers = 0;
    if (state & GDK_CONTROL_MASK)
        modifiers |= menu::command;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        modifiers |= menu::control;
    if (state & GDK_MOD1_MASK)
        modifiers |= menu::option;
    if (state & GDK_SHIFT_MASK)
        modifiers |= menu::shift;
    return modifiers;
}

// Used for the label only; incoming keys go the other way, through key_of().
guint to_keyval(char32_t key)
{
    switch (key) {
    case menu::return_key:
        return GDK_KEY_Return;
    case menu::backspace_key:
        return GDK_KEY_BackSpace;
    default:
        return gdk_unicode_to_keyval(key);
    }
}

// Folds a key press to the character used for matching. Ctrl+Shift+S arrives as keyval S and
// becomes 's', with Shift reported separately by from_gdk(). The keypad Enter counts as Return,
// and a key that has no character, such as an arrow, gives 0.
char32_t key_of(GdkEventKey const* event)
{
    switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return menu::return_key;
    case GDK_KEY_BackSpace:
        return menu::backspace_key;
    default:
        return gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval));
    }
}

// X11 has no services, and no way to hide or show other applications' windows.
bool has_counterpart(menu::MenuItem const& item)
{
    if (item.kind == ItemKind::Submenu)
        return item.title != "Services";
    return item.action != NativeAction::HideOthers && item.action != NativeAction::ShowAll;
}

void editing_command(WebKitWebView* view, char const* command)
{
    webkit_web_view_execute_editing_command(view, command);
}

// The bar sits on the window's dark background above the page, in the page's default colours;
// the desktop theme's dark labels would be unreadable on it. Only the bar's own titles change:
// the menus that open from it keep the theme's colours.
void style_menu_bar()
{
    static char const css[] = "menubar { background-color: #181818; border-bottom: 1px solid #282828; }"
                              "menubar > menuitem { color: #d8d8d8; }"
                              "menubar > menuitem:hover { background-color: #383838; color: #f8f8f8; }"
                              "menubar > menuitem:disabled { color: #9e9e9e; }";
    auto* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference, so the style outlives this one.
    g_object_unref(provider);
}

}

MenuBar::MenuBar(GtkWindow* window, WebKitWebView* view, std::shared_ptr<menu::EditorShortcutState> shortcuts,
    std::function<void(int tag)> on_command)
    : m_window(window)
    , m_view(view)
    , m_shortcuts(std::move(shortcuts))
    , m_on_command(std::move(on_command))
{
    // The widgets must exist before the first show_key_equivalents(), which indexes m_items by
    // table position.
    build();
    m_shortcuts->changed = [this] { show_key_equivalents(); };
    show_key_equivalents();
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(key_before_page), this);
    // The web view hands back what the page left unhandled; only then may a key without
    // Ctrl, Alt or Super (Backspace) act as a menu item, so text fields keep their keys.
    g_signal_connect_after(m_view, "key-press-event", G_CALLBACK(key_left_by_page), this);
}

// The hook and the signal handlers all carry a raw this, so each must be detached before the
// object goes. The window, the view and the item widgets must still be alive here.
MenuBar::~MenuBar()
{
    m_shortcuts->changed = nullptr;
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    for (auto* item : m_items) {
        if (item)
            g_signal_handlers_disconnect_by_data(item, this);
    }
}

void MenuBar::build()
{
    auto const items = menu::editor_menu_items();
    // The style applies to the whole screen, so the static initialiser installs it once per
    // process, however many bars are built.
    static bool const styled = (style_menu_bar(), true);
    (void)styled;
    m_bar = gtk_menu_bar_new();
    // The menu each level adds its items to; level 0 is the bar.
    std::vector<GtkWidget*> shells { m_bar };
    // Separators keep their null entry, so positions still match the table and users of m_items
    // must test for null.
    m_items.assign(items.size(), nullptr);
    for (std::size_t index = 0; index < items.size(); ++index) {
        auto const& item = items[index];
        // Drops the menus deeper than this item. After a submenu at level 0, shells is {bar,
        // submenu}; a level 1 item keeps both and lands in the submenu, and the next level 0 item
        // cuts it back to {bar}. A level may therefore rise by one only directly after a Submenu
        // item, or shells.back() would be null.
        shells.resize(item.level + 1u);
        GtkWidget* widget = nullptr;
        if (item.kind == ItemKind::Separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(std::string(item.title).c_str());
            m_items[index] = widget;
            gtk_widget_set_sensitive(widget, has_counterpart(item));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shells.back()), widget);
        if (item.kind == ItemKind::Submenu) {
            auto* submenu = gtk_menu_new();
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            shells.push_back(submenu);
        } else if (item.kind != ItemKind::Separator) {
            // The index travels inside the pointer value itself, so nothing is allocated or freed;
            // activated() unpacks it.
            g_object_set_data(G_OBJECT(widget), "velmox-item", GSIZE_TO_POINTER(index));
            g_signal_connect(widget, "activate", G_CALLBACK(activated), this);
        }
    }
    gtk_widget_show_all(m_bar);
}

// Only changes the text drawn beside each item. GTK installs no accelerator from it; key presses
// are matched in activate_key().
void MenuBar::show_key_equivalents()
{
    auto const items = menu::editor_menu_items();
    for (std::size_t index = 0; index < items.size() && index < m_shortcuts->items.size(); ++index) {
        if (!m_items[index] || items[index].kind == ItemKind::Submenu)
            continue;
        auto* label = gtk_bin_get_child(GTK_BIN(m_items[index]));
        if (!GTK_IS_ACCEL_LABEL(label))
            continue;
        auto const key = m_shortcuts->items[index];
        // Keyval 0 clears a shortcut that was shown earlier.
        if (key.empty())
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), 0, GdkModifierType(0));
        else
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), to_keyval(key.key), to_gdk(key.modifiers));
    }
}

// Returns true only if an item ran, which the signal handlers pass on to stop the event. A key
// whose item is disabled gives false and carries on as ordinary input.
bool MenuBar::activate_key(GdkEventKey const* event)
{
    auto const found = menu::match_key_equivalent(*m_shortcuts, key_of(event), from_gdk(event->state & accelerator_modifiers));
    if (!found || !m_items[*found] || !gtk_widget_is_sensitive(m_items[*found]))
        return false;
    activate(*found);
    return true;
}

// Runs before the window hands the key to its focused widget, so a matching shortcut wins over the
// page. Shift alone does not qualify: Shift+A is typing and goes straight on.
gboolean MenuBar::key_before_page(GtkWidget*, GdkEventKey* event, gpointer data)
{
    if (!(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK)))
        return FALSE;
    return static_cast<MenuBar*>(data)->activate_key(event);
}

gboolean MenuBar::key_left_by_page(GtkWidget*, GdkEventKey* event, gpointer data)
{
    return static_cast<MenuBar*>(data)->activate_key(event);
}

void MenuBar::activated(GtkMenuItem* item, gpointer data)
{
    static_cast<MenuBar*>(data)->activate(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "velmox-item")));
}

void MenuBar::activate(std::size_t index)
{
    auto const& item = menu::editor_menu_items()[index];
    // Tagged items belong to the owner; the rest are handled here through their native action.
    if (item.kind == ItemKind::Tagged) {
        if (m_on_command)
            m_on_command(item.tag);
        return;
    }
    switch (item.action) {
    case NativeAction::About: {
        auto* about = gtk_about_dialog_new();
        gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), "Velmox");
        gtk_window_set_transient_for(GTK_WINDOW(about), m_window);
        gtk_window_set_modal(GTK_WINDOW(about), TRUE);
        // The dialog is not modal through a nested loop, so this returns at once and the dialog
        // destroys itself on its response.
        g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(about);
        return;
    }
    case NativeAction::Hide:
    case NativeAction::Minimize:
        gtk_window_iconify(m_window);
        return;
    case NativeAction::Zoom:
        if (gtk_window_is_maximized(m_window))
            gtk_window_unmaximize(m_window);
        else
            gtk_window_maximize(m_window);
        return;
    case NativeAction::BringAllToFront:
        gtk_window_present(m_window);
        return;
    case NativeAction::EnterFullScreen: {
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        // Reads the actual window state instead of a stored flag, so the toggle stays right when
        // the window manager changes it. A window not yet realized has no GdkWindow and counts as
        // not full screen.
        bool const full = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full)
            gtk_window_unfullscreen(m_window);
        else
            gtk_window_fullscreen(m_window);
        return;
    }
    case NativeAction::Cut:
        editing_command(m_view, WEBKIT_EDITING_COMMAND_CUT);
        return;
    case NativeAction::Copy:
        editing_command(m_view, WEBKIT_EDITING_COMMAND_COPY);
        return;
    case NativeAction::Paste:
        editing_command(m_view, WEBKIT_EDITING_COMMAND_PASTE);
        return;
    case NativeAction::SelectAll:
        editing_command(m_view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        return;
    case NativeAction::HideOthers:
    case NativeAction::ShowAll:
    case NativeAction::None:
        return;
    }
}

}
