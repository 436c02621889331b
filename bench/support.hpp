#pragma once

#include "core/image.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// What every benchmark shares: the generated corpus, timing, a peer process and the
// one-line report.
namespace velmox::bench {

// A desktop-like screenshot: window chrome, sidebar, toolbar, text in several sizes drawn
// with Pango (antialiased, so thousands of colours), buttons, icons and a chart.
velmox_core::Image draw_ui(std::uint32_t width, std::uint32_t height, unsigned seed);
// A photo-like image: smooth light and colour with sensor-like noise.
velmox_core::Image draw_photo(std::uint32_t width, std::uint32_t height, unsigned seed);

// Median wall time of `repetitions` runs of `work`, in seconds.
template<typename Work>
double median_seconds(int repetitions, Work&& work)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        auto const start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs a peer program with its arguments (no shell); exits the benchmark when it fails.
void run_peer(std::vector<std::string> const& argv);
bool have_program(std::string const& name);

// Prints "name ours peer ratio" in the columns scripts/bench heads.
void report(std::string const& name, double ours, double peer, std::string const& unit);

void write_bytes(std::filesystem::path const& path, std::vector<std::uint8_t> const& bytes);

}
