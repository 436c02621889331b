#pragma once

#include <array>

typedef struct _XDisplay Display;

// Caps Lock and Num Lock change nothing about the key pressed, but X sends them in the
// modifier state and matches a passive key grab on the exact state: a grab is made once for
// each combination of them.
namespace velmox::platform {

// Caps Lock's mask with the modifier that Num Lock sets on `display` (none when no modifier
// carries Num Lock).
unsigned lock_modifiers(Display* display);

// The combinations of `lock_modifiers`: none, Caps Lock, Num Lock, both.
std::array<unsigned, 4> lock_variants(unsigned lock_modifiers);

}
