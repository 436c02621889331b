/*
 * Builds an ordered, de-duplicated list of names by pairing each with a lower-case key, sorting
 * the pairs on that key, then dropping repeats in one pass over the result.
 */
#include "editor/session/bootstrap/font_families.hpp"

#include "core/text/unicode.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <utility>

namespace velmox_editor::session::bootstrap {

static std::string lower_case(std::string_view name)
{
    std::string lower;
    lower.reserve(name.size());
    std::size_t position = 0;
    while (position < name.size()) {
        auto c = velmox_core::text::next_scalar(name, position);
        // The one letter whose lower-case form is two scalars: I with dot above.
        if (c == U'\u0130') {
            // utf8proc_tolower returns a single scalar, so the combining dot has to be appended
            // here or it would be lost from the key.
            lower += "i\u0307";
            continue;
        }
        velmox_core::text::append_utf8(lower, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return lower;
}

static bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

std::vector<std::string> sorted_font_families(std::vector<std::string> names)
{
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (auto& name : names) {
        // Made before the move below, which may leave `name` empty.
        auto key = lower_case(name);
        keyed.emplace_back(std::move(key), std::move(name));
    }
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::string>::first);

    std::vector<std::string> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, name] : keyed) {
        // Checking the last kept name is enough for "Arial", "arial": both have the key "arial",
        // and "Arial" stays. "É" and "é" also share a key, yet both are kept.
        if (!sorted.empty() && equal_ignoring_ascii_case(sorted.back(), name))
            continue;
        sorted.push_back(std::move(name));
    }
    return sorted;
}

}
