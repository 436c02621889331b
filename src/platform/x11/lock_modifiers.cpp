/*
 * Finds which modifier bit Num Lock is mapped to on this display and lists its combinations with
 * LockMask.
 */
#include "platform/lock_modifiers.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velmox::platform {

static unsigned num_lock_mask(Display* display)
{
    auto const num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    // Empty slots of the modifier map hold keycode 0, so a zero keycode would match them below.
    if (!num_lock)
        return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return 0;
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock)
                mask = 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

unsigned lock_modifiers(Display* display)
{
    return LockMask | num_lock_mask(display);
}

std::array<unsigned, 4> lock_variants(unsigned lock_modifiers)
{
    // With Num Lock on Mod2 (0x10) the input is 0x12, giving 0, 0x02, 0x10, 0x12; without it, 0
    // and 0x02 repeat.
    return { 0, LockMask, lock_modifiers & ~unsigned(LockMask), lock_modifiers };
}

}
