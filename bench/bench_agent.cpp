// The resident agent idle for 60 s after its ready line, against a floor program of GTK 3
// with one indicator and a three-item menu: CPU time and proportional set size.
#include "support.hpp"

#include "support/support.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fmt/core.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t spawn(std::vector<std::string> const& argv, fs::path const& output)
{
    std::vector<char*> pointers;
    for (auto const& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) != 0) {
        std::fprintf(stderr, "could not start %s\n", argv[0].c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void wait_for(std::function<bool()> const& ready)
{
    for (int i = 0; i < 3000 && !ready(); ++i)
        std::this_thread::sleep_for(20ms);
}

// User plus system time in seconds.
double cpu_seconds(pid_t pid)
{
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 13; ++i)
        fields >> field;
    fields >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double pss_mib(pid_t pid)
{
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string line;
    while (std::getline(rollup, line)) {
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
    auto const ours = spawn({ agent.string(), "agent" }, scratch / "agent.out");
    auto const peer = spawn({ floor.string() }, scratch / "floor.out");
    auto const log = home.path() / "Library" / "Logs" / "Velmox" / "velmox.log";
    wait_for([&] { return fs::exists(log) && velmox::test::read_file(log).contains("Velmox agent ready"); });
    wait_for([&] { return velmox::test::read_file(scratch / "floor.out").contains("ready"); });
    auto const ours_start = cpu_seconds(ours);
    auto const peer_start = cpu_seconds(peer);
    std::this_thread::sleep_for(60s);
    Idle const ours_idle { (cpu_seconds(ours) - ours_start) / 60.0 * 100.0, pss_mib(ours) };
    Idle const peer_idle { (cpu_seconds(peer) - peer_start) / 60.0 * 100.0, pss_mib(peer) };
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
    auto const median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values[values.size() / 2];
    };
    velmox::bench::report("agent idle CPU (% of a core)", median(ours_cpu), median(peer_cpu), "%");
    velmox::bench::report("agent idle PSS", median(ours_pss), median(peer_pss), "MiB");
}
