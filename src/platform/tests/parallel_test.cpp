/*
 * Counts visits per row to show that in_row_bands hands out bands that cover the rows without gap
 * or overlap, for splits of several shapes.
 */
#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace velmox::platform {
namespace {

TEST(RowBands, EveryRowIsVisitedOnceWhateverTheSplit)
{
    struct Case {
        int rows;
        std::size_t bytes;
    };
    constexpr std::size_t mib = std::size_t(1) << 20;
    // One band, a band per MiB, more bands than rows, rows that do not divide evenly, none.
    Case const cases[] = { { 1080, mib / 2 }, { 1080, 8 * mib }, { 3, 8 * mib }, { 1081, 3 * mib }, { 0, 8 * mib } };
    for (auto const& [rows, bytes] : cases) {
        // The counts are atomic because bands may run on several threads at once; they are read
        // after in_row_bands has returned.
        std::vector<std::atomic<int>> visits(static_cast<std::size_t>(rows));
        in_row_bands(rows, bytes, [&](int begin, int end) {
            EXPECT_LE(0, begin);
            EXPECT_LE(end, rows);
            for (int row = begin; row < end; ++row)
                ++visits[std::size_t(row)];
        });
        for (int row = 0; row < rows; ++row)
            EXPECT_EQ(visits[std::size_t(row)].load(), 1) << rows << " rows, row " << row;
    }
}

}
}
