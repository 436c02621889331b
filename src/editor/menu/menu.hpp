#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_editor::session {
class MessageQueue;
class WebViewPort;
}

// The editor's menu bar without its toolkit: the seven menus as a table, the key
// equivalents of their items, the user's overrides of them and the pause while the page
// records a shortcut. The host builds its widgets from the table and reads the current key
// equivalents from the shortcut state; everything here is testable without a window.
// Main thread.
namespace velmox_editor::menu {

// Modifier masks as stored shortcuts name them: ⇧ Shift, ⌃ Control, ⌥ Option, ⌘ Command.
// The host maps them to the keyboard: Command is Ctrl, Control is Super, Option is Alt.
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;

inline constexpr char32_t return_key = U'\r';
inline constexpr char32_t backspace_key = U'\b';

// A key and its modifiers; a key of 0 is no key equivalent, whose mask is always 0.
struct KeyEquivalent {
    char32_t key = 0;
    std::uint32_t modifiers = 0;

    bool empty() const { return key == 0; }
    bool operator==(KeyEquivalent const&) const = default;
};

// What an item without a tag does through the toolkit itself.
enum class NativeAction : std::uint8_t {
    None,
    About,
    Hide,
    HideOthers,
    ShowAll,
    Cut,
    Copy,
    Paste,
    SelectAll,
    EnterFullScreen,
    Minimize,
    Zoom,
    BringAllToFront,
};

enum class ItemKind : std::uint8_t {
    Submenu,   // opens the items of the next level that follow it
    Separator,
    Tagged,    // a page command, Quit or Close Window, chosen by its tag
    Native,
};

// One item of the menu tree, depth first: a submenu's items follow it one level deeper.
struct MenuItem {
    ItemKind kind = ItemKind::Separator;
    std::uint8_t level = 0; // 0 for the seven menus of the bar
    std::string_view title;
    int tag = 0;
    NativeAction action = NativeAction::None;
    KeyEquivalent key;
};

// The whole tree, the seven menus with every item, depth first.
std::span<MenuItem const> editor_menu_items();

inline constexpr int quit_tag = 2;
inline constexpr int close_window_tag = 7;
inline constexpr int last_tag = 43;

// The override id of a tagged item ("save" for tag 3); none for Quit and unknown tags.
std::optional<std::string_view> shortcut_id(int tag);
// What the item sends to the page as the `menu` event ("save"); none for Quit, Close Window
// and unknown tags.
std::optional<std::string_view> page_command(int tag);

// An item that has a shortcut id, as installed.
struct EditorMenuShortcut {
    std::string_view id;
    KeyEquivalent key_equivalent;
    std::size_t item = 0; // index into editor_menu_items()
};

struct RememberedKey {
    KeyEquivalent key_equivalent;
    std::size_t item = 0;
};

// Shared by the menu bar, the bridge and the session loop, which all run on the main
// thread one after another.
struct EditorShortcutState {
    std::vector<EditorMenuShortcut> defaults;
    // The current key equivalent of every item of editor_menu_items(), by index.
    std::vector<KeyEquivalent> items;
    // Override id to shortcut text: the user's editor shortcut overrides.
    std::map<std::string, std::string> overrides;
    // While the page records a shortcut, the key equivalents taken away from the items.
    std::optional<std::vector<RememberedKey>> recording;
    // Called after the key equivalents changed, so that the host can show them.
    std::function<void()> changed;
};

// Fills `defaults` and `items` from the table, then applies the overrides.
void install_shortcuts(EditorShortcutState& state, std::map<std::string, std::string> overrides);

// Keeps the overrides and applies them, unless a recording is in progress: then they
// apply when it ends.
void apply_shortcut_overrides(EditorShortcutState& state, std::map<std::string, std::string> const& overrides);

// Starts or ends the pause of every key equivalent while the page records a shortcut.
// Starting twice or ending without a recording does nothing.
void set_shortcut_recording(EditorShortcutState& state, bool active);

// Gives every item with a shortcut id its override, or its default when it has none or an
// unusable one.
void apply_item_shortcuts(EditorShortcutState& state);

// The key equivalent a shortcut text stands for: modifier glyphs in any order and one
// key (a character, "space", "enter", "return" or "↩"); spaces ignored. None without a
// modifier, without a key or with a key of several characters.
std::optional<KeyEquivalent> parse_shortcut_override(std::string_view text);

// The item whose key equivalent the key press gives, if any; the key is lower-case. A
// Shift that only made a character that has no case ("+" from "=") may be left out of
// the item's mask.
std::optional<std::size_t> match_key_equivalent(EditorShortcutState const& state, char32_t key, std::uint32_t modifiers);

// The user chose the tagged item: Quit and Close Window queue their message, the others
// send `menu` with their command to the page; an unknown tag does nothing.
void perform_editor_command(int tag, session::MessageQueue& messages, session::WebViewPort& web_view);

}
