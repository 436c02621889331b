#pragma once

#include "app/agent/action.hpp"
#include "core/config/preferences.hpp"
#include "platform/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The agent's three global shortcuts as the preferences write them: symbol form ("⌃⇧4")
// or plus form ("control+shift+4").
namespace velmox::agent {

// The modifiers of a hot key, as the shortcut texts name them. On this keyboard Command is
// Ctrl, Control is Super, Option is Alt.
enum Modifier : std::uint8_t {
    Shift = 1 << 0,
    Control = 1 << 1,
    Option = 1 << 2,
    Command = 1 << 3,
};

struct HotKey {
    std::uint8_t modifiers = 0;
    // The X key symbol's name ("4", "F1", "space", "KP_Add").
    std::string key;

    bool operator==(HotKey const&) const = default;
};

// The plus form of a shortcut: symbols become "control", "shift", "alt", "super" in order of
// first appearance, followed by the key's name; a text without symbols is returned as is.
std::string shortcut_to_text(std::string_view shortcut);

// The hot key of one shortcut, `name` being "capture", "record" or "gallery". Fails with
// "invalid {name} shortcut {quoted text}", "the {name} shortcut must include Control,
// Option, or Command" or "the {name} shortcut cannot use a media or volume key".
Result<HotKey> check_shortcut(std::string_view name, std::string_view text);

struct ValidatedShortcuts {
    // Capture, record, gallery, and the texts they came from.
    std::array<HotKey, 3> keys;
    std::array<std::string, 3> texts;
};

inline constexpr std::array<AgentAction, 3> hot_key_actions { AgentAction::Capture, AgentAction::Record, AgentAction::Gallery };

// All three, or the first failure; two equal hot keys fail with "the {name} shortcut
// duplicates another Velmox shortcut" naming the later one.
Result<ValidatedShortcuts> validate_shortcuts(velmox_core::config::ShortcutPreferences const& shortcuts);

// The label a menu item shows for a shortcut: a key and the modifier masks of the menu
// (Shift 1 << 17, Control 1 << 18, Option 1 << 19, Command 1 << 20). None when the item
// gets no key equivalent (no shortcut, two keys, or a key that is no single character
// nor space, return or tab).
struct KeyEquivalent {
    std::string key; // " ", "\r", "\t" or one lower-case character
    std::uint32_t modifier_mask = 0;

    bool operator==(KeyEquivalent const&) const = default;
};
std::optional<KeyEquivalent> key_equivalent(std::optional<std::string_view> shortcut);

}
