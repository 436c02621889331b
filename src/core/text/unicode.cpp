/*
 * Decodes, repairs, trims, normalises and escapes UTF-8 text on top of one strict decoder. Both
 * next_scalar and to_utf8_lossy rely on decode and turn each failure into one U+FFFD, moving on by
 * at least one byte, so loops over them end on any input. The normalising and quoting functions
 * repair their input first and then work on well-formed text only, while trimming walks the
 * original bytes and returns a view into them.
 */
#include "core/text/unicode.hpp"

#include <cstdlib>
#include <fmt/core.h>
#include <memory>
#include <utf8proc.h>

namespace velmox_core::text {

static constexpr char32_t replacement_character = 0xFFFD;

// Decodes the sequence at `position`. On success returns its length; on failure returns
// the negated length of the maximal prefix that could still have begun a valid sequence
// (at least one byte), which is what one U+FFFD replaces.
static int decode(std::string_view text, std::size_t position, char32_t& out)
{
    // Bytes are read as unsigned because plain char may be signed, which would break the range
    // comparisons. There is no bounds check here, so `position` must lie inside the text.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[position + i]); };
    unsigned char const lead = byte(0);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    int length = 0;
    char32_t value = 0;
    // The accepted range of the second byte narrows for some leads, which excludes
    // overlong forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes, 0xC0, 0xC1 and anything from 0xF5 up cannot begin a sequence, so
        // just this byte is given up.
        return -1;
    }
    // On failure `i` equals the number of bytes accepted so far. E2 82 41 returns -2, leaving 41
    // to be decoded as "A"; E0 80 returns -1, because 80 is below the narrowed range, and 80 then
    // fails by itself.
    for (int i = 1; i < length; ++i) {
        if (position + i >= text.size())
            return -i;
        unsigned char const next = byte(i);
        if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
            return -i;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    out = value;
    return length;
}

// `position` must be below the size of the text. A U+FFFD result may stand for a failure or for
// that character itself in the text; the value does not tell which.
char32_t next_scalar(std::string_view text, std::size_t& position)
{
    char32_t c = 0;
    int const length = decode(text, position, c);
    if (length < 0) {
        position += static_cast<std::size_t>(-length);
        return replacement_character;
    }
    position += static_cast<std::size_t>(length);
    return c;
}

// Picks the shortest form by range, and expects a scalar value without checking for it. U+FFFD,
// for example, becomes EF BF BD.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string to_utf8_lossy(std::string_view bytes)
{
    std::string out;
    // A first estimate only: one bad byte grows to the three bytes of U+FFFD, and the string then
    // reallocates as needed.
    out.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        char32_t c = 0;
        int const length = decode(bytes, position, c);
        if (length > 0) {
            out.append(bytes.substr(position, static_cast<std::size_t>(length)));
            position += static_cast<std::size_t>(length);
            continue;
        }
        append_utf8(out, replacement_character);
        position += static_cast<std::size_t>(-length);
    }
    return out;
}

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// The result points into the caller's text and must not outlive it. Text that is all white space
// gives an empty view.
std::string_view trim_white_space(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_white_space(next_scalar(text, next)))
            break;
        start = next;
    }
    // `end` moves only past characters that are not white space, so inner spaces stay and trailing
    // ones drop off. For "  a b " the start is 2 and the end 5, which leaves "a b".
    std::size_t end = start;
    std::size_t position = start;
    while (position < text.size()) {
        if (!is_white_space(next_scalar(text, position)))
            end = position;
    }
    return text.substr(start, end - start);
}

namespace {
// utf8proc_map allocates its result with malloc, so it has to be released with free, not delete.
struct MallocDeleter {
    void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};
}

std::string nfkc(std::string_view text)
{
    // utf8proc_map reports an error for ill-formed UTF-8, so the input is repaired first.
    std::string const valid = to_utf8_lossy(text);
    utf8proc_uint8_t* raw = nullptr;
    // Without the null-terminated option the length passed in decides where the text ends, so NUL
    // bytes inside it are kept.
    auto const length = utf8proc_map(reinterpret_cast<utf8proc_uint8_t const*>(valid.data()),
        static_cast<utf8proc_ssize_t>(valid.size()), &raw,
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
    // Takes ownership before the length is checked, so both returns release the buffer; a null
    // pointer is simply not freed.
    std::unique_ptr<utf8proc_uint8_t, MallocDeleter> const owned(raw);
    // Well-formed input only fails when memory runs out; the text as it was is the
    // closest safe answer then.
    if (length < 0)
        return valid;
    return std::string(reinterpret_cast<char const*>(owned.get()), static_cast<std::size_t>(length));
}

std::string quoted(std::string_view text)
{
    std::string const valid = to_utf8_lossy(text);
    std::string out = "\"";
    std::size_t position = 0;
    while (position < valid.size()) {
        std::size_t const start = position;
        // `start` keeps the place where the character began, so one that needs no escape is copied
        // as its original bytes.
        char32_t const c = next_scalar(valid, position);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            else
                out.append(valid, start, position - start);
        }
    }
    return out + "\"";
}

}
