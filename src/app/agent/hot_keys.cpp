/*
 * Turns global key presses on the X11 root window into agent actions. register_shortcuts installs
 * a GDK event filter and grabs each shortcut under several lock-modifier variants. The filter
 * compares a press with the stored grabs and passes the action to handle_hot_key, which debounces
 * it, checks screen access and launches the child. GDK holds a bare pointer to the HotKeys object,
 * so the object must outlive the filter, which its destructor removes along with the grabs.
 */
#include "app/agent/hot_keys.hpp"

#include "platform/lock_modifiers.hpp"
#include "platform/log.hpp"
#include "platform/screen_access.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <ctime>
#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace velmox::agent {

static constexpr std::string_view log_target = "velmox::agent";

// A shortcut whose grabs all succeeded. The modifiers are stored without lock bits, because the
// filter strips those from a press before comparing.
struct HotKeys::Grab {
    AgentAction action;
    KeyCode keycode;
    unsigned modifiers;
};

struct HotKeyFilter {
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data)
    {
        auto const* event = static_cast<XEvent const*>(native);
        // A filter without a window sees all events GDK receives, so everything but a matching
        // press must be passed on.
        if (event->type != KeyPress)
            return GDK_FILTER_CONTINUE;
        auto& keys = *static_cast<HotKeys*>(data);
        // Leaves only modifiers a hot key can have. Control+Shift with Caps Lock arrives as 4 + 1
        // + 2 = 7 and becomes 5, the stored mask. Removing the ignored bits as well matters when a
        // lock sits on Mod1 or Mod4.
        auto const state = event->xkey.state & ~keys.m_ignored_modifiers & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (auto const& grab : keys.m_grabs) {
            if (grab.keycode != event->xkey.keycode || grab.modifiers != state)
                continue;
            if (auto const launched = handle_hot_key(keys.m_state, grab.action); !launched)
                log::error(log_target, "could not launch {}: {}", action_name(grab.action), launched.error().full());
            // The press is consumed even when it was debounced, ignored or failed to launch.
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }
};

bool accept_press(AgentState& state, AgentAction action, std::chrono::nanoseconds now)
{
    std::lock_guard const lock(state.mutex);
    auto const last = state.last_press.find(action);
    // After a press accepted at 1000 ms, one at 1200 ms is refused and one at 1300 ms accepted. A
    // refused press does not move the stored time, so a key held down gets through again once 300
    // ms have passed.
    if (last != state.last_press.end() && (now < last->second || now - last->second < std::chrono::milliseconds(300)))
        return false;
    state.last_press[action] = now;
    return true;
}

Result<> handle_hot_key(std::shared_ptr<AgentState> const& state, AgentAction action)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!accept_press(*state, action, std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec))) {
        log::debug(log_target, "debounced repeated {} hot-key event", action_name(action));
        return {};
    }
    // Gallery is exempt and opens without screen access. The debounce came first, so a press
    // ignored here still starts the 300 ms. Returning success keeps the filter from logging an
    // error.
    if (action != AgentAction::Gallery && !platform::screen_access::root_window_readable()) {
        log::info(log_target, "ignored {} hot key because Screen Recording is off", action_name(action));
        return {};
    }
    return launch_action(state, action);
}

// The X modifier masks of a hot key under the keyboard mapping of this platform.
static unsigned x_modifiers(std::uint8_t modifiers)
{
    // Command becomes Control, Control becomes Super and Option becomes Alt, so Command with Shift
    // gives 4 | 1 = 5. hot_key_label must use the same mapping, or the log would name other keys
    // than those grabbed.
    unsigned mask = 0;
    if (modifiers & Shift)
        mask |= ShiftMask;
    if (modifiers & Command)
        mask |= ControlMask;
    if (modifiers & Control)
        mask |= Mod4Mask;
    if (modifiers & Option)
        mask |= Mod1Mask;
    return mask;
}

// "Shift+Super+4": the hot key as GTK labels accelerators.
static std::string hot_key_label(HotKey const& key)
{
    auto const keyval = gdk_keyval_from_name(key.key.c_str());
    unsigned modifiers = 0;
    if (key.modifiers & Shift)
        modifiers |= GDK_SHIFT_MASK;
    if (key.modifiers & Command)
        modifiers |= GDK_CONTROL_MASK;
    if (key.modifiers & Control)
        modifiers |= GDK_SUPER_MASK;
    if (key.modifiers & Option)
        modifiers |= GDK_MOD1_MASK;
    // The label is newly allocated and freed here; g_free accepts null, in which case the plain
    // key name is used.
    auto* label = gtk_accelerator_get_label(keyval, static_cast<GdkModifierType>(modifiers));
    std::string text(label ? label : key.key.c_str());
    g_free(label);
    return text;
}

std::unique_ptr<HotKeys> HotKeys::register_shortcuts(ValidatedShortcuts const& shortcuts, std::shared_ptr<AgentState> state)
{
    auto* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) {
        log::error(log_target, "could not initialize global shortcuts: {}", "the display is not an X11 display");
        return nullptr;
    }
    std::unique_ptr<HotKeys> keys(new HotKeys());
    keys->m_state = std::move(state);
    auto* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    keys->m_display = display;
    keys->m_ignored_modifiers = platform::lock_modifiers(display);
    auto const root = DefaultRootWindow(display);
    auto const lock_variants = platform::lock_variants(keys->m_ignored_modifiers);
    // The same index picks the name, the shortcut and the action, so the three lists must keep one
    // order.
    static constexpr std::string_view names[] = { "capture", "record", "gallery" };

    // Presses reach the root window, which GDK has no window of its own for.
    gdk_window_add_filter(nullptr, HotKeyFilter::filter, keys.get());
    // A shortcut that cannot be registered is logged and skipped, so the returned object may hold
    // fewer grabs than shortcuts, or none.
    for (std::size_t i = 0; i < shortcuts.keys.size(); ++i) {
        auto const& key = shortcuts.keys[i];
        auto const keysym = XStringToKeysym(key.key.c_str());
        KeyCode const keycode = keysym == NoSymbol ? KeyCode { 0 } : XKeysymToKeycode(display, keysym);
        if (!keycode) {
            log::error(log_target, "could not register the {} shortcut ({}): {}", names[i], hot_key_label(key), "the keyboard has no such key");
            continue;
        }
        auto const modifiers = x_modifiers(key.modifiers);
        // Another client's grab of the same key fails with BadAccess, reported later and
        // asynchronously; the trap collects it here instead of ending the process.
        gdk_x11_display_error_trap_push(gdk_display);
        // X compares a grab's modifiers exactly, so with Caps Lock on the plain mask alone would
        // not match.
        for (auto const variant : lock_variants)
            XGrabKey(display, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
        // Waits until the server has handled the grabs, so that their errors arrive while the trap
        // is still in place.
        XSync(display, False);
        if (auto const error = gdk_x11_display_error_trap_pop(gdk_display); error != 0) {
            char text[256] = {};
            XGetErrorText(display, error, text, sizeof text);
            log::error(log_target, "could not register the {} shortcut ({}): {}", names[i], hot_key_label(key), text);
            // One refused variant gives up the whole shortcut. The variants that did succeed are
            // released, or they would keep the key from other clients without triggering anything.
            gdk_x11_display_error_trap_push(gdk_display);
            for (auto const variant : lock_variants)
                XUngrabKey(display, keycode, modifiers | variant, root);
            gdk_x11_display_error_trap_pop_ignored(gdk_display);
            continue;
        }
        keys->m_grabs.push_back({ hot_key_actions[i], keycode, modifiers });
    }
    return keys;
}

HotKeys::~HotKeys()
{
    // The function and data must be the pair that was added; otherwise GDK would go on calling the
    // filter with a dangling pointer.
    gdk_window_remove_filter(nullptr, HotKeyFilter::filter, this);
    auto* display = static_cast<Display*>(m_display);
    auto* gdk_display = gdk_display_get_default();
    if (!display || !gdk_display)
        return;
    gdk_x11_display_error_trap_push(gdk_display);
    // AnyModifier releases every variant of the key at once, so the lock variants need not be
    // stored.
    for (auto const& grab : m_grabs)
        XUngrabKey(display, grab.keycode, AnyModifier, DefaultRootWindow(display));
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

}
