#include "app/application/argument_list.hpp"

#include <cstdint>
#include <fmt/core.h>
#include <string_view>

namespace velmox::application {

static constexpr char32_t replacement_character = 0xFFFD;

// Decodes one code point from the front of `text` and removes what it used. A maximal
// invalid sequence becomes one U+FFFD, as lossy decoding does elsewhere.
static char32_t next_code_point(std::string_view& text)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    std::uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        text.remove_prefix(1);
        return replacement_character;
    }
    std::size_t used = 1;
    for (; used < length; ++used) {
        if (used >= text.size())
            break;
        std::uint8_t next = byte(used);
        std::uint8_t min = used == 1 ? low : 0x80;
        std::uint8_t max = used == 1 ? high : 0xBF;
        if (next < min || next > max)
            break;
        value = (value << 6) | (next & 0x3F);
    }
    text.remove_prefix(used);
    return used == length ? value : replacement_character;
}

static void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

static void append_quoted(std::string& out, std::string_view text)
{
    out += '"';
    while (!text.empty()) {
        char32_t c = next_code_point(text);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || (c >= 0x7F && c < 0xA0))
                out += fmt::format("\\u{{{:x}}}", std::uint32_t(c));
            else
                append_utf8(out, c);
        }
    }
    out += '"';
}

std::string format_argument_list(std::vector<std::string> const& arguments)
{
    std::string out = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            out += ", ";
        append_quoted(out, arguments[i]);
    }
    out += ']';
    return out;
}

}
