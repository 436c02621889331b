#pragma once

#include <string>
#include <vector>

namespace velmox_editor::session::bootstrap {

// The font families installed for this user (Pango's font map over fontconfig), in
// the order of sorted_font_families. Never fails: without fonts the list is empty.
// Any thread.
std::vector<std::string> installed_font_families();

// Sorts by the Unicode lower-case form compared byte by byte, keeping the given order
// among names whose lower-case forms are equal, then keeps only the first of names that
// follow each other and differ in ASCII case alone. Lower-cased UTF-8 sorts a name
// that begins with a non-ASCII letter after every name that begins with an ASCII one.
std::vector<std::string> sorted_font_families(std::vector<std::string> names);

}
