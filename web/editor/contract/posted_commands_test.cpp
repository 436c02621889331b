/*
 * Reads the log named by an environment variable and runs each non-empty line through the native
 * command parser. A rejected line is reported without stopping, so one run shows them all.
 */
#include "editor/protocol/command.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// The page's browser tests append every command text the page posted, one per line.
TEST(PostedCommands, EveryLineParses)
{
    char const* log = std::getenv("VELMOX_PAGE_COMMAND_LOG");
    ASSERT_NE(log, nullptr) << "VELMOX_PAGE_COMMAND_LOG is not set";
    std::istringstream lines(velmox::test::read_file(log));
    std::size_t count = 0;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        ++count;
        auto message = velmox_editor::protocol::parse_native_command(line);
        EXPECT_TRUE(message.has_value()) << line << "\n" << (message ? "" : message.error().message);
    }
    // Without this, an empty or unreadable log would pass with nothing checked.
    EXPECT_GT(count, 0u) << log << " holds no posted command: run the page's browser tests first";
}

}
