// 50 PNG and GIF export jobs run by a durable queue in a child process that is killed with
// SIGKILL at 10 random moments and started again each time, against the same jobs run by a
// child that is never killed: jobs lost, jobs delivered twice, and the time to deliver all.
#include "support.hpp"

#include "support/support.hpp"

#include "core/encode/still.hpp"
#include "core/json/base64.hpp"
#include "core/library/library.hpp"
#include "editor/jobs/export_queue.hpp"
#include "media/entry.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velmox;
namespace fs = std::filesystem;
using velmox_core::library::Library;
using velmox_editor::export_jobs::ExportJobOutcome;

namespace {

constexpr int job_count = 50;
// This many moments are drawn for each killed run, which run then works through in ascending
// order.
constexpr int kill_count = 10;

// Being noreturn lets value dereference the result straight after calling this on an error.
// std::exit does not unwind the stack, so destructors of locals in the callers do not run.
[[noreturn]] void fail_bench(std::string const& message)
{
    fmt::print(stderr, "bench_export_resume: {}\n", message);
    std::exit(1);
}

// Moves the value out of a result, or ends the process with the error text. Parent and child both
// use it.
template<typename T>
T value(velmox::Result<T>&& result)
{
    if (!result)
        fail_bench(result.error().full());
    return std::move(*result);
}

// Stores the jobs, half PNG stills and half animated stills, in a fresh library.
void store_jobs(fs::path const& dir)
{
    // The library object is local to this function, so it is gone before run launches the first
    // child on the same directory.
    auto library = value(Library::open(dir));
    for (int i = 0; i < job_count; ++i) {
        // Odd indexes become GIF jobs and even ones PNG jobs, so 50 jobs give 25 of each.
        bool const gif = i % 2 == 1;
        auto const image = gif ? bench::draw_ui(320, 200, static_cast<unsigned>(i)) : bench::draw_ui(640, 400, static_cast<unsigned>(i));
        auto const png = value(velmox_core::encode::encode_still(image, velmox_core::encode::StillFormat::Png));
        // The picture travels inside the request itself, so a restarted child needs no source file
        // besides the library.
        auto const base64 = velmox_core::json::encode_base64(png);
        velmox_editor::export_::PersistedExportRequest request;
        request.action = { velmox_editor::export_::SaveAction::Save {} };
        request.dimensions = std::pair { image.width, image.height };
        if (gif) {
            velmox_editor::export_::StillSource still { base64, 0.5, std::nullopt,
                velmox_editor::export_::KenBurnsJson { .target = { 0.25, 0.25, 0.5, 0.5 }, .speed = 1, .acceleration = 0.3 } };
            request.payload = { velmox_editor::export_::MediaPayload { { still }, "gif", { .width = 160, .fps = 10 }, {} } };
        } else {
            request.payload = { velmox_editor::export_::PngPayload { base64, { 2 } } };
        }
        std::string text;
        velmox_editor::export_::write_export_request(request, text);
        (void)value(library.queue_export_job(std::nullopt, velmox_core::library::domain::ExportJobKind::Still, gif ? "gif" : "png",
            std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size())));
    }
}

// The child: runs the queue and delivers each finished job by appending its id to the log,
// then marking it completed, as the editor's loop does.
int run_child(fs::path const& dir, fs::path const& log)
{
    // A restarted child inherits nothing in memory from the killed one: what it knows about the
    // jobs comes from this library.
    auto library = value(Library::open(dir));
    auto engine = []() -> velmox::Result<velmox_core::video::Engine> { return &velmox_media_execute; };
    auto queue = value(velmox_editor::export_jobs::ExportQueue::create(library, engine));
    // O_APPEND puts the lines of a restarted child after those of its predecessors, and O_CREAT
    // lets the first child make the file.
    int const fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fail_bench("could not open the delivery log");
    // Nothing leaves this loop normally. The child runs until stop kills it or an error reaches
    // fail_bench.
    for (;;) {
        auto outcome = value(queue.poll(library, velmox_editor::export_jobs::StartNext::Yes));
        if (!outcome) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // The order matters: log line, fsync, then the mark in the library. A kill between them
        // leaves a job that is logged but unmarked, and a second delivery of it shows up in
        // Tally::twice. Marking first could leave a finished job that never reached the log.
        if (auto const* completed = std::get_if<ExportJobOutcome::Completed>(&outcome->value)) {
            auto const line = fmt::format("delivered {}\n", completed->job.id);
            (void)!::write(fd, line.data(), line.size());
            ::fsync(fd);
            (void)value(library.complete_export_job(completed->job.id));
        } else if (auto const* failed = std::get_if<ExportJobOutcome::Failed>(&outcome->value)) {
            // The kind and the id come first because tally reads just those two words and skips
            // the message.
            auto const line = fmt::format("failed {} {}\n", failed->job.id, failed->message);
            (void)!::write(fd, line.data(), line.size());
            ::fsync(fd);
        }
    }
}

struct Tally {
    int delivered = 0; // distinct jobs
    int twice = 0;     // deliveries beyond the first
    // Counts log lines, not distinct jobs, so a job that fails in two children adds 2.
    int failed = 0;
};

// Reads the whole log from the start on each call. The lines "delivered a", "delivered b",
// "delivered a" give delivered 2 and twice 1.
Tally tally(fs::path const& log)
{
    Tally result;
    std::map<std::string, int> seen;
    std::FILE* file = std::fopen(log.c_str(), "r");
    // The log does not exist until the first child has opened it, so an early call returns zeros.
    if (!file)
        return result;
    // The widths 31 and 63 in the format leave room for the terminating null in these buffers.
    char kind[32];
    char id[64];
    // The skipped rest of the line is not counted by fscanf, so a delivered line, which has no
    // message, still yields 2. At the end of the file the result is no longer 2 and the loop
    // stops.
    while (std::fscanf(file, "%31s %63s%*[^\n]", kind, id) == 2) {
        if (std::string_view(kind) == "failed")
            ++result.failed;
        else if (++seen[id] > 1)
            ++result.twice;
    }
    std::fclose(file);
    result.delivered = static_cast<int>(seen.size());
    return result;
}

// SIGKILL cannot be caught, so the child gets no chance to tidy up. Waiting for it makes sure it
// is gone before another child opens the same library and log.
void stop(pid_t child)
{
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

struct Run {
    double seconds = 0;
    Tally tally;
};

// Runs the jobs in a fresh library, killing the child at each of `kills` (seconds from the
// start) and starting another at once.
Run run(std::string const& self, std::vector<double> kills)
{
    test::TempDir scratch;
    auto const dir = scratch / "library";
    auto const log = scratch / "deliveries";
    store_jobs(dir);
    // The clock starts after the jobs are stored, so the time covers starting the children and
    // exporting, not preparing the pictures.
    auto const start = std::chrono::steady_clock::now();
    auto const elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    auto const launch = [&] { return bench::start_program({ self, "child", dir.string(), log.string() }); };
    auto child = launch();
    std::size_t next_kill = 0;
    Tally current;
    // Repeated deliveries do not count here: 48 distinct deliveries and 2 failures end the loop,
    // however many lines the log holds.
    while ((current = tally(log)).delivered + current.failed < job_count) {
        // After ten minutes the run is given up, and jobs not yet delivered in a killed run count
        // as lost.
        if (elapsed() > 600)
            break;
        // Only the next moment is compared, so `kills` must be sorted. Two moments closer together
        // than one pass are handled in successive passes, each with its own child.
        if (next_kill < kills.size() && elapsed() >= kills[next_kill]) {
            stop(child);
            child = launch();
            ++next_kill;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The time is taken before the log is read again, and both before the child is stopped.
    Run result { elapsed(), tally(log) };
    // The child still has the library open, so it must end before `scratch` goes out of scope.
    stop(child);
    return result;
}

}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "child")
        return run_child(argv[2], argv[3]);
    // The children are this same executable, found through the link however the benchmark was
    // started.
    auto const self = fs::read_symlink("/proc/self/exe").string();
    constexpr int repetitions = 3;
    std::vector<double> with_kills, without;
    int lost = 0;
    int twice = 0;
    // The seed is fixed, but the moments are scaled by the measured time of the plain run and so
    // still vary.
    std::mt19937 random(20261216);
    for (int r = 0; r < repetitions; ++r) {
        auto const plain = run(self, {});
        without.push_back(plain.seconds);
        // The kills fall anywhere in the time an undisturbed run takes.
        std::uniform_real_distribution<double> moment(0.0, plain.seconds);
        std::vector<double> kills;
        for (int k = 0; k < kill_count; ++k)
            kills.push_back(moment(random));
        std::ranges::sort(kills);
        auto const killed = run(self, kills);
        with_kills.push_back(killed.seconds);
        // A failed job is not delivered either, so it counts as lost: 49 distinct deliveries add
        // 1.
        lost += job_count - killed.tally.delivered;
        twice += killed.tally.twice;
        fmt::print(stderr, "run {}: {:.2f} s without kills, {:.2f} s with {} kills; lost {}, delivered twice {}, failed {}\n", r + 1,
            plain.seconds, killed.seconds, kill_count, job_count - killed.tally.delivered, killed.tally.twice, killed.tally.failed);
    }
    // Sorted so that index 3 / 2 = 1 is the median of the three runs.
    std::ranges::sort(with_kills);
    std::ranges::sort(without);
    // Counts, not times: the target for both is 0.
    fmt::print("{:<40} {:>14} {:>14} {:>8}\n", "export resume: jobs lost", lost, 0, "-");
    fmt::print("{:<40} {:>14} {:>14} {:>8}\n", "export resume: delivered twice", twice, 0, "-");
    bench::report("export resume: 50 jobs, 10 kills", with_kills[repetitions / 2], without[repetitions / 2], "s");
    return 0;
}
