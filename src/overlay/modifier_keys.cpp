#include "overlay/modifier_keys.hpp"

#include <cstddef>

namespace velmox_overlay::view {

namespace {

// GDK's values, spelt out so that the overlay's drawing needs no GTK headers; the input
// adapter checks them against GDK's own.
constexpr unsigned shift_mask = 1u << 0;
constexpr unsigned control_mask = 1u << 2;
constexpr unsigned mod1_mask = 1u << 3;
constexpr unsigned mod4_mask = 1u << 6;
constexpr unsigned super_mask = 1u << 26;

constexpr ModifierKey keys[] = {
    { ModifierRole::Shift, shift_mask, "Shift" },
    { ModifierRole::Control, super_mask | mod4_mask, "Super" },
    { ModifierRole::Option, mod1_mask, "Alt" },
    { ModifierRole::Command, control_mask, "Ctrl" },
};

// `modifier_key` looks a role up by its position.
static_assert(keys[0].role == ModifierRole::Shift && keys[1].role == ModifierRole::Control && keys[2].role == ModifierRole::Option
    && keys[3].role == ModifierRole::Command);

}

std::span<ModifierKey const> modifier_keys()
{
    return keys;
}

ModifierKey const& modifier_key(ModifierRole role)
{
    return keys[static_cast<std::size_t>(role)];
}

}
