#include "editor/session/bootstrap/page.hpp"

#include "core/config/file_io.hpp"
#include "core/config/url.hpp"
#include "core/config/write_atomically.hpp"
#include "core/text/unicode.hpp"
#include "embedded/velmox_editor_page_html.hpp"
#include "platform/file_io.hpp"
#include "platform/log.hpp"
#include "platform/parallel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmox_editor::session::bootstrap {

static constexpr std::string_view log_target = "velmox_editor::session::bootstrap";

std::string_view page_text()
{
    return velmox_editor_page_html_text();
}

std::filesystem::path page_path(velmox_core::library::Library const& library)
{
    return library.dir / "editor.html";
}

// Whether `path` is already the page as write_page leaves it: a private file holding exactly
// `text`. Writing it again on each opening, which waits for the disk twice (the file and its
// folder), held the page back by hundreds of milliseconds while the disk was busy.
static bool holds_page(std::filesystem::path const& path, std::string_view text)
{
    velmox::platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 07777) != 0600
        || static_cast<std::uint64_t>(status.st_size) != text.size())
        return false;
    char buffer[65536];
    std::size_t at = 0;
    while (true) {
        auto const count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0 && at == text.size();
        auto const read = static_cast<std::size_t>(count);
        if (read > text.size() - at || text.substr(at, read) != std::string_view(buffer, read))
            return false;
        at += read;
    }
}

velmox::Result<std::filesystem::path> write_page(velmox_core::library::Library const& library)
{
    auto path = page_path(library);
    if (holds_page(path, page_text()))
        return path;
    auto written = velmox_core::config::write_atomically(path, page_text());
    if (!written)
        return velmox::fail(fmt::format("could not write {}", velmox_core::config::shown(path)), std::move(written).error());
    return path;
}

std::string_view accepted_dev_url()
{
    return VELMOX_EDITOR_DEV_URL;
}

velmox::Result<std::optional<std::string>> editor_dev_url()
{
    char const* raw = std::getenv("VELMOX_EDITOR_DEV_URL");
    if (!raw)
        return std::optional<std::string>();
    std::string value(raw);
    if (velmox_core::text::to_utf8_lossy(value) != value)
        return velmox::fail("VELMOX_EDITOR_DEV_URL is not valid UTF-8");
    if (!velmox_core::config::parse_url(value))
        return velmox::fail(fmt::format("invalid VELMOX_EDITOR_DEV_URL: {}", value));
    if (value != accepted_dev_url())
        return velmox::fail(fmt::format("VELMOX_EDITOR_DEV_URL must be {} (got {})", accepted_dev_url(), value));
    velmox::log::info(log_target, "loading the editor page from the development server at {}", value);
    return std::optional(std::move(value));
}

std::string bootstrap_script(std::span<std::string const> record_json)
{
    static constexpr std::string_view before
        = "(() => { const install = () => { document.documentElement.dataset.velmoxNativeBootstrap = JSON.stringify(";
    static constexpr std::string_view after
        = "); }; if (document.documentElement) install(); else { const observer = new MutationObserver(() => { "
          "if (!document.documentElement) return; observer.disconnect(); install(); }); "
          "observer.observe(document, { childList: true }); } })();";
    // Joined into one allocation: a large library's record runs to tens of megabytes, which a
    // formatting buffer would copy again each time it grew.
    std::size_t size = before.size() + after.size();
    for (auto const& piece : record_json)
        size += piece.size();
    std::string script;
    script.reserve(size);
    script.append(before);
    for (auto const& piece : record_json)
        script.append(piece);
    script.append(after);
    return script;
}

std::string bootstrap_script(std::string_view record_json)
{
    std::string const record[] = { std::string(record_json) };
    return bootstrap_script(record);
}

// Whether a byte of JSON text stands as it is in the attribute: ASCII other than the quote
// that ends the attribute and the ampersand that begins a character reference.
static constexpr auto plain_bytes = [] {
    std::array<bool, 256> plain {};
    for (std::size_t c = 0; c < 0x80; ++c)
        plain[c] = c != '\'' && c != '&';
    return plain;
}();

static void append_unit(std::string& out, char32_t unit)
{
    static constexpr char digits[] = "0123456789abcdef";
    char const escape[] = { '\\', 'u', digits[unit >> 12 & 0xf], digits[unit >> 8 & 0xf], digits[unit >> 4 & 0xf], digits[unit & 0xf] };
    out.append(escape, sizeof escape);
}

// The quote, the ampersand and every non-ASCII character are written as \u escapes. All three
// only occur inside JSON strings, where an escape reads back as the character. WebKit keeps a
// page that is all Latin-1 in one byte a character, and a bare view then takes 2.9 s rather
// than 3.5 s from the load to the parsed record of 100,000 captures.
void append_attribute_json(std::string& out, std::string_view json)
{
    std::size_t from = 0;
    while (from < json.size()) {
        auto run = from;
        while (run < json.size() && plain_bytes[static_cast<unsigned char>(json[run])])
            ++run;
        out.append(json.substr(from, run - from));
        if (run == json.size())
            return;
        if (static_cast<unsigned char>(json[run]) < 0x80) {
            append_unit(out, static_cast<unsigned char>(json[run]));
            from = run + 1;
            continue;
        }
        // A run of non-ASCII bytes decodes on its own, since no ASCII byte continues a character;
        // decoding replaces each maximal ill-formed part of it as decoding the page would have.
        auto end = run;
        while (end < json.size() && static_cast<unsigned char>(json[end]) >= 0x80)
            ++end;
        auto const characters = velmox_core::text::to_utf8_lossy(json.substr(run, end - run));
        for (std::size_t at = 0; at < characters.size();) {
            auto const scalar = velmox_core::text::next_scalar(characters, at);
            if (scalar > 0xFFFF) {
                append_unit(out, 0xD800 + ((scalar - 0x10000) >> 10));
                append_unit(out, 0xDC00 + ((scalar - 0x10000) & 0x3FF));
            } else {
                append_unit(out, scalar);
            }
        }
        from = end;
    }
}

static bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::ranges::equal(text.substr(0, prefix.size()), prefix, {}, [](char c) { return std::tolower(static_cast<unsigned char>(c)); });
}

// Where the name of the page's <html> start tag ends: the tag must be the page's first, after
// white space, comments and the doctype; a "<html" found further on could be inside a script.
static std::optional<std::size_t> html_tag_name_end(std::string_view page)
{
    std::size_t at = 0;
    while (true) {
        at = page.find_first_not_of(" \t\n\r\f", at);
        if (at == std::string_view::npos)
            return std::nullopt;
        auto const rest = page.substr(at);
        std::string_view end;
        if (rest.starts_with("<!--"))
            end = "-->";
        else if (rest.starts_with("<!"))
            end = ">";
        else
            break;
        auto const closed = page.find(end, at + 2);
        if (closed == std::string_view::npos)
            return std::nullopt;
        at = closed + end.size();
    }
    static constexpr std::string_view tag = "<html";
    auto const name_end = at + tag.size();
    if (!starts_with_ignoring_case(page.substr(at), tag) || name_end == page.size() || !std::string_view(" \t\n\r\f/>").contains(page[name_end]))
        return std::nullopt;
    return name_end;
}

// Records above this size are copied into the page by a few threads; below it, starting them
// costs more than the copy.
static constexpr std::size_t copied_alone = std::size_t(4) << 20;

std::optional<std::string> page_with_bootstrap(std::string_view page, std::span<std::string const> attribute_json)
{
    static constexpr std::string_view before = " data-velmox-native-bootstrap='";
    auto const split = html_tag_name_end(page);
    if (!split)
        return std::nullopt;
    std::vector<std::size_t> at(attribute_json.size() + 1);
    at[0] = *split + before.size();
    for (std::size_t i = 0; i < attribute_json.size(); ++i)
        at[i + 1] = at[i] + attribute_json[i].size();
    auto const copy_pieces = [&](char* out) {
        auto const copy = [&](std::size_t i) { std::ranges::copy(attribute_json[i], out + at[i]); };
        // A large library's record runs to tens of megabytes, and this is where the page's memory
        // is first touched, which on a virtual machine costs more than the copying itself.
        if (at.back() - at.front() < copied_alone) {
            for (std::size_t i = 0; i < attribute_json.size(); ++i)
                copy(i);
            return;
        }
        velmox::platform::in_batches(attribute_json.size(), 1, copy);
    };
    std::string text;
    text.resize_and_overwrite(at.back() + 1 + page.size() - *split, [&](char* out, std::size_t size) {
        std::ranges::copy(page.substr(0, *split), out);
        std::ranges::copy(before, out + *split);
        copy_pieces(out);
        out[at.back()] = '\'';
        std::ranges::copy(page.substr(*split), out + at.back() + 1);
        return size;
    });
    return text;
}

std::optional<std::string> page_with_bootstrap(std::string_view page, std::string_view record_json)
{
    std::string record[1];
    append_attribute_json(record[0], record_json);
    return page_with_bootstrap(page, record);
}

}
