#include "platform/file_io.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace velmox::platform {
namespace {

struct FreeBlock {
    void operator()(std::uint8_t* block) const { std::free(block); }
};

// A file of `size` random bytes at `path`; returns its content.
std::string random_file(std::filesystem::path const& path, std::size_t size, std::mt19937& random)
{
    std::string content(size, '\0');
    for (auto& byte : content)
        byte = static_cast<char>(random());
    test::write_file(path, content);
    return content;
}

std::string file_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST(WriteAllUncached, TheFileHoldsExactlyTheBytesWhereverTheyLie)
{
    constexpr std::size_t mib = std::size_t { 1 } << 20;
    struct Case {
        char const* name;
        std::size_t size;
        std::size_t misalignment; // of the block in memory
        std::size_t written_before; // bytes already in the file
    };
    // Whole pages go direct and the tail through the cache; a block off its page, a file
    // offset off its page and a small block all go through the cache.
    Case const cases[] = {
        { "whole pages and a tail", 4 * mib + 123, 0, 0 },
        { "whole pages only", 4 * mib, 0, 0 },
        { "block off its page", 4 * mib, 1, 0 },
        { "offset off its page", 4 * mib, 0, 10 },
        { "small block", 100, 0, 0 },
    };
    test::TempDir folder;
    std::mt19937 random(5);
    for (auto const& c : cases) {
        std::unique_ptr<std::uint8_t, FreeBlock> block(static_cast<std::uint8_t*>(std::aligned_alloc(4096, 5 * mib)));
        std::span<std::uint8_t> const bytes(block.get() + c.misalignment, c.size);
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(random());
        std::string const before(c.written_before, 'x');
        auto const path = folder / c.name;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd) << c.name;
        ASSERT_FALSE(write_all(fd.get(), before)) << c.name;
        EXPECT_FALSE(write_all_uncached(fd.get(), bytes)) << c.name;
        // The descriptor is left as it came, so its owner's later writes need no alignment.
        EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_DIRECT, 0) << c.name;
        EXPECT_FALSE(write_all(fd.get(), std::string_view("end"))) << c.name;
        fd.reset();
        EXPECT_TRUE(file_text(path) == before + std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size()) + "end") << c.name;
    }
}

TEST(ReadToEnd, TheBufferHoldsExactlyTheFileWhateverTheHint)
{
    constexpr std::size_t mib = std::size_t { 1 } << 20;
    struct Case {
        char const* name;
        std::size_t size;
        std::size_t hint;
    };
    // The upload's hint (one byte more) for whole pages and a tail, a file that outgrew its
    // hint, a hint far too large, and a small file.
    Case const cases[] = {
        { "whole pages, hint one more", 4 * mib, 4 * mib + 1 },
        { "a tail, hint one more", 4 * mib + 123, 4 * mib + 124 },
        { "outgrew the hint", 3 * mib + 5, 2 * mib },
        { "hint too large", 2 * mib + 7, 8 * mib },
        { "small file", 100, 101 },
    };
    test::TempDir folder;
    std::mt19937 random(7);
    for (auto const& c : cases) {
        auto const path = folder / c.name;
        auto const content = random_file(path, c.size, random);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd) << c.name;
        HugeByteBuffer buffer(c.hint);
        EXPECT_FALSE(read_to_end(fd.get(), buffer)) << c.name;
        EXPECT_TRUE(std::string_view(reinterpret_cast<char const*>(buffer.data()), buffer.size()) == content)
            << c.name << ": " << buffer.size() << " bytes";
    }
}

TEST(FileHoldsExactly, OnlyTheSameBytesToTheEndMatch)
{
    constexpr std::size_t mib = std::size_t { 1 } << 20;
    struct Case {
        char const* name;
        std::size_t size;
        // What the expected bytes are made of, from the file's.
        std::ptrdiff_t length_change;
        std::optional<std::size_t> flipped;
        bool same;
    };
    // Large files go direct in pieces of 2 MiB, read by several threads, the last one through
    // the cache; a small one goes through the cache only. Differences at either end, on a
    // piece's boundary, in a piece only a later reader takes, and in length either way.
    Case const cases[] = {
        { "large, same", 5 * mib + 123, 0, std::nullopt, true },
        { "whole pieces, same", 4 * mib, 0, std::nullopt, true },
        { "more pieces than readers, same", 11 * mib + 5, 0, std::nullopt, true },
        { "small, same", 100, 0, std::nullopt, true },
        { "empty, same", 0, 0, std::nullopt, true },
        { "first byte differs", 5 * mib + 123, 0, 0, false },
        { "byte after the first piece differs", 5 * mib + 123, 0, 2 * mib, false },
        { "last byte differs", 5 * mib + 123, 0, 5 * mib + 122, false },
        { "byte in the sixth piece differs", 11 * mib + 5, 0, 10 * mib + 1, false },
        { "small, last byte differs", 100, 0, 99, false },
        { "file longer by a byte", 4 * mib + 1, -1, std::nullopt, false },
        { "file longer by a page", 4 * mib, -4096, std::nullopt, false },
        { "file longer by a piece", 6 * mib, -2 * static_cast<std::ptrdiff_t>(mib), std::nullopt, false },
        { "file shorter by a byte", 4 * mib, 1, std::nullopt, false },
        { "empty file", 0, 10, std::nullopt, false },
    };
    test::TempDir folder;
    std::mt19937 random(11);
    for (auto const& c : cases) {
        auto const path = folder / c.name;
        auto const content = random_file(path, c.size, random);
        std::vector<std::uint8_t> expected(content.begin(), content.end());
        expected.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(content.size()) + c.length_change), 7);
        if (c.flipped)
            expected[*c.flipped] ^= 1;
        auto const held = file_holds_exactly(path, expected);
        ASSERT_TRUE(held) << c.name;
        EXPECT_EQ(*held, c.same) << c.name;
    }
    auto const missing = file_holds_exactly(folder / "missing", std::vector<std::uint8_t>(5 * mib));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
}

}
}
