/*
 * Runs real shell commands through run_script and checks the captured streams, exit code, time
 * limit flag and link. Tests that expect a result mostly go through run, which records an error as
 * a failure and returns an empty result so the caller can go on; those that expect a refusal or
 * vary the rectangle call run_script directly. The last test fills in a ScriptResult by hand and
 * starts no process.
 */
#include "core/output/script.hpp"

#include "support/support.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string_view>
#include <thread>

namespace velmox_core::output {
namespace {

namespace fs = std::filesystem;
using velmox::test::TempDir;

display::Rect const rect { 10, 20, 100.5, 99.4 };

ScriptResult run(std::string_view command, fs::path const& file = "/tmp/shot.png", ScriptOptions const& options = {})
{
    auto result = run_script(command, file, rect, "png", options);
    EXPECT_TRUE(result) << command << ": " << (result ? "" : result.error().full());
    return result ? *result : ScriptResult {};
}

TEST(RunScript, BlankCommandsStartNothing)
{
    // The last entry is an ideographic space, three bytes in UTF-8, so blank covers more than
    // ASCII whitespace.
    for (std::string_view command : { "", "   ", "\t\n", "\u3000" }) {
        auto const result = run_script(command, "/tmp/a.png", rect, "png");
        ASSERT_FALSE(result) << command;
        EXPECT_EQ(result.error().full(), "script command is empty");
    }
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length; a plain literal would end at the NUL and pass only
    // "echo a". The expected message is built the same way, so it has to hold the NUL too.
    auto const with_nul = run_script("echo a\0rm x"sv, "/tmp/a.png", rect, "png");
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error().message, std::string("could not run script: echo a\0rm x"sv));
}

TEST(RunScript, ShellSeesVelmoxAndTheFileAsArguments)
{
    TempDir dir;
    // The space in the name shows that the path arrives as one argument and is not split by the
    // shell.
    auto const file = dir / "my shot.png";
    velmox::test::write_file(file, "pixels");
    auto const result = run(R"(printf '%s|%s|' "$0" "$1"; cat "$1")", file);
    EXPECT_EQ(result.standard_output, "velmox|" + file.string() + "|pixels");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(result.timed_out);
}

TEST(RunScript, PassesTheVariables)
{
    // A value already in the test's own environment must give way to the one set for the script.
    setenv("VELMOX_W", "stale", 1);
    struct Case {
        display::Rect rect;
        std::string_view expected;
    };
    // Sizes are rounded to whole numbers with halves going away from zero: 100.5 gives 101 and
    // -2.5 gives -3, while 99.4 gives 99 and 0.49 gives 0.
    Case const cases[] = {
        { { 0, 0, 100.5, 99.4 }, "/tmp/a b.gif|gif|101|99" },
        { { 0, 0, -2.5, 0.49 }, "/tmp/a b.gif|gif|-3|0" },
    };
    for (auto const& c : cases) {
        auto const result = run_script(R"(printf '%s|%s|%s|%s' "$VELMOX_PATH" "$VELMOX_TYPE" "$VELMOX_W" "$VELMOX_H")", "/tmp/a b.gif", c.rect, "gif");
        ASSERT_TRUE(result) << result.error().full();
        EXPECT_EQ(result->standard_output, c.expected);
    }
    unsetenv("VELMOX_W");
}

TEST(RunScript, OutcomesOfScripts)
{
    struct Case {
        std::string_view name;
        std::string_view command;
        std::string_view out;
        std::string_view err;
        // Empty when a signal ended the shell, since there is then no exit status to report.
        std::optional<int> exit_code;
        std::optional<std::string> url;
    };
    // A link counts only when it is the whole output, so two lines give none, yet a failing exit
    // code does not discard it. The byte 0377 is not valid UTF-8 and comes back as U+FFFD.
    Case const cases[] = {
        { "one link", "echo https://example.test/a", "https://example.test/a\n", "", 0, "https://example.test/a" },
        { "two lines", "echo https://a.test; echo https://b.test", "https://a.test\nhttps://b.test\n", "", 0, std::nullopt },
        { "standard error only", "echo oops >&2", "", "oops\n", 0, std::nullopt },
        { "exit 3", "echo https://a.test; exit 3", "https://a.test\n", "", 3, "https://a.test" },
        { "killed by a signal", "kill -KILL $$", "", "", std::nullopt, std::nullopt },
        { "standard input is empty", "cat; echo done", "done\n", "", 0, std::nullopt },
        { "output that is not UTF-8", R"(printf '\377ok')", "\uFFFDok", "", 0, std::nullopt },
    };
    for (auto const& c : cases) {
        auto const result = run(c.command);
        EXPECT_EQ(result.standard_output, c.out) << c.name;
        EXPECT_EQ(result.standard_error, c.err) << c.name;
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(result.url(), c.url) << c.name;
        EXPECT_FALSE(result.timed_out) << c.name;
    }
}

TEST(RunScript, MissingCommandIsTheShellsAnswer)
{
    auto const result = run("velmox-no-such-command-here");
    // 127 is the shell's status for a command it cannot find, so the run itself still counts as
    // successful.
    EXPECT_EQ(result.exit_code, 127);
    EXPECT_NE(result.standard_error.find("not found"), std::string::npos) << result.standard_error;
}

TEST(RunScript, KeepsTheFirstMebibyteOfEachStreamAndDrainsTheRest)
{
    // Standard error first: a reader that waited for standard output to end would deadlock.
    // Three times the limit: the script must still run to its end, and memory not grow.
    auto const result = run("head -c 3145728 /dev/zero | tr '\\0' e >&2; head -c 3145728 /dev/zero | tr '\\0' o");
    // The status is that of the last tr. If the reader closed the pipe at the limit, tr would fail
    // on its next write and the code would not be 0.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_error, std::string(script_output_limit, 'e'));
    EXPECT_EQ(result.standard_output, std::string(script_output_limit, 'o'));
}

TEST(RunScript, EndsWithTheShellNotWithWhatItLeftInTheBackground)
{
    // The background job holds both outputs open long after the shell has ended.
    auto const result = run("sleep 30 & echo started; echo $! >&2", "/tmp/a.png", { .time_limit = std::chrono::seconds { 10 } });
    // The sleep lasts 30 seconds and the limit is 10, so waiting for the outputs to close would
    // hit the limit and set this flag.
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output, "started\n");
    // Standard error carries the id of the sleep, which is ended here so it does not outlive the
    // test. The check for empty text keeps std::stoi from throwing.
    if (!result.standard_error.empty())
        ::kill(std::stoi(result.standard_error), SIGKILL);
}

bool process_gone(pid_t pid)
{
    // Ended members are reparented and reaped by init; until then they are zombies.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // Without an entry in /proc the process has already been reaped.
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    // The state letter follows the name in parentheses: in "123 (sleep) Z 1" the match is at index
    // 10 and the letter at 12.
    auto const state = line.find(") ");
    return state != std::string::npos && line[state + 2] == 'Z';
}

TEST(RunScript, TimeLimitEndsTheWholeProcessGroup)
{
    // The background sleep keeps the output open after the shell would have ended. The limit
    // leaves a loaded machine time to start the shell and hear of the sleep's id.
    auto const result = run("sleep 60 & echo $!; wait", "/tmp/a.png", { .time_limit = std::chrono::milliseconds { 1000 } });
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, std::nullopt);
    // What the script printed before the limit is still returned, and std::stoi stops at the
    // newline after the id.
    pid_t const background = std::stoi(result.standard_output);
    bool gone = false;
    // Polls for about 5 seconds at most, far less than the 60 second sleep, so the process cannot
    // pass by ending on its own.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = process_gone(background);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds { 10 });
    }
    EXPECT_TRUE(gone) << "process " << background << " survived";
}

TEST(ScriptResult, Url)
{
    struct Case {
        std::string_view out;
        std::optional<std::string> url;
    };
    // Surrounding whitespace is trimmed, including no-break and ideographic spaces. What remains
    // must be a single link starting with lowercase http or https, so text before it or a second
    // line gives none.
    Case const cases[] = {
        { "https://example.test/x\n", "https://example.test/x" },
        { "  http://example.test/x \r\n", "http://example.test/x" },
        { "\u00a0https://example.test/x\u3000", "https://example.test/x" },
        { "https://a.test\nhttps://b.test\n", std::nullopt },
        { "HTTPS://example.test/x", std::nullopt },
        { "ftp://example.test/x", std::nullopt },
        { "link: https://example.test/x", std::nullopt },
        { "", std::nullopt },
        { " \n ", std::nullopt },
    };
    for (auto const& c : cases) {
        ScriptResult result;
        result.standard_output = c.out;
        EXPECT_EQ(result.url(), c.url) << c.out;
    }
}

}
}
