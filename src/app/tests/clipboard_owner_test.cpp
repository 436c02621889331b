#include "core/output/clipboard.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmox::test {
namespace {

using platform::clipboard::OwnerCommand;

TEST(ClipboardOwner, TheExecutableServesACopy)
{
    auto const server = XServer::start({ 64, 64, 24 });
    setenv("DISPLAY", server.display().c_str(), 1);
    TempHome const home;
    OwnerCommand const owner { velmox_executable(), { std::string(platform::clipboard::owner_argument) } };

    auto const copied = velmox_core::output::copy_text_to_clipboard("from velmox", owner);
    ASSERT_TRUE(copied) << copied.error().full();
    auto const pasted = run_process({ "xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING" });
    EXPECT_EQ(pasted.status, 0);
    EXPECT_EQ(pasted.out, "from velmox");
    platform::clipboard::clear();
}

// A caller's pipe left open across the copy (as a shell's command substitution leaves its
// own) must reach its end once the caller lets go, even while the owner serves on.
TEST(ClipboardOwner, KeepsNoDescriptorOfItsCaller)
{
    auto const server = XServer::start({ 64, 64, 24 });
    setenv("DISPLAY", server.display().c_str(), 1);
    TempHome const home;
    int inherited[2];
    ASSERT_EQ(::pipe2(inherited, O_NONBLOCK), 0);
    OwnerCommand const owner { velmox_executable(), { std::string(platform::clipboard::owner_argument) } };

    auto const copied = velmox_core::output::copy_text_to_clipboard("held", owner);
    ::close(inherited[1]);
    ASSERT_TRUE(copied) << copied.error().full();
    pollfd end { inherited[0], POLLIN, 0 };
    EXPECT_EQ(::poll(&end, 1, 10'000), 1);
    char byte;
    EXPECT_EQ(::read(inherited[0], &byte, 1), 0);
    ::close(inherited[0]);
    EXPECT_EQ(run_process({ "xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING" }).out, "held");
    platform::clipboard::clear();
}

TEST(ClipboardOwner, IsNoCommandOfTheUser)
{
    auto const help = run_velmox({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find("clipboard-owner"), std::string::npos) << help.out;
    // Only the exact internal form starts an owner; anything else is an unknown command.
    auto const extended = run_velmox({ std::string(platform::clipboard::owner_argument), "extra" });
    EXPECT_EQ(extended.status, 2);
}

}
}
