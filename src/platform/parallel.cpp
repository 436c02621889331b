/*
 * Spreads work over threads that each claim the next piece from a shared atomic counter until it
 * passes the end, so a slow thread simply takes fewer pieces. The two splitting functions pick a
 * thread count and leave the running to run_in_parallel.
 */
#include "platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace velmox::platform {

std::size_t processor_count()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

void run_in_parallel(std::size_t threads, std::function<void()> const& work)
{
    // Each jthread joins when this vector is destroyed, so state that `work` captured by reference
    // outlives every helper.
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (std::system_error const&) {
            break;
        }
    }
    work();
}

void in_row_bands(int rows, std::size_t bytes, std::function<void(int begin, int end)> const& rows_between)
{
    constexpr std::size_t band_bytes = std::size_t(1) << 20;
    auto const threads = std::clamp<std::size_t>(bytes / band_bytes, 1, std::min<std::size_t>(processor_count(), 4));
    // Rounded up so the bands cover every row: 10 rows on 4 threads give bands of 3, 3, 3 and 1.
    auto const per_band = std::max(1, (rows + int(threads) - 1) / int(threads));
    std::atomic<int> next = 0;
    run_in_parallel(threads, [&] {
        for (int begin; (begin = next.fetch_add(per_band)) < rows;)
            rows_between(begin, std::min(rows, begin + per_band));
    });
}

void in_batches(std::size_t count, std::size_t batch, std::function<void(std::size_t i)> const& each)
{
    auto const threads = count < 2 * batch ? 1 : std::min<std::size_t>(processor_count(), 4);
    std::atomic<std::size_t> next = 0;
    run_in_parallel(threads, [&] {
        for (std::size_t begin; (begin = next.fetch_add(batch)) < count;) {
            for (auto i = begin; i < std::min(count, begin + batch); ++i)
                each(i);
        }
    });
}

}
