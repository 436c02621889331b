/*
 * Checks base64 in both directions: encoding with the standard and the URL-safe alphabet, and a
 * strict decoder that refuses any but the canonical spelling. Known pairs fix the exact text, a
 * table of refusals fixes the message and offset, and a seeded round trip covers sizes from 0 to
 * 299.
 */
#include "core/json/base64.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace velmox_core::json;

namespace {

TEST(JsonBase64, Encode)
{
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // A string_view made from a literal ends at its first zero byte, so the inputs must not
    // contain one. The last row splits into the six-bit values 62, 63, 62, 63, the two highest in
    // the alphabet.
    Case const cases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "foobar", "Zm9vYmFy" },
        { "\xfb\xff\xbf", "+/+/" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(encode_base64(c.bytes), c.text);
        auto decoded = decode_base64(c.text);
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
    }
}

TEST(JsonBase64, EncodeUrlSafeWithoutPadding)
{
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    Case const cases[] = {
        { "", "" },
        { "f", "Zg" },
        { "fo", "Zm8" },
        { "foo", "Zm9v" },
        // The two characters that differ from the standard alphabet.
        { "\xfb\xff\xbf", "-_-_" },
        // The PKCE example of RFC 7636 appendix B: 32 bytes give 43 characters.
        { "\x74\x18\xdf\xb4\x97\x99\xe0\x25\x4f\xfa\x60\x7d\xd8\xad\xbb\xba\x16\xd4\x25\x4d\x69\xd6\xbf\xf0\x5b\x58\x05\x58\x53\x84\x8d\x79",
            "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(encode_base64url(c.bytes), c.text) << c.text;
}

TEST(JsonBase64, RefusesAllButTheCanonicalForm)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // In QR== the R is 17, or 0b010001; only its top two bits belong to the byte, and the low four
    // are not zero. Misplaced padding is reported ahead of a wrong length: Zg= has three
    // characters, yet the message names offset 2.
    Case const cases[] = {
        // "R" carries bits below the one encoded byte.
        { "QR==", "invalid base64 last character `R` at offset 1: its unused bits are not zero" },
        { "Zm9=", "invalid base64 last character `9` at offset 2: its unused bits are not zero" },
        { "Zm9v\nYmFy", "invalid base64 character byte 0x0a at offset 4" },
        { "Zm9v\r\nYmFy", "invalid base64 character byte 0x0d at offset 4" },
        { "Zm9v YmFy", "invalid base64 character byte 0x20 at offset 4" },
        { "-_8=", "invalid base64 character `-` at offset 0" },
        { "Zm_v", "invalid base64 character `_` at offset 2" },
        { "data:image/png;base64,Zm9v", "invalid base64 character `:` at offset 4" },
        { "Zg", "invalid base64 length 2: not a multiple of 4" },
        { "Zg=", "invalid base64 padding at offset 2" },
        { "Zm9", "invalid base64 length 3: not a multiple of 4" },
        { "Z===", "invalid base64 padding at offset 1" },
        { "Zg==Zg==", "invalid base64 padding at offset 2" },
        { "=Zg=", "invalid base64 padding at offset 0" },
        { "====", "invalid base64 padding at offset 0" },
    };
    for (auto const& c : cases) {
        auto decoded = decode_base64(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().message, c.error) << c.text;
    }
}

TEST(JsonBase64, RandomBytesRoundTrip)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(4242);
    for (std::size_t size = 0; size < 300; ++size) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(random());
        auto text = encode_base64(bytes);
        // Rounds up to whole groups of three bytes: 4 bytes give 6 / 3 = 2 groups, hence 8
        // characters with padding.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        auto decoded = decode_base64(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes);
    }
}

}
