/*
 * Holds sha256 and bulk_sha256 to the same published values, then compares the two with each other
 * on a buffer far larger than those inputs. The second test has no expected digest of its own; it
 * leans on sha256, which the first test pins down.
 */
#include "platform/digest.hpp"
#include "platform/huge_pages.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace velmox::platform {
namespace {

std::span<std::uint8_t const> bytes_of(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

TEST(Digest, BothDigestsGiveTheStandardValues)
{
    struct Case {
        std::string_view input;
        std::string_view hex;
    };
    constexpr Case cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        // Two blocks: the padding spills into a second one.
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(to_hex(sha256(c.input)), c.hex) << c.input;
        EXPECT_EQ(to_hex(bulk_sha256(bytes_of(c.input))), c.hex) << c.input;
    }
}

TEST(Digest, BulkDigestAgreesOnALargeBufferInHugePages)
{
    // Several huge pages and a ragged end, filled without zeroing first.
    HugeByteBuffer buffer;
    // The 7 extra bytes leave a last block that is not full, as SHA-256 works in blocks of 64
    // bytes and 5 MiB divides evenly.
    buffer.resize(5 * 1024 * 1024 + 7);
    std::mt19937 random(3);
    for (auto& byte : buffer)
        byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(bulk_sha256(buffer), sha256(buffer));
}

}
}
