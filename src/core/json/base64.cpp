/*
 * Converts bytes to and from base64 text, three bytes to four characters at a time. The URL-safe
 * form is the standard text with its padding cut and two characters swapped. Decoding checks the
 * whole text for bad characters, padding and length before it builds any bytes, so its main loop
 * can index the table and the text without further checks.
 */
#include "core/json/base64.hpp"

#include <array>
#include <fmt/format.h>

namespace velmox_core::json {

static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static constexpr std::uint8_t not_in_alphabet = 0xFF;

// Inverts the alphabet at compile time: a character's byte value indexes its six-bit value, and
// the marker 0xFF cannot clash with a value, as those end at 63.
static constexpr std::array<std::uint8_t, 256> make_decoding_table()
{
    std::array<std::uint8_t, 256> table {};
    table.fill(not_in_alphabet);
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

static constexpr auto decoding_table = make_decoding_table();

std::string encode_base64(std::span<std::uint8_t const> bytes)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    auto rest = bytes.size() - i;
    if (rest == 0)
        return text;
    // One or two bytes are left, and the missing low bits stay zero, as decode_base64 demands. The
    // single byte 0x4D gives the values 19 and 16, hence "TQ==".
    std::uint32_t group = std::uint32_t(bytes[i]) << 16;
    if (rest == 2)
        group |= std::uint32_t(bytes[i + 1]) << 8;
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
    text += '=';
    return text;
}

std::string encode_base64(std::string_view bytes)
{
    return encode_base64(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

std::string encode_base64url(std::span<std::uint8_t const> bytes)
{
    auto text = encode_base64(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (auto& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::string encode_base64url(std::string_view bytes)
{
    return encode_base64url(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

static std::string describe_character(char c)
{
    auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F)
        return fmt::format("`{}`", c);
    return fmt::format("byte 0x{:02x}", byte);
}

velmox::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    auto size = text.size();
    // "=" may only end a text of whole groups: "xx==" or "xxx=".
    auto padding_start = size;
    if (size % 4 == 0 && size > 0 && text[size - 1] == '=')
        padding_start = text[size - 2] == '=' ? size - 2 : size - 1;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '=') {
            if (i < padding_start)
                return velmox::fail(fmt::format("invalid base64 padding at offset {}", i));
            continue;
        }
        if (decoding_table[static_cast<unsigned char>(text[i])] == not_in_alphabet)
            return velmox::fail(fmt::format("invalid base64 character {} at offset {}", describe_character(text[i]), i));
    }
    // Tested after the scan, so a bad character is reported in preference to a bad length.
    if (size % 4 != 0)
        return velmox::fail(fmt::format("invalid base64 length {}: not a multiple of 4", size));

    std::vector<std::uint8_t> bytes;
    bytes.reserve(size / 4 * 3);
    for (std::size_t i = 0; i < size; i += 4) {
        std::uint32_t group = 0;
        // At least 2 in every group, since padding covers at most the last two characters of the
        // text; the offset computed below therefore cannot underflow.
        std::size_t characters = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            group <<= 6;
            if (text[i + j] != '=') {
                group |= decoding_table[static_cast<unsigned char>(text[i + j])];
                ++characters;
            }
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (characters > 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (characters > 3)
            bytes.push_back(static_cast<std::uint8_t>(group));
        // Only the canonical form: the bits below the last byte must be zero.
        auto unused_bits = characters == 2 ? 0xFFFFu : characters == 3 ? 0xFFu : 0u;
        // "TR==" gives group 0x4D1000, whose low 16 bits are not zero, so it is refused at offset
        // 1; otherwise "TQ==" and "TR==" would both decode to 0x4D.
        if (group & unused_bits) {
            auto offset = i + characters - 1;
            return velmox::fail(fmt::format("invalid base64 last character {} at offset {}: its unused bits are not zero", describe_character(text[offset]), offset));
        }
    }
    return bytes;
}

}
