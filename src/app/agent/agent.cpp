/*
 * Runs the tray agent from its lock to its teardown. A process lock lets one agent run per support
 * directory; a later launch can only ask the running one to reopen, and then ends. The running
 * agent sets up its shortcuts, capture server, updater and status menu around one shared state,
 * then stays in the GTK main loop. Menu clicks and reopen requests arrive there and launch
 * actions, while Quit and the termination signals end the children and leave the loop. Teardown
 * then follows in a fixed order.
 */
#include "app/agent/agent.hpp"

#include "app/agent/children.hpp"
#include "app/agent/hot_keys.hpp"
#include "app/agent/shortcuts.hpp"
#include "app/application/process.hpp"
#include "app/automation/server.hpp"
#include "app/delivery/delivery.hpp"
#include "app/updates/updater.hpp"
#include "core/config/directories.hpp"
#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "core/process_lock/process_lock.hpp"
#include "core/text/unicode.hpp"
#include "platform/distributed_notification.hpp"
#include "platform/log.hpp"
#include "platform/main_loop.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <fstream>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <map>
#include <numbers>

namespace velmox::agent {

static constexpr std::string_view log_target = "velmox::agent";

// The status icon: the product's mark, a viewfinder around a shutter dot, black on
// transparent so the panel can recolour it.
static constexpr std::string_view status_icon_svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 18 18"><path d="M2 6V3.5A1.5 1.5 0 0 1 3.5 2H6M12 2h2.5A1.5 1.5 0 0 1 16 3.5V6M16 12v2.5a1.5 1.5 0 0 1-1.5 1.5H12M6 16H3.5A1.5 1.5 0 0 1 2 14.5V12" fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round"/><circle cx="9" cy="9" r="3" fill="#000"/></svg>
)";
// Both the stem of the icon files and the name the indicator looks up, so the two have to match.
static constexpr char const* status_icon_name = "velmox-status";

// Reads the preferences anew at each call, so a reopen request sees an onboarding completed since
// the agent started. Until then the gallery opens instead of capture.
AgentAction first_run_action()
{
    auto const preferences = velmox_core::config::Preferences::load();
    if (!preferences) {
        log::warn(log_target, "could not read first-run state; opening capture: {}", preferences.error().full());
        return AgentAction::Capture;
    }
    return preferences->onboarding.completed ? AgentAction::Capture : AgentAction::Gallery;
}

namespace {

// Lets a unique_ptr own one GObject reference.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// What the menu, the signal handlers and the reopen observer reach on the main thread.
struct AgentMenuTarget {
    std::shared_ptr<AgentState> state;
    // The numbers are the tags build_menu gives its items. They need only be unique and agree with
    // it; the order in the menu is set there.
    std::map<std::int64_t, AgentAction> tags {
        { 1, AgentAction::Capture },
        { 2, AgentAction::Record },
        { 3, AgentAction::Gallery },
        { 6, AgentAction::Settings },
        { 4, AgentAction::PermissionSettings },
        { 5, AgentAction::Quit },
    };
};

// The same mark drawn with cairo. Without a StatusNotifier host the indicator falls back to
// an in-process tray icon, and GTK prefers a PNG to an SVG in an icon folder: with this
// beside the SVG the agent never loads the SVG renderer, a sixth of its resident memory.
static void write_status_icon_png(std::filesystem::path const& path)
{
    constexpr double pi = std::numbers::pi;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 18, 18);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Start point, arc centre, the angle the arc starts from, and end point.
    struct Corner {
        double x0, y0, cx, cy, from, x1, y1;
    };
    // Each bracket runs from one end, round the corner's arc, to the other end.
    for (auto const& corner : { Corner { 2, 6, 3.5, 3.5, pi, 6, 2 }, Corner { 12, 2, 14.5, 3.5, -pi / 2, 16, 6 },
             Corner { 16, 12, 14.5, 14.5, 0, 12, 16 }, Corner { 6, 16, 3.5, 14.5, pi / 2, 2, 12 } }) {
        // cairo_arc draws a line from the current point to the start of its arc. The first bracket
        // thus goes from (2, 6) up to (2, 3.5), round to (3.5, 2), and on to (6, 2). Each move
        // starts a separate piece, so one stroke after the loop draws all four.
        cairo_move_to(cr, corner.x0, corner.y0);
        cairo_arc(cr, corner.cx, corner.cy, 1.5, corner.from, corner.from + pi / 2);
        cairo_line_to(cr, corner.x1, corner.y1);
    }
    // Stroking also clears the path, so the fill below covers the dot alone.
    cairo_stroke(cr);
    cairo_arc(cr, 9, 9, 3, 0, 2 * pi);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Without the PNG the SVG still serves; nothing to report.
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

// A private folder holding the status icon, removed when the agent ends.
class IconFolder {
public:
    // Gives nothing when the folder or the SVG cannot be written, and the status item then falls
    // back to a themed icon or a label.
    static std::optional<IconFolder> create()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmox-icons-XXXXXX").string();
        // Replaces the X's in place, so afterwards pattern holds the real path of a folder only
        // this user can enter.
        if (!::mkdtemp(pattern.data()))
            return std::nullopt;
        // From here the object owns the folder, so an early return removes it again.
        IconFolder folder(pattern);
        std::ofstream out(folder.m_path / (std::string(status_icon_name) + ".svg"), std::ios::binary);
        out << status_icon_svg;
        // Closing flushes what is still buffered, so the check has to come after it to catch a
        // failed write.
        out.close();
        if (!out)
            return std::nullopt;
        write_status_icon_png(folder.m_path / (std::string(status_icon_name) + ".png"));
        return folder;
    }
    // Empties the source, so only one object ever removes the folder. Declaring this also rules
    // out copies.
    IconFolder(IconFolder&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
    {
    }
    ~IconFolder()
    {
        if (m_path.empty())
            return;
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }

private:
    explicit IconFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    std::filesystem::path m_path;
};

}

// Shared by the Quit item and the signal handler. gtk_main_quit only makes gtk_main return, and
// run does the rest of the teardown after it.
static void quit(AgentState& state)
{
    terminate_children(state);
    gtk_main_quit();
}

// A tag without an entry does nothing. A failed launch is logged and the agent carries on.
static void perform_agent_action(AgentMenuTarget& target, std::int64_t tag)
{
    auto const entry = target.tags.find(tag);
    if (entry == target.tags.end())
        return;
    if (entry->second == AgentAction::Quit) {
        quit(*target.state);
        return;
    }
    if (auto const launched = launch_action(target.state, entry->second); !launched)
        log::error(log_target, "could not launch {}: {}", action_name(entry->second), launched.error().full());
}

// The launch that asked for this only posts its request and ends, so a failure is shown from here
// as a notification as well as logged.
static void reopen(AgentMenuTarget& target)
{
    auto const launched = launch_action(target.state, first_run_action());
    if (launched)
        return;
    log::error(log_target, "could not open Velmox after a reopen request: {}", launched.error().full());
    delivery::show_notification("Velmox could not open", launched.error().message);
}

static void on_menu_item(GtkMenuItem* item, gpointer data)
{
    auto const tag = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "velmox-tag"));
    perform_agent_action(*static_cast<AgentMenuTarget*>(data), tag);
}

// A menu item whose key equivalent, when the shortcut gives one, is only shown: the hot
// keys themselves are global grabs.
static GtkWidget* build_menu_item(AgentMenuTarget& target, char const* title, std::int64_t tag, std::optional<std::string_view> shortcut)
{
    auto* item = gtk_menu_item_new_with_label(title);
    if (auto const equivalent = key_equivalent(shortcut)) {
        std::size_t position = 0;
        auto const c = velmox_core::text::next_scalar(equivalent->key, position);
        // Return and Tab are control characters, which the general conversion would not turn into
        // those keys, so they are matched by hand.
        guint keyval = c == U' ' ? GDK_KEY_space : c == U'\r' ? GDK_KEY_Return : c == U'\t' ? GDK_KEY_Tab : gdk_unicode_to_keyval(c);
        // Bits 17 to 20 become Shift, Super, Alt (Mod1) and Control. A mask of 0x120000 has bits
        // 17 and 20 set and shows as Ctrl+Shift.
        unsigned modifiers = 0;
        if (equivalent->modifier_mask & (1u << 17))
            modifiers |= GDK_SHIFT_MASK;
        if (equivalent->modifier_mask & (1u << 18))
            modifiers |= GDK_SUPER_MASK;
        if (equivalent->modifier_mask & (1u << 19))
            modifiers |= GDK_MOD1_MASK;
        if (equivalent->modifier_mask & (1u << 20))
            modifiers |= GDK_CONTROL_MASK;
        // Sets only what the item's label displays; no accelerator is registered, so the menu does
        // not react to the key itself.
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), keyval, static_cast<GdkModifierType>(modifiers));
    }
    // The tag is stored in the pointer value itself, so it has to fit an int. on_menu_item reads
    // it back under the same key.
    g_object_set_data(G_OBJECT(item), "velmox-tag", GINT_TO_POINTER(static_cast<int>(tag)));
    // The handler keeps the target's address, so the target has to outlive the menu.
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), &target);
    return item;
}

// The shortcut texts are in the order capture, record, gallery. Without an updater its item and
// the separator before it are left out.
static GtkWidget* build_menu(AgentMenuTarget& target, ValidatedShortcuts const& shortcuts, updates::UpdaterHandle const* updater)
{
    auto* menu = gtk_menu_new();
    auto add = [menu](GtkWidget* item) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), item); };
    add(build_menu_item(target, "Capture Area", 1, shortcuts.texts[0]));
    add(build_menu_item(target, "Record Area", 2, shortcuts.texts[1]));
    add(build_menu_item(target, "Open Library", 3, shortcuts.texts[2]));
    add(gtk_separator_menu_item_new());
    add(build_menu_item(target, "Velmox Settings\u2026", 6, std::nullopt));
    add(build_menu_item(target, "Screen Recording Settings\u2026", 4, std::nullopt));
    if (updater) {
        add(gtk_separator_menu_item_new());
        add(updates::check_for_updates_menu_item(*updater));
    }
    add(gtk_separator_menu_item_new());
    add(build_menu_item(target, "Quit Velmox", 5, std::nullopt));
    gtk_widget_show_all(menu);
    return menu;
}

// The status item: our icon from the private folder, else a themed camera, else a label.
static AppIndicator* create_status_item(std::optional<IconFolder> const& icons)
{
    auto* indicator = app_indicator_new("velmox", icons ? status_icon_name : "camera-photo", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator, "Velmox");
    if (icons) {
        app_indicator_set_icon_theme_path(indicator, icons->path().c_str());
        app_indicator_set_icon_full(indicator, status_icon_name, "Velmox capture menu");
    } else if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "camera-photo")) {
        app_indicator_set_icon_full(indicator, "camera-photo", "Velmox capture menu");
    } else {
        app_indicator_set_label(indicator, "Velmox", "Velmox");
    }
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return indicator;
}

// Counts the jobs the library still marks as Running. Failure to read them is only logged, so it
// does not keep the agent from starting.
static void notify_interrupted_exports()
{
    // TRY returns from the function around it, so this inner one catches either failure as a
    // Result.
    auto jobs = [] () -> Result<std::size_t> {
        auto library = TRY(velmox_core::library::Library::open());
        auto const listed = TRY(library.export_jobs());
        return static_cast<std::size_t>(std::count_if(listed.begin(), listed.end(),
            [](auto const& job) { return job.status == velmox_core::library::domain::ExportJobStatus::Running; }));
    }();
    if (!jobs) {
        log::warn(log_target, "could not inspect interrupted export jobs: {}", jobs.error().full());
        return;
    }
    if (*jobs == 0)
        return;
    delivery::show_notification("Export ready to resume",
        fmt::format("{} export{} was interrupted. Open the gallery to resume the saved work.", *jobs, *jobs == 1 ? "" : "s"));
}

// GLib calls this from the main loop, not in signal context, so it may use GTK. The source stays
// installed because run removes it by its id later.
static gboolean on_termination_signal(gpointer data)
{
    quit(*static_cast<AgentState*>(data));
    return G_SOURCE_CONTINUE;
}

// Finding another agent at work counts as success. Locals are destroyed in reverse order, so the
// order in which they are declared here matters.
Result<> run(OpenFirstAction open_first_action)
{
    auto const directory = TRY(velmox_core::config::app_support_dir());
    // Held in a local until run returns. Being declared before the services, it is released after
    // they are gone.
    auto lease = TRY(velmox_core::process_lock::ProcessLease::try_acquire(directory / "agent.lock"));
    if (!lease) {
        // Linux has no reopen event for a running application; launching it again asks
        // the running agent over the session bus instead.
        if (open_first_action == OpenFirstAction::Yes) {
            if (auto const posted = platform::distributed_notification::post(reopen_notification); !posted)
                log::warn(log_target, "could not ask the running agent to reopen: {}", posted.error().full());
        }
        log::info(log_target, "the Velmox menu-bar agent is already running");
        return {};
    }
    if (!platform::is_main_thread())
        return fail("the Velmox agent must run on the main thread");

    GError* raw_error = nullptr;
    // Reports failure to the caller, where gtk_init would end the process. The message is copied
    // before the error that owns it is freed.
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error)) {
        std::string cause = raw_error ? raw_error->message : "cannot open the X display";
        g_clear_error(&raw_error);
        return fail(Error { "X11 refused to start Velmox as a menu-bar app", { std::move(cause) } });
    }

    notify_interrupted_exports();

    // Unreadable preferences stop the start here, while shortcuts that merely fail validation are
    // replaced with the defaults below.
    auto const preferences = TRY(velmox_core::config::Preferences::load());
    auto shortcuts = validate_shortcuts(preferences.shortcuts);
    if (!shortcuts) {
        log::error(log_target, "invalid configured shortcuts, using defaults: {}", shortcuts.error().full());
        shortcuts = validate_shortcuts(velmox_core::config::ShortcutPreferences {});
        if (!shortcuts) {
            log::error(log_target, "built-in Velmox shortcuts are valid: {}", shortcuts.error().full());
            // Defaults that fail validation are a mistake in the program and not in the user's
            // settings, so there is no error to return.
            std::abort();
        }
    }

    auto const executable = TRY(application::executable_path());
    // Shared with the capture server, the hot keys and the menu target, so that all of them act on
    // the same state.
    auto state = std::make_shared<AgentState>(executable);

    // The capture server and the updater are both optional: a failed start is logged and the agent
    // runs without it.
    std::optional<automation::CaptureServer> capture_server;
    if (auto started = automation::start_capture_server(state); started)
        capture_server.emplace(std::move(*started));
    else
        log::error(log_target, "MCP capture delegation is unavailable: {}", started.error().full());

    auto hot_keys = HotKeys::register_shortcuts(*shortcuts, state);

    std::optional<updates::UpdaterHandle> updater;
    if (auto started = updates::start_updater(); started)
        updater = std::move(*started);
    else
        log::error(log_target, "automatic updates are unavailable: {}", started.error().full());

    AgentMenuTarget target { state };
    // The callback refers to target, which is declared first and so outlives the observation.
    auto reopen_observation = platform::distributed_notification::observe(reopen_notification, [&target] { reopen(target); });
    if (!reopen_observation)
        log::warn(log_target, "reopen requests will not reach this agent: {}", reopen_observation.error().full());

    // Declared before the indicator, so the icon folder is removed only after this function's
    // reference to the indicator is dropped.
    auto const icons = IconFolder::create();
    std::unique_ptr<AppIndicator, ObjectUnref> const indicator(create_status_item(icons));
    // The indicator keeps its own reference to the menu.
    app_indicator_set_menu(indicator.get(), GTK_MENU(build_menu(target, *shortcuts, updater ? &*updater : nullptr)));

    // Ready once the main loop has drawn the menu and the tray has settled, not merely once
    // everything is set up: whoever waits for this line may press a shortcut at once.
    auto ready_line = fmt::format("Velmox agent ready: capture {}, record {}, gallery {}", shortcuts->texts[0], shortcuts->texts[1], shortcuts->texts[2]);
    // Low priority lets pending work of higher priority run first. GLib owns the string from here
    // and frees it through the last function, even if the source is removed without having run.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer line) -> gboolean {
            log::info(log_target, "{}", *static_cast<std::string*>(line));
            return G_SOURCE_REMOVE;
        },
        new std::string(std::move(ready_line)), [](gpointer line) { delete static_cast<std::string*>(line); });

    // A failed first launch ends the agent with the error, unlike launches from the menu, which
    // only log theirs.
    if (open_first_action == OpenFirstAction::Yes) {
        if (auto const launched = launch_action(state, first_run_action()); !launched)
            return fail("could not open the Velmox interface after launch", launched.error());
    }

    auto const term_source = g_unix_signal_add(SIGTERM, on_termination_signal, state.get());
    auto const int_source = g_unix_signal_add(SIGINT, on_termination_signal, state.get());
    // Blocks until quit is called from the menu or a signal.
    gtk_main();
    g_source_remove(term_source);
    g_source_remove(int_source);
    // GDBus writes the replies the menu owes (the Quit click's own among them) from a thread of
    // its own; leaving before they are out would drop them and leave the caller without one.
    if (auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // Waits until the queued messages have been written. Without a session bus there is
        // nothing to flush and the block is skipped.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }

    // The hot keys and the capture server were given the state, so they are released before it is
    // ended.
    updater.reset();
    hot_keys.reset();
    capture_server.reset();
    end_agent_state(*state);
    return {};
}

}
