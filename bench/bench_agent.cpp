// The resident agent idle for 60 s after its ready line, against a floor program of GTK 3
// with one indicator and a three-item menu: CPU time and proportional set size.
#include "support.hpp"

#include "support/support.hpp"

#include <chrono>
#include <csignal>
#include <fmt/core.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void wait_for(std::function<bool()> const& ready)
{
    // The check runs before each 20 ms sleep, so a program that is already up costs no wait. After
    // 3000 sleeps, about a minute, polling stops.
    for (int i = 0; i < 3000 && !ready(); ++i)
        std::this_thread::sleep_for(20ms);
}

// User plus system time in seconds.
double cpu_seconds(pid_t pid)
{
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a closing one, so
    // splitting starts after the last ")". Skipping two characters makes the process state, field
    // 3, the first word read.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Discards fields 3 to 13, which leaves utime and stime, fields 14 and 15, next in the stream.
    for (int i = 3; i <= 13; ++i)
        fields >> field;
    fields >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A page shared by several processes is split among them in this figure, so libraries mapped by
// both programs count only in part for each.
double pss_mib(pid_t pid)
{
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string line;
    while (std::getline(rollup, line)) {
        // The colon keeps out longer names such as Pss_Anon. The number parser skips the padding
        // and stops at the unit, so "Pss:  20480 kB" gives 20.0.
        if (line.starts_with("Pss:"))
            return std::stod(line.substr(4)) / 1024.0;
    }
    return 0;
}

struct Idle {
    double cpu_percent;
    double pss;
};

// Both idle side by side for the same minute, so they see the same machine.
std::pair<Idle, Idle> measure(fs::path const& agent, fs::path const& floor)
{
    velmox::test::TempHome home;
    velmox::test::TempDir scratch;
    auto const ours = velmox::bench::start_program({ agent.string(), "agent" }, scratch / "agent.out");
    auto const peer = velmox::bench::start_program({ floor.string() }, scratch / "floor.out");
    auto const log = home.path() / "Library" / "Logs" / "Velmox" / "velmox.log";
    wait_for([&] { return fs::exists(log) && velmox::test::read_file(log).contains("Velmox agent ready"); });
    wait_for([&] { return velmox::test::read_file(scratch / "floor.out").contains("ready"); });
    // The baselines are read after both ready lines, so start-up work is subtracted from the
    // result.
    auto const ours_start = cpu_seconds(ours);
    auto const peer_start = cpu_seconds(peer);
    std::this_thread::sleep_for(60s);
    // For example, 0.3 s of processor time in the minute gives 0.5 percent.
    Idle const ours_idle { (cpu_seconds(ours) - ours_start) / 60.0 * 100.0, pss_mib(ours) };
    Idle const peer_idle { (cpu_seconds(peer) - peer_start) / 60.0 * 100.0, pss_mib(peer) };
    // Waiting for each exit keeps a dying process out of the next run, and ends both before their
    // temporary directories are removed.
    for (auto const pid : { ours, peer }) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    return { ours_idle, peer_idle };
}

}

int main()
{
    auto const agent = velmox::test::velmox_executable();
    auto const floor = fs::path(VELMOX_AGENT_FLOOR);
    std::vector<double> ours_cpu, peer_cpu, ours_pss, peer_pss;
    for (int run = 0; run < 3; ++run) {
        auto const [ours, peer] = measure(agent, floor);
        ours_cpu.push_back(ours.cpu_percent);
        peer_cpu.push_back(peer.cpu_percent);
        ours_pss.push_back(ours.pss);
        peer_pss.push_back(peer.pss);
    }
    // Sorts its own copy. With three runs it picks index 1, and since each list is sorted
    // separately, the CPU and PSS figures may come from different runs.
    auto const median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values[values.size() / 2];
    };
    velmox::bench::report("agent idle CPU (% of a core)", median(ours_cpu), median(peer_cpu), "%");
    velmox::bench::report("agent idle PSS", median(ours_pss), median(peer_pss), "MiB");
}
