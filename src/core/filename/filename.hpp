#pragma once

#include "core/filename/date_format.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The user's file-name and display-name templates turned into text. Pure computation:
// any thread may call every function here.
namespace velmox_core::filename {

inline constexpr std::string_view default_filename_template = "{timestamp}-{app}-{hash}.{ext}";
inline constexpr std::string_view default_display_name_template = "{app} — {date:%b %-d, %Y} at {time:%-I:%M %p}";

inline constexpr std::size_t max_filename_bytes = 240;
inline constexpr std::size_t max_display_name_characters = 200;
inline constexpr std::size_t max_extension_characters = 10;

// The values one rendering uses.
struct TemplateContext {
    OffsetDateTime captured_at; // every date and time placeholder formats it in its offset
    std::string extension; // with or without leading dots: "png", ".mp4"
    std::optional<std::string> application;
    std::optional<std::string> window_title;
    std::optional<std::string> hash; // a fixed {hash}; none means a fresh random suffix
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class Cleaning {
    FileName, // values made safe as part of a file name
    DisplayName, // values normalised and their white space collapsed
};

// The file name from a template; a blank template means the default one. Never fails:
// the result is one non-empty file name of at most 240 bytes ending in "." and the
// canonical extension (in any ASCII case).
std::string render(std::string_view template_text, TemplateContext const& context);

// The display name of a library entry; a blank template means the default one. Never
// fails: at most 200 characters, "Velmox capture" when nothing else remains.
std::string render_display_name(std::string_view template_text, TemplateContext const& context);

// Checks the custom date placeholders of a file-name or display-name template. The error
// carries the message to show, without cause.
velmox::Result<> validate_template(std::string_view template_text);

// `length` random characters of "0123456789ABCDEFGHJKMNPQRSTVWXYZ", read 5 bits at a time
// from random version-4 UUIDs.
std::string random_suffix(std::size_t length);

// The text made safe as (part of) a file name: NFKC, path separators, ":" and control
// characters turned into single hyphens, white space collapsed, no leading or trailing
// white space, points or spaces. May be empty.
std::string sanitize_value(std::string_view value);

// The expansion shared by `render` and `render_display_name`: custom date placeholders
// first, then the nine plain placeholders in order, each over the whole text so far.
std::string expand(std::string_view template_text, std::string_view fallback_template, TemplateContext const& context, Cleaning cleaning);

// The extension a file name ends in: the ASCII letters and digits after any leading
// points, lower-cased, at most 10; "png" when none remain.
std::string canonical_extension(std::string_view extension);

}
