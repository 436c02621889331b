/*
 * Holds the editor's menus as a constant table and resolves key presses and chosen items against
 * it. install_shortcuts copies the table's key equivalents into an EditorShortcutState, where
 * overrides replace them and a recording empties them for a while; match_key_equivalent searches
 * that state, not the table, and returns an index valid for both. For a tagged item, its tag is
 * what perform_editor_command turns into a queued message or a menu event for the page. Until
 * install_shortcuts has filled the state, no key matches.
 */
#include "editor/menu/menu.hpp"

#include "core/text/unicode.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/queues.hpp"
#include "editor/session/responses.hpp"

#include <array>
#include <utf8proc.h>

namespace velmox_editor::menu {

namespace {

// The row for a tag is at index tag - 1, so tag 3 reads index 2, "save". A new tag needs last_tag
// raised and a row at the matching place; with last_tag raised alone, the array still compiles and
// its last row is empty, so the tag has neither an id nor a command.
struct TaggedCommand {
    std::string_view id;      // empty: no override id
    std::string_view command; // empty: not a page command
};

// By tag, from 1; Quit (2) and Close Window (7) queue messages instead.
constexpr std::array<TaggedCommand, last_tag> tagged_commands { {
    { "settings", "settings" },
    { "", "" },
    { "save", "save" },
    { "upload", "upload" },
    { "upload-protected", "upload:protected" },
    { "done", "done" },
    { "close", "" },
    { "undo", "undo" },
    { "redo", "redo" },
    { "delete", "delete" },
    { "older", "older" },
    { "newer", "newer" },
    { "toggle-toolbar", "toggleToolbar" },
    { "ui-scale-increase", "uiScale:increase" },
    { "ui-scale-decrease", "uiScale:decrease" },
    { "key-guide", "shortcuts" },
    { "tool-select", "tool:select" },
    { "tool-arrow", "tool:arrow" },
    { "tool-rect", "tool:rect" },
    { "tool-ellipse", "tool:ellipse" },
    { "tool-line", "tool:line" },
    { "tool-pen", "tool:pen" },
    { "tool-number", "tool:number" },
    { "tool-text", "tool:text" },
    { "tool-emoji", "tool:emoji" },
    { "tool-highlight", "tool:highlight" },
    { "tool-obscure", "tool:obscure" },
    { "tool-crop", "tool:crop" },
    { "crop-reset", "crop:reset" },
    { "effect-bounceGlow", "effect:bounceGlow" },
    { "effect-spiralGrow", "effect:spiralGrow" },
    { "effect-screenBounce", "effect:screenBounce" },
    { "effect-confettiBurst", "effect:confettiBurst" },
    { "effect-cornerExpand", "effect:cornerExpand" },
    { "effect-screenFill", "effect:screenFill" },
    { "effect-remove", "effect:remove" },
    { "obscure-pixelate", "obscure:pixelate" },
    { "obscure-blur", "obscure:blur" },
    { "obscure-solid", "obscure:solid" },
    { "obscure-mosaic", "obscure:mosaic" },
    { "obscure-glass", "obscure:glass" },
    { "obscure-glitch", "obscure:glitch" },
    { "obscure-emoji", "obscure:emoji" },
} };

constexpr MenuItem menu(std::string_view title) { return { .kind = ItemKind::Submenu, .level = 0, .title = title }; }
// The items after it belong to it as long as they are at level 2. Services is followed by a
// separator at level 1 and so has none.
constexpr MenuItem submenu(std::string_view title) { return { .kind = ItemKind::Submenu, .level = 1, .title = title }; }
constexpr MenuItem separator(std::uint8_t level = 1) { return { .kind = ItemKind::Separator, .level = level }; }
// Items of a nested submenu must pass level 2 themselves, with {} for a missing key; the default
// of 1 would put them beside the submenu instead of inside it.
constexpr MenuItem tagged(int tag, std::string_view title, KeyEquivalent key = {}, std::uint8_t level = 1)
{
    return { .kind = ItemKind::Tagged, .level = level, .title = title, .tag = tag, .key = key };
}
constexpr MenuItem native(NativeAction action, std::string_view title, KeyEquivalent key = {})
{
    return { .kind = ItemKind::Native, .level = 1, .title = title, .action = action, .key = key };
}

// An item's position here is the index used throughout the shortcut state. Indices are taken when
// the shortcuts are installed, so a row can be inserted without renumbering. Tags are tied to
// tagged_commands instead and need not follow the order here: View lists 14 and 15 before 13.
constexpr MenuItem items[] = {
    menu("Velmox"),
    native(NativeAction::About, "About Velmox"),
    separator(),
    tagged(1, "Settings…", { U',', command }),
    separator(),
    // The services menu stays empty: X11 has no services to offer.
    submenu("Services"),
    separator(),
    native(NativeAction::Hide, "Hide Velmox", { U'h', command }),
    native(NativeAction::HideOthers, "Hide Others", { U'h', option | command }),
    native(NativeAction::ShowAll, "Show All"),
    separator(),
    tagged(quit_tag, "Quit Velmox", { U'q', command }),

    menu("File"),
    tagged(3, "Save", { U's', command }),
    tagged(4, "Upload & Copy Link", { U's', shift | command }),
    tagged(5, "Upload with Settings…", { U's', control | command }),
    tagged(6, "Done", { return_key, command }),
    separator(),
    tagged(close_window_tag, "Close Window", { U'w', command }),

    menu("Edit"),
    tagged(8, "Undo", { U'z', command }),
    tagged(9, "Redo", { U'z', shift | command }),
    separator(),
    native(NativeAction::Cut, "Cut", { U'x', command }),
    native(NativeAction::Copy, "Copy"),
    native(NativeAction::Paste, "Paste", { U'v', command }),
    native(NativeAction::SelectAll, "Select All", { U'a', command }),
    separator(),
    tagged(10, "Delete Selection", { backspace_key, 0 }),

    menu("Markup"),
    tagged(17, "Select"),
    tagged(18, "Arrow"),
    tagged(19, "Rectangle"),
    tagged(20, "Ellipse"),
    tagged(21, "Line"),
    tagged(22, "Pen"),
    tagged(23, "Numbered Step"),
    tagged(24, "Text"),
    tagged(25, "Emoji & Stickers"),
    tagged(26, "Highlighter"),
    tagged(27, "Obscure"),
    tagged(28, "Crop Image"),
    tagged(29, "Reset Crop"),
    separator(),
    submenu("Effects"),
    tagged(30, "Bounce + Glow", {}, 2),
    tagged(31, "Spiral Repeat + Grow", {}, 2),
    tagged(32, "90s Screen Bounce", {}, 2),
    tagged(33, "Confetti Explosion", {}, 2),
    tagged(34, "Expand to Corners", {}, 2),
    tagged(35, "Pop Until Filled", {}, 2),
    tagged(36, "Remove Effect", {}, 2),
    submenu("Obscure Style"),
    tagged(37, "Pixelate", {}, 2),
    tagged(38, "Blur", {}, 2),
    tagged(39, "Solid Bar (Safe)", {}, 2),
    tagged(40, "Chunky Mosaic", {}, 2),
    tagged(41, "Frosted Glass", {}, 2),
    tagged(42, "RGB Glitch", {}, 2),
    tagged(43, "Emoji Cover", {}, 2),

    menu("View"),
    tagged(11, "Older Capture", { U'p', control }),
    tagged(12, "Newer Capture", { U'n', control }),
    separator(),
    tagged(14, "Increase UI Scale", { U'+', command }),
    tagged(15, "Decrease UI Scale", { U'-', command }),
    separator(),
    tagged(13, "Toggle Annotation Toolbar", { U'.', command }),
    separator(),
    native(NativeAction::EnterFullScreen, "Enter Full Screen", { U'f', control | command }),

    menu("Window"),
    native(NativeAction::Minimize, "Minimize", { U'm', command }),
    native(NativeAction::Zoom, "Zoom"),
    separator(),
    native(NativeAction::BringAllToFront, "Bring All to Front"),

    menu("Help"),
    tagged(16, "Keyboard Shortcuts"),
};

TaggedCommand const* tagged_command(int tag)
{
    // Items without a tag carry 0, which is refused here along with negative tags and those above
    // 43.
    if (tag < 1 || tag > last_tag)
        return nullptr;
    return &tagged_commands[std::size_t(tag - 1)];
}

// The views passed in point to the string literals of tagged_commands, so an id kept in the
// shortcut state stays valid.
std::optional<std::string_view> non_empty(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

// ASCII-only, as the key names are.
std::string ascii_lower(std::string_view text)
{
    // The bytes of a character such as "↩" lie outside A to Z and pass through unchanged.
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

// A character that Shift can only have produced, never qualified: it has no other case.
bool is_caseless(char32_t key)
{
    // '+' maps to itself both ways and counts as caseless; 's' does not, since its upper case is
    // 'S'.
    auto const c = utf8proc_int32_t(key);
    return utf8proc_tolower(c) == c && utf8proc_toupper(c) == c;
}

void notify_changed(EditorShortcutState const& state)
{
    // The host may not have set a callback, and calling an empty std::function throws.
    if (state.changed)
        state.changed();
}

}

std::span<MenuItem const> editor_menu_items()
{
    return items;
}

std::optional<std::string_view> shortcut_id(int tag)
{
    auto const* entry = tagged_command(tag);
    return entry ? non_empty(entry->id) : std::nullopt;
}

std::optional<std::string_view> page_command(int tag)
{
    auto const* entry = tagged_command(tag);
    return entry ? non_empty(entry->command) : std::nullopt;
}

void install_shortcuts(EditorShortcutState& state, std::map<std::string, std::string> overrides)
{
    state.defaults.clear();
    state.items.clear();
    // A recording left over from before must end here, or apply_shortcut_overrides below would
    // only store the overrides and not apply them.
    state.recording.reset();
    for (std::size_t index = 0; index < std::size(items); ++index) {
        auto const& item = items[index];
        // Every item gets an entry, separators and submenus too, so that the vector's indices
        // equal those of the table.
        state.items.push_back(item.key);
        if (item.kind != ItemKind::Tagged)
            continue;
        // Quit has no id and native items are skipped above, so neither gets into defaults and no
        // override can change their keys.
        if (auto const id = shortcut_id(item.tag))
            state.defaults.push_back({ .id = *id, .key_equivalent = item.key, .item = index });
    }
    apply_shortcut_overrides(state, overrides);
}

void apply_shortcut_overrides(EditorShortcutState& state, std::map<std::string, std::string> const& overrides)
{
    // Stored even during a recording: set_shortcut_recording applies whatever is stored when it
    // ends.
    state.overrides = overrides;
    if (!state.recording)
        apply_item_shortcuts(state);
}

std::optional<KeyEquivalent> parse_shortcut_override(std::string_view text)
{
    auto const trimmed = velmox_core::text::trim_white_space(text);
    std::uint32_t modifiers = 0;
    std::string key;
    for (std::size_t position = 0; position < trimmed.size();) {
        // next_scalar moves position past the character it reads, so start to position spans that
        // character's bytes, which the default case copies into key. For "⇧⌘S" the loop ends with
        // shift | command and the key "S".
        auto const start = position;
        auto const c = velmox_core::text::next_scalar(trimmed, position);
        switch (c) {
        case U' ':
            break;
        case U'⌃':
            modifiers |= control;
            break;
        case U'⌥':
            modifiers |= option;
            break;
        case U'⇧':
            modifiers |= shift;
            break;
        case U'⌘':
            modifiers |= command;
            break;
        default:
            key.append(trimmed.substr(start, position - start));
        }
    }
    // A text without a modifier is refused, so an override cannot give an item a bare key such as
    // Delete Selection has by default.
    if (modifiers == 0 || key.empty())
        return std::nullopt;
    auto const name = ascii_lower(key);
    if (name == "↩" || name == "enter" || name == "return")
        return KeyEquivalent { return_key, modifiers };
    // The space key has to be named, because the loop drops space characters: "⌘ space" gives a
    // space with Command.
    if (name == "space")
        return KeyEquivalent { U' ', modifiers };
    std::size_t position = 0;
    auto const only = velmox_core::text::next_scalar(key, position);
    // More than one character is left over for a key such as "F5": position is 1 and the size 2,
    // so the text is refused.
    if (position != key.size())
        return std::nullopt;
    // Lower-cased beyond ASCII as well, because match_key_equivalent compares with lower-case
    // keys.
    return KeyEquivalent { char32_t(utf8proc_tolower(utf8proc_int32_t(only))), modifiers };
}

void apply_item_shortcuts(EditorShortcutState& state)
{
    // Each pass starts again from the defaults, so an item whose override was removed gets its own
    // key back. The recording is not checked here: a call during one would give keys back to
    // paused items, so callers must check first.
    for (auto const& shortcut : state.defaults) {
        auto key = shortcut.key_equivalent;
        // Lookup goes from item to override, so an override with an unknown id has no effect. The
        // map is keyed by std::string without a transparent comparator, hence the conversion of
        // the id.
        if (auto const found = state.overrides.find(std::string(shortcut.id)); found != state.overrides.end()) {
            if (auto const parsed = parse_shortcut_override(found->second))
                key = *parsed;
        }
        state.items[shortcut.item] = key;
    }
    notify_changed(state);
}

void set_shortcut_recording(EditorShortcutState& state, bool active)
{
    if (active) {
        // A second start would find every item already empty and replace the remembered keys with
        // an empty list, losing them.
        if (state.recording)
            return;
        std::vector<RememberedKey> remembered;
        for (std::size_t index = 0; index < state.items.size(); ++index) {
            if (state.items[index].empty())
                continue;
            remembered.push_back({ state.items[index], index });
            state.items[index] = {};
        }
        // Set before the callback runs, so that the host sees the recording as active along with
        // the emptied keys.
        state.recording = std::move(remembered);
        notify_changed(state);
        return;
    }
    if (!state.recording)
        return;
    // Quit and the native items get their keys back only through this loop, because
    // apply_item_shortcuts covers just the items in defaults.
    for (auto const& remembered : *state.recording)
        state.items[remembered.item] = remembered.key_equivalent;
    state.recording.reset();
    // Overrides that arrived during the recording apply now.
    apply_item_shortcuts(state);
}

std::optional<std::size_t> match_key_equivalent(EditorShortcutState const& state, char32_t key, std::uint32_t modifiers)
{
    // Items without a key equivalent hold key 0 and mask 0, so a press of 0 without modifiers
    // would otherwise match the first of them.
    if (key == 0)
        return std::nullopt;
    // Searches in table order, so if an override gives two items the same keys, the earlier one
    // wins.
    auto const find = [&](std::uint32_t mask) -> std::optional<std::size_t> {
        for (std::size_t index = 0; index < state.items.size(); ++index) {
            if (state.items[index] == KeyEquivalent { key, mask })
                return index;
        }
        return std::nullopt;
    };
    if (auto const exact = find(modifiers))
        return exact;
    // Shift + Command with '+' finds no exact match and is tried again as Command with '+', which
    // is Increase UI Scale. Shift + Command with 'q' is not tried again, since 'q' has an upper
    // case, and so does not quit.
    if ((modifiers & shift) && is_caseless(key))
        return find(modifiers & ~shift);
    return std::nullopt;
}

void perform_editor_command(int tag, session::MessageQueue& messages, session::WebViewPort& web_view)
{
    using protocol::Message;
    // Quit and Close Window are handled before the table lookup, where their empty commands would
    // make them do nothing.
    if (tag == quit_tag) {
        messages.push(Message { Message::Quit {} });
        return;
    }
    if (tag == close_window_tag) {
        messages.push(Message { Message::Cancel {} });
        return;
    }
    if (auto const command = page_command(tag))
        session::responses::emit_native_event(web_view, "menu", session::media::EventArguments().string(*command).take());
}

}
