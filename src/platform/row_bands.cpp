/*
 * Cuts the rows into fixed bands up front, gives each band after the first its own thread and runs
 * the first on the calling thread.
 */
#include "platform/row_bands.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace velmox::platform {

void in_row_bands(int rows, std::size_t bytes, std::function<void(int begin, int end)> const& rows_between)
{
    constexpr std::size_t band_bytes = std::size_t(1) << 20;
    auto const threads = std::clamp<std::size_t>(bytes / band_bytes, 1, std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    auto const per_band = std::max(1, (rows + int(threads) - 1) / int(threads));
    // Destroying this vector joins the helpers, after the caller's own band is done. With 10 rows
    // and 3 threads, helpers get 4 to 8 and 8 to 10.
    std::vector<std::jthread> helpers;
    for (int begin = per_band; begin < rows; begin += per_band) {
        auto const end = std::min(rows, begin + per_band);
        try {
            helpers.emplace_back(rows_between, begin, end);
        } catch (std::system_error const&) {
            rows_between(begin, end); // without a thread it just takes longer
        }
    }
    rows_between(0, std::min(rows, per_band));
}

}
