#pragma once

#include "core/png_optimizer/raster.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct libdeflate_compressor;

namespace velmox_core::png_optimizer {

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const;
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;
velmox::Result<Compressor> make_compressor(int level);

// The strongest DEFLATE levels take about a second for one screenshot on one core, so
// large streams are cut into pieces that are compressed at once on several threads and
// joined into one zlib stream, as a decoder needs it. Each piece starts without the
// window of the one before it, which costs about one percent of the size; the pieces
// depend only on the data's size, so the output does not depend on the machine.
inline constexpr std::size_t default_piece_size = std::size_t(384) << 10;

// Pieces whose blocks are chosen anew keep the window before them and lose little at their
// start, so they can be larger: fewer block breaks, still a piece per processor on a screen.
inline constexpr std::size_t resplit_piece_size = std::size_t(1) << 20;

// Whether each piece's matches are written again in the blocks a search finds smallest
// (resplit_blocks), at about the cost of compressing it once more.
enum class ResplitBlocks : bool {
    No,
    Yes,
};

// A zlib stream of `data` at libdeflate `level`, made of pieces of `piece_size` bytes
// (the last one shorter). With `zopfli_iterations` above 0, each piece that is resplit is
// also compressed by zopfli (zopfli_deflate), and the smaller of the two kept.
velmox::Result<ByteBuffer> zlib_compress(int level, std::span<std::uint8_t const> data, std::size_t piece_size = default_piece_size,
    ResplitBlocks resplit = ResplitBlocks::No, int zopfli_iterations = 0);

// Bytes to compress that are made piece by piece as they are compressed, so that they never
// exist whole: `piece(index, scratch)` returns piece `index`, either a view of memory that
// outlives the call or bytes it wrote into `scratch`, a buffer of `scratch_bytes` that each
// thread has to itself. Called from several threads at once, each index once.
struct PieceSource {
    std::size_t count = 0;
    std::size_t scratch_bytes = 0;
    std::function<std::span<std::uint8_t const>(std::size_t index, std::uint8_t* scratch)> piece;
};

// Appends the zlib stream of the source's pieces, one after the other, to `out`; they are
// compressed on the calling thread and up to `threads - 1` helpers.
velmox::Result<void> append_zlib_stream(int level, PieceSource const& source, std::size_t threads, std::vector<std::uint8_t>& out);

// Where the last block of a complete raw DEFLATE stream begins and where the stream ends,
// in bits from its start; none when the bytes are no complete stream.
struct FinalBlock {
    std::size_t header_bit = 0;
    std::size_t end_bit = 0;
};
std::optional<FinalBlock> find_final_block(std::span<std::uint8_t const> deflate);

// Calls `token` for every symbol of a complete raw DEFLATE stream in order: a literal byte
// with a distance of 0, or a match's length and distance. False when the bytes are no
// complete stream.
bool read_tokens(std::span<std::uint8_t const> deflate, std::function<void(unsigned value, unsigned distance)> const& token);

}
