#pragma once

#include <span>
#include <string_view>

// The modifier keys by the roles the overlay gives them, as this platform maps them: Command
// is Ctrl, Control is Super, Option is Alt, Shift is Shift. The overlay's input reads the
// masks and its shortcut panel shows the labels, so the two always agree.
namespace velmox_overlay::view {

enum class ModifierRole {
    Shift,
    Control,
    Option,
    Command,
};

struct ModifierKey {
    ModifierRole role;
    // The GdkModifierType bits that mean the role (X servers report Super as Mod4; GDK adds
    // its virtual Super bit only when asked to).
    unsigned gdk_mask;
    // How GTK labels the key in an accelerator ("Super" as in "Super+drag").
    std::string_view label;
};

std::span<ModifierKey const> modifier_keys();
ModifierKey const& modifier_key(ModifierRole role);

}
