// capture_still through `velmox mcp` and the running agent, against the same still taken by
// `velmox shot` directly: 20 calls each on an 800×600 rect, medians and their ratio. The
// agent's child is that same `shot`, so the ratio is the cost of the MCP hop and the socket.
#include "support.hpp"

#include "support/support.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int calls = 20;
constexpr char const* rect = "0,0,800,600";

[[noreturn]] void give_up(std::string const& why)
{
    std::fprintf(stderr, "bench_mcp: %s\n", why.c_str());
    std::exit(1);
}

// `velmox mcp` with both standard streams on pipes of ours.
class McpServer {
public:
    explicit McpServer(fs::path const& velmox)
    {
        // In each pair index 0 is the end to read from and index 1 the end to write to. The server
        // reads `input` and writes `output`.
        int input[2], output[2];
        // The copies made by dup2 lose the close-on-exec flag, so the server keeps only
        // descriptors 0 and 1 of these pipes. If it also held the write end of its own input,
        // closing m_input would never give it an end of file.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            give_up("no pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        auto const program = velmox.string();
        char const* argv[] = { program.c_str(), "mcp", nullptr };
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            give_up("could not start velmox mcp");
        // The parent now drops its copies of the server's ends. With output[1] still open here,
        // the read in ask could never report that the server has ended.
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
    }
    // Closing the input comes first because the server is expected to end when its input does.
    // Waiting before that would leave both processes waiting for each other.
    ~McpServer()
    {
        ::close(m_input);
        ::close(m_output);
        ::waitpid(m_pid, nullptr, 0);
    }

    // Sends one line and blocks until one full line comes back. Answers are not matched by id, so
    // there must be one request at a time, with no newline inside it.
    std::string ask(std::string const& line)
    {
        auto const request = line + "\n";
        if (::write(m_input, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            give_up("could not write to velmox mcp");
        while (true) {
            // A read may bring part of a line or more than one. If m_pending holds "abc\nde",
            // "abc" is returned and "de" stays for the next call.
            if (auto const end = m_pending.find('\n'); end != std::string::npos) {
                auto answer = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return answer;
            }
            char buffer[65536];
            auto const got = ::read(m_output, buffer, sizeof buffer);
            if (got <= 0)
                give_up("velmox mcp ended");
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending;
};

}

int main()
{
    // Set up before any process is spawned, since the agent's log is looked for beneath this home.
    velmox::test::TempHome home;
    velmox::test::TempDir scratch;
    auto const velmox = velmox::test::velmox_executable();

    pid_t agent = -1;
    auto const program = velmox.string();
    char const* argv[] = { program.c_str(), "agent", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The agent's output is discarded so that it does not mix with the report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&agent, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        give_up("could not start the agent");
    posix_spawn_file_actions_destroy(&actions);
    auto const log = home.path() / "Library" / "Logs" / "Velmox" / "velmox.log";
    // Polls for the ready line for at most 1500 × 20 ms = 30 s. The file is read only once it
    // exists.
    for (int i = 0; i < 1500 && !(fs::exists(log) && velmox::test::read_file(log).contains("Velmox agent ready")); ++i)
        std::this_thread::sleep_for(20ms);

    McpServer server(velmox);
    // Each call writes to a new file name, so the check that the output exists cannot be met by an
    // earlier call's file.
    int ours_index = 0;
    int peer_index = 0;
    auto const [ours, peer] = velmox::bench::median_seconds(
        calls,
        [&] {
            auto const output = scratch / fmt::format("mcp-{}.png", ours_index++);
            auto const answer = server.ask(fmt::format(
                R"({{"id":1,"method":"tools/call","params":{{"name":"capture_still","arguments":{{"rect":"{}","output_path":"{}"}}}}}})", rect,
                output.string()));
            // A failed tool call still comes back as an ordinary answer line, so its text has to
            // be searched for the error flag.
            if (answer.contains("\"isError\":true") || !fs::exists(output))
                give_up(answer.substr(0, 400));
        },
        [&] {
            auto const output = scratch / fmt::format("shot-{}.png", peer_index++);
            velmox::bench::run_peer({ program, "shot", "--no-annotate", "--rect", rect, "--out", output.string() });
        });
    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);
    // The medians are in seconds, so 0.25 is reported as 250 ms.
    velmox::bench::report("MCP capture_still 800x600 vs velmox shot", ours * 1000, peer * 1000, "ms");
}
