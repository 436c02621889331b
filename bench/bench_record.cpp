// Screen recording against the peer: 1920×1080 at 60 fps for 10 s on a private Xvfb, ours
// (record::start … stop, pointer track included) against `ffmpeg -f x11grab` with libx264 at
// the same preset and quality. Each side runs as a child process three times; the medians of
// their CPU time (user + system), their peak memory (resident set) and the frames written
// are compared. ffmpeg writes the
// frames it grabbed as they come (passthrough), as we do, rather than repeating frames to
// fill the rate.
//
//   build/bench/bench_record [seconds]

#include "core/appkit.hpp"
#include "core/capture/pump.hpp"
#include "core/display.hpp"
#include "core/record/recording.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 60;

struct Usage {
    double cpu_seconds = -1; // negative when the child failed
    double peak_megabytes = 0;
};

// Runs a child and returns its CPU time and peak resident memory.
Usage usage_of(std::vector<std::string> const& argv)
{
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    auto seconds = [](timeval const& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    // ru_maxrss is in kilobytes.
    return { seconds(usage.ru_utime) + seconds(usage.ru_stime), double(usage.ru_maxrss) / 1024.0 };
}

int frames_in(std::string const& movie)
{
    auto result = velmox::test::run_process({ "ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
        "stream=nb_read_packets", "-of", "csv=p=0", movie });
    return std::atoi(result.out.c_str());
}

// The child's side: one recording of the whole screen.
int record_once(std::string const& movie, double seconds)
{
    velmox_core::appkit::finish_launching_once();
    auto displays = velmox_core::display::active_displays();
    velmox_core::record::RecordRequest request;
    request.rect = { 0, 0, double(width), double(height) };
    request.fps = fps;
    request.shows_cursor = true;
    auto recording = velmox_core::record::start(request, movie, displays);
    if (!recording) {
        fmt::print(stderr, "{}\n", recording.error().full());
        return 1;
    }
    auto end = recording->started() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < end) {
        velmox_core::capture::pump_appkit_for(std::min<std::chrono::nanoseconds>(25ms, end - std::chrono::steady_clock::now()));
        recording->sample_pointer();
    }
    auto stopped = std::move(*recording).stop();
    if (!stopped) {
        fmt::print(stderr, "{}\n", stopped.error().full());
        return 1;
    }
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--record")
        return record_once(argv[2], std::atof(argv[3]));
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    auto server = velmox::test::XServer::start({ width, height, 24 });
    setenv("DISPLAY", server.display().c_str(), 1);
    velmox::test::TempDir directory;
    std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::vector<double> ours_cpu, peer_cpu, ours_memory, peer_memory, ours_frames, peer_frames;
    for (int round = 0; round < 3; ++round) {
        auto ours = (directory / fmt::format("ours{}.mp4", round)).string();
        auto peer = (directory / fmt::format("peer{}.mp4", round)).string();
        auto ours_usage = usage_of({ self, "--record", ours, fmt::format("{}", seconds) });
        ours_cpu.push_back(ours_usage.cpu_seconds);
        ours_memory.push_back(ours_usage.peak_megabytes);
        ours_frames.push_back(frames_in(ours));
        auto peer_usage = usage_of({ "ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-framerate", std::to_string(fps), "-video_size",
            fmt::format("{}x{}", width, height), "-draw_mouse", "1", "-i", server.display() + "+0,0", "-t", fmt::format("{}", seconds), "-c:v", "libx264",
            "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-g", std::to_string(fps * 2), "-fps_mode", "passthrough", peer });
        peer_cpu.push_back(peer_usage.cpu_seconds);
        peer_memory.push_back(peer_usage.peak_megabytes);
        peer_frames.push_back(frames_in(peer));
        fmt::print("round {}: ours {:.2f} s CPU, {:.0f} MB, {} frames; ffmpeg {:.2f} s CPU, {:.0f} MB, {} frames\n", round + 1, ours_cpu.back(),
            ours_memory.back(), ours_frames.back(), peer_cpu.back(), peer_memory.back(), peer_frames.back());
    }
    double expected = seconds * fps;
    double ours = median(ours_cpu), peer = median(peer_cpu);
    double ours_peak = median(ours_memory), peer_peak = median(peer_memory);
    fmt::print("recording {}x{} at {} fps for {} s (medians of 3)\n", width, height, fps, seconds);
    fmt::print("  ours:   {:.2f} s CPU, {:.0f} MB peak, {} of {} frames ({:.1f}%)\n", ours, ours_peak, median(ours_frames), expected,
        100 * median(ours_frames) / expected);
    fmt::print("  ffmpeg: {:.2f} s CPU, {:.0f} MB peak, {} of {} frames ({:.1f}%)\n", peer, peer_peak, median(peer_frames), expected,
        100 * median(peer_frames) / expected);
    fmt::print("  CPU ratio ours/ffmpeg: {:.2f} (target at most 1.10); frames target at least 99%\n", ours / peer);
    fmt::print("  peak memory ratio ours/ffmpeg: {:.2f} (target below 2.00)\n", ours_peak / peer_peak);
    return ours > 0 && peer > 0 ? 0 : 1;
}
