#pragma once

#include "core/image.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// What every benchmark shares: the generated corpus, timing, a peer process and the
// one-line report.
namespace velmox::bench {

// A desktop-like screenshot: window chrome, sidebar, toolbar, text in several sizes drawn
// with Pango (antialiased, so thousands of colours), buttons, icons and a chart.
velmox_core::Image draw_ui(std::uint32_t width, std::uint32_t height, unsigned seed);
// A photo-like image: smooth light and colour with sensor-like noise.
velmox_core::Image draw_photo(std::uint32_t width, std::uint32_t height, unsigned seed);

// Median wall times in seconds of `repetitions` runs of ours and of the peer, taken in
// turns so that both see the same load on a shared machine.
template<typename Ours, typename Peer>
std::pair<double, double> median_seconds(int repetitions, Ours&& ours, Peer&& peer)
{
    auto const time = [](auto& work) {
        auto const start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> ours_times, peer_times;
    for (int i = 0; i < repetitions; ++i) {
        ours_times.push_back(time(ours));
        peer_times.push_back(time(peer));
    }
    std::ranges::sort(ours_times);
    std::ranges::sort(peer_times);
    return { ours_times[ours_times.size() / 2], peer_times[peer_times.size() / 2] };
}

// Starts a program in the background (no shell), its input and error on /dev/null and its
// output to `output`; exits the benchmark when it cannot be started.
pid_t start_program(std::vector<std::string> const& argv, std::filesystem::path const& output = "/dev/null");

// Every process's parent and CPU time (user plus system), read from /proc.
struct ProcessStat {
    pid_t parent = 0;
    double cpu_seconds = 0;
};
std::map<pid_t, ProcessStat> process_table();
// `pid` and every process below it in the table.
std::vector<pid_t> process_tree(std::map<pid_t, ProcessStat> const& table, pid_t pid);

// Runs a peer program with its arguments (no shell); exits the benchmark when it fails.
void run_peer(std::vector<std::string> const& argv);
bool have_program(std::string const& name);

// Prints "name ours peer ratio" in the columns scripts/bench heads.
void report(std::string const& name, double ours, double peer, std::string const& unit);

void write_bytes(std::filesystem::path const& path, std::vector<std::uint8_t> const& bytes);

// Runs one of the editor page's benchmarks (a file under web/editor/bench) in Vitest and reports
// each figure it writes; returns the exit status for main.
int run_page_benchmark(std::string const& name, std::string const& file);

}
