/*
 * Runs the request loop from an input file to an output file and compares everything it wrote,
 * which also fixes the order of the replies. A line over the cap must cost one error reply and
 * nothing more: the next request is answered as usual, and the server ends normally when the input
 * does.
 */
#include "app/mcp/server.hpp"
#include "support/support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace velmox::mcp {
namespace {

// What a run left behind: whether the server ended without an error, and all it wrote.
struct Served {
    bool ok = false;
    std::string output;
};

// The server run over a file of input with a line cap of `max_line` bytes.
Served serve_text(std::string const& input, std::size_t max_line)
{
    // Must outlive the run: the output is read back in the return statement, before the folder is
    // removed.
    test::TempDir dir;
    test::write_file(dir / "in", input);
    int const in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    int const out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    auto const served = serve(in, out, max_line);
    ::close(in);
    ::close(out);
    return { served.has_value(), test::read_file(dir / "out") };
}

constexpr std::string_view ping = R"({"id":1,"method":"ping"})"; // 24 bytes
// The newline is a separate literal because a raw string would keep the backslash as it stands.
constexpr std::string_view pong = R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n";
// The id is null, as a dropped line gives none to answer to. The text names the cap, so it fits
// only runs with a cap of 24.
constexpr std::string_view refused
    = R"({"error":{"code":-32700,"message":"invalid JSON: request line longer than 24 bytes"},"id":null,"jsonrpc":"2.0"})" "\n";

TEST(McpServer, ALineOverTheCapIsRefusedAndTheServerGoesOn)
{
    struct Case {
        std::string_view name;
        std::string input;
        std::string output;
    };
    auto const padded = std::string(ping) + " "; // 25 bytes: one over
    // Larger than the server's read block, so the line is dropped across several reads.
    auto const huge = std::string(300'000, 'x');
    // Line endings do not count towards the cap: 24 bytes before "\r\n" still pass, while a
    // trailing space makes 25 and is refused. A long last line is refused even with no newline
    // after it.
    Case const cases[] = {
        { "at the cap", std::string(ping) + "\n" + std::string(ping) + "\r\n", std::string(pong) + std::string(pong) },
        { "one byte over", padded + "\n" + std::string(ping) + "\n", std::string(refused) + std::string(pong) },
        { "one byte over, before a carriage return", padded + "\r\n" + std::string(ping) + "\n", std::string(refused) + std::string(pong) },
        { "over many reads", huge + "\n" + std::string(ping) + "\n", std::string(refused) + std::string(pong) },
        { "over, at the end of the input", std::string(ping) + "\n" + huge, std::string(pong) + std::string(refused) },
        { "the bytes are not kept", huge + "\n" + huge + "\n", std::string(refused) + std::string(refused) },
        // A line that is not UTF-8 ends the server, but one over the cap is never read.
        { "invalid bytes over the cap", std::string(30, '\xff') + "\n" + std::string(ping) + "\n", std::string(refused) + std::string(pong) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const served = serve_text(c.input, 24);
        // Refused lines do not make the run a failure.
        EXPECT_TRUE(served.ok);
        EXPECT_EQ(served.output, c.output);
    }
}

TEST(McpServer, ManyShortLinesInOneReadAreEachAnswered)
{
    std::string input;
    std::string expected;
    // 5000 lines of 25 bytes make 125,000 bytes of input, so lines must also be split correctly
    // where one read ends and the next begins.
    for (int i = 0; i < 5000; ++i) {
        input += std::string(ping) + "\n";
        expected += pong;
    }
    auto const served = serve_text(input, max_request_line);
    EXPECT_TRUE(served.ok);
    EXPECT_EQ(served.output, expected);
}

}
}
