/*
 * Turns templates into file names and display names. expand does the shared work: it cleans the
 * context values, replaces custom date placeholders from left to right, then replaces the plain
 * ones in the result. render and render_display_name clean the expanded text once more, because
 * the template's own characters have not been cleaned by then, and apply the length limits. They
 * use fixed text where nothing usable remains, while validate_template is the separate strict
 * check that reports a bad placeholder. No state is kept between calls.
 */
#include "core/filename/filename.hpp"

#include "core/text/unicode.hpp"

#include <array>
#include <cerrno>
#include <fmt/core.h>
#include <random>
#include <sys/random.h>

namespace velmox_core::filename {

// Exactly 32 characters, one for each value of five bits, so random_suffix can index it without a
// range check. I, L, O and U are left out.
static constexpr std::string_view suffix_alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
static constexpr std::size_t default_hash_length = 10;

// The three words are interchangeable: only the format after the colon decides the output, so
// {date:%H} prints an hour.
static constexpr std::array<std::string_view, 3> custom_prefixes = { "{timestamp:", "{date:", "{time:" };

std::string canonical_extension(std::string_view extension)
{
    while (extension.starts_with('.'))
        extension.remove_prefix(1);
    std::string out;
    for (char c : extension) {
        // The limit counts characters kept, not characters read. Others are skipped without ending
        // the loop, so "tar.gz" becomes "targz".
        if (out.size() == max_extension_characters)
            break;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
    }
    return out.empty() ? "png" : out;
}

static bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Removes every leading and trailing character for which `strip` holds.
template<typename Predicate>
static std::string_view trim_ascii(std::string_view text, Predicate strip)
{
    // Looks at single bytes, so `strip` should match ASCII only; matching other bytes could split
    // a UTF-8 sequence.
    while (!text.empty() && strip(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && strip(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string sanitize_value(std::string_view value)
{
    // Normalising comes first because it can produce characters that are replaced below: a
    // full-width solidus becomes a plain "/".
    std::string const normalised = text::nfkc(value);
    std::string out;
    // White space is only remembered here and written once something follows, which collapses runs
    // and drops it at the end.
    bool space_pending = false;
    std::size_t position = 0;
    while (position < normalised.size()) {
        std::size_t const start = position;
        char32_t const c = text::next_scalar(normalised, position);
        // Tested before white space, so a tab or line break becomes a hyphen and not a space.
        // Neighbours merge: "a//b" gives "a-b", and "a / b" gives "a - b".
        if (is_control(c) || c == '/' || c == ':' || c == '\\') {
            if (space_pending && !out.ends_with(' '))
                out += ' ';
            if (out.empty() || !out.ends_with('-'))
                out += '-';
            space_pending = false;
            continue;
        }
        if (text::is_white_space(c)) {
            if (!out.empty())
                space_pending = true;
            continue;
        }
        if (space_pending) {
            out += ' ';
            space_pending = false;
        }
        out.append(normalised, start, position - start);
    }
    // Points at the ends go too, so ".." comes out empty and ".profile" loses its point.
    auto const trimmed = trim_ascii(text::trim_white_space(out), [](char c) { return c == '.' || c == ' '; });
    return std::string(trimmed);
}

// NFKC, then the pieces between runs of white space joined with single spaces.
static std::string clean_for_display(std::string_view value)
{
    std::string const normalised = text::nfkc(value);
    std::string out;
    bool in_piece = false;
    std::size_t position = 0;
    while (position < normalised.size()) {
        std::size_t const start = position;
        if (text::is_white_space(text::next_scalar(normalised, position))) {
            in_piece = false;
            continue;
        }
        if (!in_piece && !out.empty())
            out += ' ';
        in_piece = true;
        out.append(normalised, start, position - start);
    }
    return out;
}

static std::string clean(std::string_view value, Cleaning cleaning)
{
    return cleaning == Cleaning::FileName ? sanitize_value(value) : clean_for_display(value);
}

static std::string cleaned_or(std::optional<std::string> const& value, std::string_view fallback, Cleaning cleaning)
{
    // The fallback covers two cases: no value, and a value of which cleaning leaves nothing, such
    // as "..." in a file name.
    auto cleaned = clean(value ? std::string_view(*value) : fallback, cleaning);
    return cleaned.empty() ? std::string(fallback) : cleaned;
}

static std::string format_with(std::string_view format, OffsetDateTime const& time)
{
    // The standard formats are fixed and always parse.
    return DateFormat::parse(format)->format(time);
}

namespace {
struct CustomPlaceholder {
    std::size_t start; // of the prefix
    std::size_t format_start;
    std::size_t close; // npos when the placeholder is never closed
};
}

// The earliest custom date placeholder at or after `from`.
static std::optional<CustomPlaceholder> find_custom(std::string_view text, std::size_t from)
{
    // The earliest match must win whatever the order of the prefixes, because expand copies the
    // text before it and never goes back.
    std::optional<CustomPlaceholder> best;
    for (auto prefix : custom_prefixes) {
        auto const start = text.find(prefix, from);
        if (start == std::string_view::npos || (best && best->start <= start))
            continue;
        auto const format_start = start + prefix.size();
        best = CustomPlaceholder { start, format_start, text.find('}', format_start) };
    }
    return best;
}

static void replace_all(std::string& text, std::string_view placeholder, std::string_view value)
{
    std::size_t position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        text.replace(position, placeholder.size(), value);
        // Continues after the inserted value, so a window title that itself contains "{window}"
        // does not cause an endless loop.
        position += value.size();
    }
}

std::string expand(std::string_view template_text, std::string_view fallback_template, TemplateContext const& context, Cleaning cleaning)
{
    auto const extension = canonical_extension(context.extension);
    // A given hash that is empty after cleaning counts as not given.
    std::string hash = context.hash ? clean(*context.hash, cleaning) : std::string();
    if (hash.empty())
        hash = random_suffix(default_hash_length);
    auto const application = cleaned_or(context.application, "Screen", cleaning);
    auto const window = cleaned_or(context.window_title, "Window", cleaning);
    // Gives for example 2024-03-05_14-05-09.123. The hyphens take the place of colons, which
    // sanitize_value would replace in a file name.
    auto const timestamp = format_with("%Y-%m-%d_%H-%M-%S%.3f", context.captured_at);
    auto const date = format_with("%Y-%m-%d", context.captured_at);
    auto const time = format_with("%H-%M-%S%.3f", context.captured_at);

    std::string_view const source = text::trim_white_space(template_text).empty() ? fallback_template : template_text;

    std::string out;
    std::size_t position = 0;
    while (auto const found = find_custom(source, position)) {
        out.append(source.substr(position, found->start - position));
        if (found->close == std::string_view::npos) {
            // Goes back to the start of the unclosed placeholder, so the append after the loop
            // copies it and the rest unchanged.
            position = found->start;
            break;
        }
        auto const whole = source.substr(found->start, found->close + 1 - found->start);
        auto const format = DateFormat::parse(source.substr(found->format_start, found->close - found->format_start));
        // An empty or rejected format leaves the placeholder in the text as it was typed.
        if (format && !format->empty())
            out += format->format(context.captured_at);
        else
            out += whole;
        position = found->close + 1;
    }
    out.append(source.substr(position));

    // The order shows in the result: an application named "{window}" is inserted first and then
    // replaced by the window title.
    std::pair<std::string_view, std::string> const values[] = {
        { "{timestamp}", timestamp },
        { "{date}", date },
        { "{time}", time },
        { "{app}", application },
        { "{window}", window },
        { "{hash}", hash },
        { "{width}", fmt::format("{}", context.width) },
        { "{height}", fmt::format("{}", context.height) },
        { "{ext}", extension },
    };
    for (auto const& [placeholder, value] : values)
        replace_all(out, placeholder, value);
    return out;
}

static bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    auto const tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(tail[i]) != lower(suffix[i]))
            return false;
    }
    return true;
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
static std::string_view cut_at_boundary(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx), the
    // cut would split a character, so it moves back: "aé" with limit 2 becomes "a".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string render(std::string_view template_text, TemplateContext const& context)
{
    auto const extension = canonical_extension(context.extension);
    // This pass covers what the template itself brings, so "{app}/{date}" gives one name and not a
    // directory with a file in it.
    auto name = sanitize_value(expand(template_text, default_filename_template, context, Cleaning::FileName));
    if (name.empty())
        name = "Velmox";
    auto const suffix = "." + extension;
    // Ignoring case keeps "shot.PNG" from becoming "shot.PNG.png".
    if (!ends_with_ignoring_ascii_case(name, suffix))
        name += suffix;
    if (name.size() <= max_filename_bytes)
        return name;
    std::string_view stem = name;
    // This test is case-sensitive. An upper-case extension stays in the stem here but goes with
    // the cut below, which removes at least one byte more than the suffix has.
    if (stem.ends_with(suffix))
        stem.remove_suffix(suffix.size());
    // "png" leaves 240 - 4 = 236 bytes for the stem. The comparison keeps the unsigned subtraction
    // from wrapping.
    std::size_t const room = suffix.size() > max_filename_bytes ? 0 : max_filename_bytes - suffix.size();
    stem = cut_at_boundary(stem, room);
    // The cut can end on a separator, which would then stand right before the extension.
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '-' || stem.back() == '.'))
        stem.remove_suffix(1);
    return std::string(stem) + suffix;
}

std::string render_display_name(std::string_view template_text, TemplateContext const& context)
{
    auto name = clean_for_display(expand(template_text, default_display_name_template, context, Cleaning::DisplayName));
    if (name.empty())
        return "Velmox capture";
    // The loop counts characters while position counts bytes, so the cut falls between characters.
    // For a shorter name position reaches the end and resize changes nothing.
    std::size_t position = 0;
    for (std::size_t count = 0; count < max_display_name_characters && position < name.size(); ++count)
        text::next_scalar(name, position);
    name.resize(position);
    return name;
}

velmox::Result<> validate_template(std::string_view template_text)
{
    // Stops at the first problem. This is stricter than expand, which copies such placeholders
    // through as text.
    std::size_t position = 0;
    while (auto const found = find_custom(template_text, position)) {
        if (found->close == std::string_view::npos)
            return velmox::fail("filename template has an unclosed custom date placeholder");
        auto const format = template_text.substr(found->format_start, found->close - found->format_start);
        // DateFormat::parse accepts an empty format, so it has to be refused here.
        if (format.empty())
            return velmox::fail("filename template custom date format cannot be empty");
        // In "{date:%Y-{app}" the first closing brace belongs to {app}. The parser would accept
        // "%Y-{app" with the brace as literal text, so this test must come before it.
        if (format.find('{') != std::string_view::npos)
            return velmox::fail("filename template has an unclosed custom date placeholder");
        if (!DateFormat::parse(format))
            return velmox::fail(fmt::format("filename template has an invalid custom date format: {}", format));
        position = found->close + 1;
    }
    return {};
}

static void fill_random(std::array<unsigned char, 16>& bytes)
{
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // requests the remainder until the array is full.
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto const got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The kernel's entropy source cannot fail for 16 bytes once it is seeded; this
        // only guards against a kernel without getrandom.
        std::random_device device;
        for (; filled < bytes.size(); ++filled)
            bytes[filled] = static_cast<unsigned char>(device());
    }
}

std::string random_suffix(std::size_t length)
{
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        std::array<unsigned char, 16> uuid {};
        fill_random(uuid);
        uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40); // version 4
        uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80); // RFC 4122 variant
        // One UUID gives 25 characters from its first 125 bits, and the last three bits are not
        // used. The default ten characters need one UUID; more than 25 draw another.
        for (std::size_t bit = 0; bit + 5 <= 128 && out.size() < length; bit += 5) {
            unsigned index = 0;
            // Bits are read from the highest of each byte down. A first byte of 0xF8 starts with
            // 11111, which is 31 and selects "Z".
            for (std::size_t i = bit; i < bit + 5; ++i)
                index = (index << 1) | ((uuid[i / 8] >> (7 - i % 8)) & 1u);
            out += suffix_alphabet[index];
        }
    }
    return out;
}

}
