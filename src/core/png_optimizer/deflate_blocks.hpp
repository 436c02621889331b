#pragma once

#include "core/png_optimizer/raster.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace velmox_core::png_optimizer {

// A raw DEFLATE stream that ends in a final block, with where that block's header is and
// where the stream's last bit ends.
struct SplitStream {
    ByteBuffer deflate;
    std::size_t final_header_bit = 0;
    std::size_t end_bit = 0;
};

// libdeflate ends a block after a few ten thousand bytes on a guess from the statistics so
// far; a screenshot's areas change far less often, and every block pays for its own Huffman
// tables. This keeps the matches of `deflate`, a complete raw stream of `input`, and rewrites
// those after the first `context` bytes of `input` in the blocks that a search over the sizes
// of their codes finds smallest: the stream of `input` without its context, which
// reaches back into the context as the bytes before it in a longer stream. The context is
// the window a stream compressed in pieces would otherwise lose at each piece's start.
// None when the bytes are no such stream, when they compress too little for blocks to
// matter, or (without context, where the two compare) when the result is not smaller. Any
// thread.
std::optional<SplitStream> resplit_blocks(std::span<std::uint8_t const> deflate, std::span<std::uint8_t const> input, std::size_t context = 0);

// Raw DEFLATE of `data` from `start` to `end` by zopfli with `iterations` of its parse, its
// matches reaching back into the bytes before `start`: slower than libdeflate by two orders,
// and smaller by one or two percent on screenshots. None when zopfli's stream is no complete
// one. Any thread.
std::optional<SplitStream> zopfli_deflate(std::span<std::uint8_t const> data, std::size_t start, std::size_t end, int iterations);

}
