/*
 * Takes clipboard offers through encode_offer and decode_offer: a good one must come back equal,
 * and damaged bytes must be refused with an exact message. The encoder accepts offers that the
 * decoder refuses, so several bad inputs are simply encoded.
 */
#include "platform/clipboard.hpp"

#include <gtest/gtest.h>

namespace velmox::platform::clipboard {
namespace {

TEST(ClipboardOffer, RoundTripsEveryByte)
{
    // The length of 10 covers the 9 written bytes and the literal's own terminating NUL; built
    // without it, the string would end after GIF89a.
    Offer const offer { {
        Target { "image/gif", std::string("GIF89a\0\xFF\n", 10) },
        Target { "text/uri-list", "file:///tmp/a.gif\r\n" },
        Target { "UTF8_STRING", "" },
    } };
    auto const decoded = decode_offer(encode_offer(offer));
    ASSERT_TRUE(decoded) << decoded.error().full();
    EXPECT_EQ(*decoded, offer);
}

TEST(ClipboardOffer, RefusesDamagedInput)
{
    auto const valid = encode_offer(Offer { { Target { "STRING", "text" } } });
    struct Case {
        std::string bytes;
        std::string_view message;
    };
    Case const cases[] = {
        { "", "input is not a clipboard offer" },
        { "something else entirely", "input is not a clipboard offer" },
        { valid.substr(0, valid.size() - 1), "offer is truncated" },
        { valid + "x", "offer has trailing bytes" },
        { encode_offer(Offer {}), "offer has 0 targets" },
        { encode_offer(Offer { { Target { "", "x" } } }), "offer has a target name of 0 bytes" },
        { encode_offer(Offer { { Target { std::string(256, 'a'), "x" } } }), "offer has a target name of 256 bytes" },
    };
    for (auto const& c : cases) {
        auto const decoded = decode_offer(c.bytes);
        ASSERT_FALSE(decoded) << c.message;
        EXPECT_EQ(decoded.error().full(), c.message);
    }
}

}
}
