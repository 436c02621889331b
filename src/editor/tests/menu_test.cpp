// The editor menu's key equivalents without a window: the table, the user's overrides and
// the pause while the page records a shortcut.

#include "editor/menu/menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using namespace velmox_editor::menu;

// Turns a title into its position in the menu table, which is also its position in
// EditorShortcutState::items. A title that is not in the table records a failure and yields the
// table's size, so callers pass titles that exist.
std::size_t item_titled(std::string_view title)
{
    auto const items = editor_menu_items();
    auto const found = std::find_if(items.begin(), items.end(), [&](MenuItem const& item) { return item.title == title; });
    EXPECT_NE(found, items.end()) << title;
    return std::size_t(found - items.begin());
}

// Relies on state.items running parallel to editor_menu_items(): entry n is the key of menu item
// n.
KeyEquivalent key_of(EditorShortcutState const& state, std::string_view title)
{
    return state.items[item_titled(title)];
}

// Without overrides this gives the default keys, the baseline that the other tests compare with.
EditorShortcutState installed(std::map<std::string, std::string> overrides = {})
{
    EditorShortcutState state;
    install_shortcuts(state, std::move(overrides));
    return state;
}

TEST(EditorMenu, TheTableHasSevenMenusAndEveryTagOnce)
{
    std::vector<std::string_view> menus;
    // A multiset keeps duplicates, so a tag given to two items counts 2 below and fails. A plain
    // set would hide it.
    std::multiset<int> tags;
    for (auto const& item : editor_menu_items()) {
        if (item.level == 0)
            menus.push_back(item.title);
        if (item.kind == ItemKind::Tagged)
            tags.insert(item.tag);
    }
    EXPECT_EQ(menus, (std::vector<std::string_view> { "Velmox", "File", "Edit", "Markup", "View", "Window", "Help" }));
    // Tags run from 1 to last_tag without gaps, so an item that is added or removed has to move
    // last_tag with it.
    for (int tag = 1; tag <= last_tag; ++tag)
        EXPECT_EQ(tags.count(tag), 1u) << tag;
    // Every tagged item but Quit can be overridden.
    EXPECT_EQ(installed().defaults.size(), std::size_t(last_tag - 1));
}

TEST(EditorMenu, OverridesChangeTheSaveItemOnlyWhenUsable)
{
    // What Save keeps when its override is refused: an unusable text falls back to the default and
    // does not leave the item without a key.
    KeyEquivalent const save_default { U's', command };
    struct Case {
        std::string_view text;
        KeyEquivalent expected;
    };
    // Modifier signs may come in either order with spaces between them, and letters are stored in
    // lower case: "⇧⌘K" becomes U'k' with Shift kept as a modifier. "⌘+" is the plus key, while "⌘
    // + K" leaves two characters, "+" and "K", and is refused.
    Case const cases[] = {
        { "⇧⌘K", { U'k', shift | command } },
        { " ⌘ ⇧ k ", { U'k', shift | command } },
        // No modifier, or no key: unusable.
        { "K", save_default },
        { "⌘", save_default },
        // A key of several characters, "+" counting as one of them.
        { "⌘Esc", save_default },
        { "⌘Tab", save_default },
        { "⌘ + K", save_default },
        { "⌃⌘Space", { U' ', control | command } },
        { "⌘Return", { return_key, command } },
        { "⌘ENTER", { return_key, command } },
        { "⌘↩", { return_key, command } },
        { "⌘+", { U'+', command } },
        { "⌥⌘Ä", { U'ä', option | command } },
    };
    for (auto const& c : cases) {
        // A new state for each row, so that an accepted override cannot carry over into a row that
        // expects the default.
        auto const state = installed({ { "save", std::string(c.text) } });
        EXPECT_EQ(key_of(state, "Save"), c.expected) << c.text;
    }
}

TEST(EditorMenu, QuitAndPageOnlyIdsAreNotOverridden)
{
    auto const defaults = installed();
    // "quit" has a menu item whose key is fixed. The whole key list is compared, so an override
    // landing on a wrong item would show too.
    auto const state = installed({ { "quit", "⌘K" }, { "tool-next", "⌘J" }, { "palette", "⇧⌘P" } });
    EXPECT_EQ(state.items, defaults.items);
    EXPECT_EQ(key_of(state, "Quit Velmox"), (KeyEquivalent { U'q', command }));
}

TEST(EditorMenu, KeyPressesFindTheirItems)
{
    auto const state = installed({ { "toggle-toolbar", "⌥⌘T" } });
    struct Case {
        char32_t key;
        std::uint32_t modifiers;
        std::optional<std::string_view> item;
    };
    // Modifiers have to match exactly: the S key leads to three different items with Command,
    // Shift and Command, or Control and Command, and to none without modifiers. The plus key is
    // the exception, where an extra Shift is ignored.
    Case const cases[] = {
        { U's', command, "Save" },
        { U's', shift | command, "Upload & Copy Link" },
        { U's', control | command, "Upload with Settings…" },
        { return_key, command, "Done" },
        { backspace_key, 0, "Delete Selection" },
        { U'p', control, "Older Capture" },
        { U't', option | command, "Toggle Annotation Toolbar" },
        { U'.', command, std::nullopt },
        // "+" needs Shift on most keyboards; that Shift is part of the character.
        { U'+', shift | command, "Increase UI Scale" },
        { U'+', command, "Increase UI Scale" },
        { U'w', shift | command, std::nullopt },
        // Copy has no key equivalent: the page copies itself.
        { U'c', command, std::nullopt },
        { U's', 0, std::nullopt },
    };
    for (auto const& c : cases) {
        auto const found = match_key_equivalent(state, c.key, c.modifiers);
        // The match is an index into the menu table, so the expected title is turned into one;
        // std::nullopt stands for a press that no item takes.
        auto const expected = c.item ? std::optional(item_titled(*c.item)) : std::nullopt;
        EXPECT_EQ(found, expected) << std::uint32_t(c.key) << " " << c.modifiers;
    }
}

TEST(EditorMenu, RecordingPausesEveryKeyAndAppliesOverridesWhenItEnds)
{
    auto state = installed({ { "save", "⇧⌘K" } });
    int changes = 0;
    state.changed = [&] { ++changes; };
    // Taken before the pause, because recording empties state.items in place.
    auto const before = state.items;

    set_shortcut_recording(state, true);
    EXPECT_TRUE(std::all_of(state.items.begin(), state.items.end(), [](KeyEquivalent key) { return key.empty(); }));
    for (auto const key : { U'q', U'w', U'h', U'v', U'a', U'm' })
        EXPECT_FALSE(match_key_equivalent(state, key, command)) << std::uint32_t(key);
    EXPECT_FALSE(match_key_equivalent(state, U'f', control | command));
    EXPECT_FALSE(match_key_equivalent(state, backspace_key, 0));
    // Starting twice must do no harm. If the second start took the emptied keys for the ones to
    // restore, Quit would have no key after the recording ends.
    set_shortcut_recording(state, true);

    // The page recorded a new shortcut for "close"; it waits for the end of the recording.
    apply_shortcut_overrides(state, { { "close", "⇧⌘K" } });
    EXPECT_TRUE(key_of(state, "Close Window").empty());

    set_shortcut_recording(state, false);
    EXPECT_FALSE(state.recording);
    EXPECT_EQ(key_of(state, "Close Window"), (KeyEquivalent { U'k', shift | command }));
    // A new set of overrides replaces the old one as a whole. It names just "close", so Save goes
    // back to ⌘S and ⇧⌘K is free for Close Window.
    EXPECT_EQ(key_of(state, "Save"), (KeyEquivalent { U's', command }));
    EXPECT_EQ(key_of(state, "Quit Velmox"), before[item_titled("Quit Velmox")]);
    EXPECT_EQ(match_key_equivalent(state, U'k', shift | command), item_titled("Close Window"));
    EXPECT_FALSE(match_key_equivalent(state, U'w', command));
    // The callback has to run at least twice over the pause, the new overrides and the end; the
    // exact number is left open.
    EXPECT_GE(changes, 2);

    // Ending when no recording runs must leave the applied override in place.
    set_shortcut_recording(state, false);
    EXPECT_EQ(key_of(state, "Close Window"), (KeyEquivalent { U'k', shift | command }));
}

}
